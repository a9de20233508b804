// The JSON-RPC server behind the Query tunnel. The OBRI port has no
// authentication, so it serves only the modules the HTTP endpoint offers
// (by default net, web3 and eth): never personal, admin, debug or txpool,
// whatever the list asks for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/result.h"
#include "tarncore/rpc/server.h"
#include "tarncore/rpc/types.h"

namespace app {

// The modules the HTTP endpoint serves unless told otherwise.
std::vector<std::string> DefaultQueryModules();

// A server with those of apis whose namespace is in modules and that may be
// offered publicly; the namespaces personal, admin, debug and txpool are
// left out even when listed. Errors are the registry's (a service without
// methods).
support::Result<std::unique_ptr<tarncore::rpc::Server>> NewQueryServer(const std::vector<tarncore::rpc::API>& apis,
                                                                      const std::vector<std::string>& modules);

}  // namespace app
