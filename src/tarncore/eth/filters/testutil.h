// Test helpers: a generated chain whose blocks hold logs of three emitter
// contracts, the filter API over it, and calls to the API through a real
// JSON-RPC server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarncore/eth/filters/api.h"
#include "tarncore/internal/ethapi/testutil.h"
#include "tarncore/rpc/server.h"

namespace tarncore::eth::filters::testutil {

// Three contracts with the same code: LOG2 with calldata words 0 and 1 as
// its topics, and no data.
extern const common::Address kEmitterA;
extern const common::Address kEmitterB;
extern const common::Address kEmitterC;

// The hash whose last byte is b.
common::Hash Topic(uint8_t b);

// One log to emit: from which emitter, with which two topics.
struct Emit {
  common::Address emitter;
  uint8_t t0 = 0;
  uint8_t t1 = 0;
};

class LogChain {
 public:
  // The genesis block holds the emitters; then blocks more, block i
  // emitting plan(i).
  explicit LogChain(size_t blocks = 0, std::function<std::vector<Emit>(size_t)> plan = nullptr,
                    FilterConfig config = {});
  ~LogChain();

  internal::ethapi::testutil::TestBackend& backend() { return *backend_; }
  PublicFilterAPI& api() { return *api_; }
  rpc::Server& server() { return *server_; }
  const std::shared_ptr<PublicFilterAPI>& api_ptr() { return api_; }

  // The funded key's signed call making one log.
  core::types::TransactionPtr EmitTx(uint64_t nonce, const Emit& e);
  // Appends n blocks to the chain, block i (from 0) emitting plan(i).
  void Extend(size_t n, const std::function<std::vector<Emit>(size_t)>& plan);
  // Every log of the canonical chain, in block order.
  std::vector<core::types::LogPtr> AllLogs();

  // Calls method with the JSON params text over the server (as HTTP does:
  // no subscriptions) and returns the whole answer text without its line
  // feed.
  std::string Call(std::string_view method, std::string_view params);
  // The "result" member's JSON text of Call; "ERROR: " and the message on
  // an error answer.
  std::string Result(std::string_view method, std::string_view params);

 private:
  std::shared_ptr<internal::ethapi::testutil::TestBackend> backend_;
  std::shared_ptr<PublicFilterAPI> api_;
  std::unique_ptr<rpc::Server> server_;
};

// Polls pred every 5 ms for up to 10 s.
bool Eventually(const std::function<bool()>& pred);

}  // namespace tarncore::eth::filters::testutil
