/*
 * Builds an RPC server by filtering a list of services down to those that may be offered. Each
 * service has to pass three tests before it is registered, and the first failed registration
 * abandons the whole server.
 */
#include "app/query_server.h"

#include <algorithm>

namespace app {

std::vector<std::string> DefaultQueryModules() { return {"net", "web3", "eth"}; }

support::Result<std::unique_ptr<tarncore::rpc::Server>> NewQueryServer(const std::vector<tarncore::rpc::API>& apis,
                                                                      const std::vector<std::string>& modules) {
  static const std::vector<std::string> kPrivate = {"personal", "admin", "debug", "txpool"};
  auto server = std::make_unique<tarncore::rpc::Server>();
  for (const tarncore::rpc::API& api : apis) {
    // The comparison is exact and case-sensitive; a module name that matches no service is ignored
    // without an error.
    const bool listed = std::ranges::find(modules, api.Namespace) != modules.end();
    const bool secret = std::ranges::find(kPrivate, api.Namespace) != kPrivate.end();
    // With modules {"eth", "admin"}, a public eth service is registered, while admin is skipped
    // even if marked Public.
    if (!listed || secret || !api.Public) continue;
    if (support::Error err = server->RegisterName(api.Namespace, api.Service)) return support::Fail(err);
  }
  return server;
}

}  // namespace app
