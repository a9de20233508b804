/*
 * Assembles the list of JSON-RPC services that run over one backend. The settings, the deadlines
 * and the nonce locker are created once per call and passed to the services that need them, so
 * those services work on the same objects. Visibility belongs to an entry, not to a namespace:
 * "debug" appears with one public and two private entries.
 */
#include "tarncore/internal/ethapi/account_api.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/blockchain_api.h"
#include "tarncore/internal/ethapi/debug_api.h"
#include "tarncore/internal/ethapi/trace_api.h"
#include "tarncore/internal/ethapi/transaction_pool_api.h"
#include "tarncore/internal/ethapi/txpool_api.h"

namespace tarncore::internal::ethapi {

std::vector<rpc::API> GetAPIs(std::shared_ptr<Backend> backend, ApiConfig config) {
  auto settings = std::make_shared<const ApiConfig>(config);
  auto deadlines = std::make_shared<Deadlines>();
  // The transaction pool and personal services must get the same locker; with one each, a lock
  // taken for a sender in one service would not hold back the other.
  auto nonce_lock = std::make_shared<AddrLocker>();
  auto api = [](std::string ns, auto service, bool is_public) {
    return rpc::API{std::move(ns), "1.0", rpc::MakeReceiver(std::move(service)), is_public};
  };
  return {
      api("eth", std::make_shared<PublicEthereumAPI>(backend), true),
      api("eth", std::make_shared<PublicBlockChainAPI>(backend, settings, deadlines), true),
      api("eth", std::make_shared<PublicTransactionPoolAPI>(backend, nonce_lock, settings, deadlines), true),
      api("txpool", std::make_shared<PublicTxPoolAPI>(backend), true),
      api("debug", std::make_shared<PublicDebugAPI>(backend), true),
      api("debug", std::make_shared<PrivateDebugAPI>(backend), false),
      api("debug", std::make_shared<PrivateTraceAPI>(backend, settings), false),
      api("eth", std::make_shared<PublicAccountAPI>(backend), true),
      api("personal", std::make_shared<PrivateAccountAPI>(backend, nonce_lock, settings, deadlines), false),
  };
}

}  // namespace tarncore::internal::ethapi
