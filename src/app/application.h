// QuillonApplication: the OBRI application the consensus engine drives.
//
// BeginBlock, DeliverTx, EndBlock and Commit build one Ethereum block per
// decided block through the backend's block in progress, and Commit answers
// with the block's hash as the application hash. CheckTx is the admission
// check (validateTx). Query tunnels one JSON-RPC call to the node's API.
// Failures are answers (a code and a log text); no handler ends the process.
//
// Two caches spare the admission check and the delivery most of their cost:
// the transactions seen lately, decoded and with their sender recovered, so a
// transaction is recovered once for its CheckTx, its re-checks and its
// DeliverTx (and not at all when it came through this node's pool, which
// recovered it already); and the state at the head that CheckTx reads,
// opened again only when the head moves. The socket server's reader fills
// the first ahead of the handlers (PrepareTx), so recoveries run two at a
// time.
//
// Thread-safety: the block in progress has its own mutex, the CheckTx state
// and the transaction cache theirs, and the JSON-RPC client takes concurrent
// calls. So the handlers may run concurrently (the gRPC transport does that).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "ethereum/backend.h"
#include "obri/types/application.h"
#include "obri/types/result.h"
#include "support/lru_cache.h"
#include "support/result.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/rpc/client.h"
#include "types/strategy.h"

namespace app {

namespace common = tarncore::common;
namespace core = tarncore::core;

class QuillonApplication final : public obri::types::Application {
 public:
  // Builds the application and its first block in progress at the chain's
  // head (ResetWork with the strategy's receiver); ResetWork's error is
  // returned instead of an application. backend and rpc_client must outlive
  // the application; rpc_client must reach only the APIs that may be public
  // (see query_server.h), since the OBRI port has no authentication.
  // strategy may be null.
  static support::Result<std::unique_ptr<QuillonApplication>> New(ethereum::Backend& backend,
                                                                   tarncore::rpc::Client& rpc_client,
                                                                   types::Strategy* strategy);

  // "OBRIEthereum", the head's number and hash (empty at block 0).
  obri::types::ResponseInfo Info() override;
  // Nothing to set: an empty log for every key.
  std::string SetOption(const std::string& key, const std::string& value) override;
  void InitChain(const std::vector<obri::types::Validator>& validators) override;
  // Sets the time of the block in progress. A request without a header has
  // no time to give, and is answered after logging an error.
  void BeginBlock(std::span<const uint8_t> hash, const std::optional<obri::types::Header>& header) override;
  obri::types::Result CheckTx(std::span<const uint8_t> tx) override;
  obri::types::Result DeliverTx(std::span<const uint8_t> tx) override;
  obri::types::ResponseEndBlock EndBlock(uint64_t height) override;
  obri::types::Result Commit() override;
  obri::types::ResponseQuery Query(const obri::types::RequestQuery& request) override;
  // Recovers the transaction's sender ahead of its CheckTx or DeliverTx,
  // unless a handler has already begun to.
  void PrepareTx(std::span<const uint8_t> tx) override;

  // The strategy's hooks, or their defaults without one: the zero address,
  // nothing, nothing and no validator changes.
  common::Address Receiver();
  void SetValidators(const std::vector<obri::types::Validator>& validators);
  void CollectTx(const core::types::TransactionPtr& tx);
  std::vector<obri::types::Validator> GetUpdatedValidators();

 private:
  QuillonApplication(ethereum::Backend& backend, tarncore::rpc::Client& rpc_client, types::Strategy* strategy);

  // The admission check of one decoded transaction, against the state at
  // the head and the gas still free in the block in progress.
  obri::types::Result validateTx(const core::types::Transaction& tx);

  // A transaction seen lately, and the recovery of its sender by the
  // admission rules: done once, by whichever thread claims it first (a
  // handler, or PrepareTx ahead of it), and kept in the transaction.
  struct SeenTx {
    core::types::TransactionPtr tx;
    std::atomic<bool> claimed{false};
    std::once_flag recovered;
    // Recovers the sender unless done already, waiting for a recovery
    // another thread has begun. A failure is not kept: the check that needs
    // the sender meets it again.
    void recover();
  };
  // The entry of these bytes, decoded and added when new; bytes that do not
  // decode give the decoder's error. A large transaction is decoded each
  // time into an entry of its own that is not kept.
  support::Result<std::shared_ptr<SeenTx>> seenTx(std::span<const uint8_t> bytes);
  // The transaction in bytes (its entry's), with its sender recovered by the
  // admission rules; for a delivery only when the block's rules are those
  // rules (a protected transaction).
  support::Result<core::types::TransactionPtr> decodeTx(std::span<const uint8_t> bytes, bool delivery);

  ethereum::Backend& backend;
  tarncore::rpc::Client& rpcClient;
  types::Strategy* const strategy;

  // Transactions seen lately, by the Keccak-256 hash of the bytes they
  // arrived in, so a transaction seen before is found without decoding it
  // again. Only small ones are kept, so the cache stays within a few tens of
  // megabytes.
  static constexpr size_t kSeenTxs = size_t{1} << 15;
  static constexpr size_t kSeenTxMaxSize = 1024;
  support::LruCache<common::Hash, std::shared_ptr<SeenTx>> seen{kSeenTxs};

  // The state CheckTx reads. Nothing is written into it, so the accounts it
  // has loaded stay true for as long as the head is checkHead.
  std::mutex checkMu;
  core::types::BlockPtr checkHead;                       // guarded by checkMu
  std::unique_ptr<core::state::StateDB> checkState;      // guarded by checkMu
};

}  // namespace app
