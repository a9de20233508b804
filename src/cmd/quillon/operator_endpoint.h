// The operator's endpoint of the node command (--metrics): the metered
// OBRI application and the listener serving /metrics, /health and the
// status page over this node's backend.
#pragma once

#include <chrono>
#include <memory>

#include "cvlibs/common/service.h"
#include "ethereum/backend.h"
#include "obri/types/application.h"
#include "ops/metered_application.h"
#include "ops/server.h"
#include "tarncore/cmd/utils/app.h"
#include "tarncore/rpc/server.h"

namespace cmd::quillon {

// app metered, with the head read from backend's chain.
std::unique_ptr<ops::MeteredApplication> MeterApplication(obri::types::Application& app,
                                                          const ethereum::Backend& backend);

struct OperatorSources {
  const ethereum::Backend& backend;
  const cvlibs::common::Service& obri;  // Corvane's connections, where a socket server tells
  const ops::MeteredApplication& app;
  tarncore::rpc::Server& public_rpc;  // answers the page's /rpc
  std::chrono::steady_clock::time_point started;
};

// Starts the listener of the "metrics.*" and "health.*" flags; the sources
// must outlive it. Exits the process with the error when it cannot bind.
std::unique_ptr<ops::Server> StartOperatorEndpoint(const tarncore::cmd::utils::Context& ctx, OperatorSources sources);

}  // namespace cmd::quillon
