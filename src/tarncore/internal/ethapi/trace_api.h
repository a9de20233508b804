// PrivateTraceAPI ("debug", private): re-runs a stored transaction on the
// state just before it and answers what a tracer saw: the step records of
// the struct logger, or the call tree of "callTracer".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "support/json.h"
#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/common/json.h"
#include "tarncore/core/vm/logger.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/config.h"
#include "tarncore/rpc/service.h"

namespace tarncore::internal::ethapi {

// {"disableStorage", "disableMemory", "disableStack", "fullStorage",
// "limit", "tracer", "timeout"}; keys match without regard to case.
struct TraceConfig {
  core::vm::LogConfig log;
  std::optional<std::string> tracer;
  std::optional<std::string> timeout;
};
support::Error FromJson(const support::JsonValue& v, TraceConfig& out);

class PrivateTraceAPI {
 public:
  PrivateTraceAPI(std::shared_ptr<Backend> b, std::shared_ptr<const ApiConfig> config)
      : b_(std::move(b)), config_(std::move(config)) {}
  static void RpcMethods(rpc::MethodTable<PrivateTraceAPI>& t);

  // The struct logger's answer {"structLogs", "gas", "failed",
  // "returnValue"}; with "tracer": "callTracer" the call tree; with any
  // other "tracer" text, that JavaScript tracer's result (see JSTracer),
  // run for at most "timeout" ("Execution time exceeded"). Errors:
  // "transaction %x not found", "block %x not found", "block parent %x not
  // found", "tx %x failed: %v", "tracing failed: %v", the script's errors.
  support::Result<support::RawJson> TraceTransaction(const rpc::Context& ctx, common::Hash hash,
                                                     std::optional<TraceConfig> config);

 private:
  support::Result<support::RawJson> TraceWithScript(const std::string& script,
                                                    const std::optional<std::string>& timeout,
                                                    const core::types::Message& msg, const core::types::Header& header,
                                                    core::state::StateDB& state);

  std::shared_ptr<Backend> b_;
  std::shared_ptr<const ApiConfig> config_;
};

}  // namespace tarncore::internal::ethapi
