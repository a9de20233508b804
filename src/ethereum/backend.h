// Backend: the bridge, the consensus application's one door to the Ethereum
// side. Its operations take and return Ethereum and plain values only; the
// application maps their results to OBRI codes and log texts.
//
//   admission   CheckTx (with PrepareTx ahead of it): the bytes decoded, or
//               found among the transactions seen lately or pooled
//               (seen_txs.h), and the admission tests (core's AdmitTx)
//               against the state at the head and the block's gas limit.
//   delivery    BeginBlock, DeliverTx, EndBlock, Commit: the block in
//               progress (block_builder.h) against the chain, one Ethereum
//               block per decided block, its hash the application hash.
//
// The block-level operations use the Ethereum service only through its
// block chain and its preimage setting, which the constructor takes, so a
// backend can stand on a chain alone (tests, tools); the node builds it from
// the full service. Its transaction pool, where there is one, is only looked
// in.
//
// As a service of the node container (NewBackend) it also owns the Ethereum
// service, hides mining from the JSON-RPC surface, answers "net" itself and
// forwards every transaction the pool makes pending to Corvane.
//
// Thread-safety: every block-level operation goes through the block in
// progress's mutex, admission through its own (the state it reads), and the
// cache of seen transactions is thread-safe; so the OBRI handlers may call
// them from any thread. The service's fields are written only while it is
// built and started.
#pragma once

#include <memory>
#include <mutex>
#include <span>

#include "ethereum/seen_txs.h"
#include "ethereum/block_builder.h"
#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/tx_admission.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/eth/config.h"
#include "tarncore/node/service.h"

namespace corvane::rpc::lib::client {
class HTTPClient;
}  // namespace corvane::rpc::lib::client
namespace tarncore::core {
class TxPool;
}  // namespace tarncore::core
namespace tarncore::eth {
class Ethereum;
}  // namespace tarncore::eth

namespace ethereum {

class TxForwarder;

// A transaction's bytes at admission: the transaction, and how it fared.
struct CheckedTx {
  core::types::TransactionPtr tx;
  core::Admission admission;
};

// A transaction's bytes delivered: the transaction, and the execution's
// error (null when it was executed into the block).
struct DeliveredTx {
  core::types::TransactionPtr tx;
  support::Error err;
};

// What the block-level operations need of the Ethereum service.
struct BackendConfig {
  // Whether executions record the preimages of the SHA3 instruction.
  bool EnablePreimageRecording = false;
};

class Backend final : public tarncore::node::Service {
 public:
  // chain (and pool, if given) must outlive the backend. block is the
  // builder of the block in progress, which the service also reads as its
  // "pending" source; it holds no block until ResetWork.
  Backend(core::BlockChain& chain, BackendConfig config, std::shared_ptr<BlockBuilder> block,
          core::TxPool* pool = nullptr);
  // The service form: see NewBackend.
  Backend(std::shared_ptr<tarncore::eth::Ethereum> ethereum, BackendConfig config, std::shared_ptr<BlockBuilder> block,
          std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // The Ethereum service; null for a backend built on a chain alone.
  const std::shared_ptr<tarncore::eth::Ethereum>& Ethereum() const { return ethereum_; }
  core::BlockChain& Chain() const { return chain_; }
  const BackendConfig& Config() const { return config_; }
  // The block in progress, as the "pending" source of the Ethereum API.
  const std::shared_ptr<BlockBuilder>& Pending() const { return pending_; }

  // --- Admission.
  // Admission of the transaction in bytes (see above); whatever follows
  // the transaction's encoding is not looked at. Unprotected transactions
  // are checked by the Frontier rules, a replay-protected one by the chain
  // identifier it carries; the intrinsic gas is always Homestead's; a
  // sender the state does not know is refused; the gas is checked against
  // the block's whole limit. The decoder's error when
  // the bytes are no transaction; the admission's (tx_admission.h) in the
  // result.
  support::Result<CheckedTx> CheckTx(std::span<const uint8_t> bytes);
  // Recovers the sender of the transaction in bytes ahead of its CheckTx
  // or DeliverTx, unless one has begun to.
  void PrepareTx(std::span<const uint8_t> bytes);

  // --- Delivery.
  // Starts the block: its time, transaction count and, for the merged
  // rules, the consensus data (see BlockBuilder::updateHeaderWithTimeInfo).
  support::Error BeginBlock(uint64_t time, uint64_t num_txs = 0, const ConsensusData& consensus = {});
  // Executes the transaction in bytes into the block in progress. Its
  // sender is recovered by the block's rules, or ahead of them when the
  // transaction is protected (the admission's recovery then serves). The
  // decoder's error when the bytes are no transaction.
  support::Result<DeliveredTx> DeliverTx(std::span<const uint8_t> bytes);
  // Executes tx into the block in progress.
  support::Error DeliverTx(const core::types::TransactionPtr& tx);
  // The block reward of the block in progress.
  support::Error EndBlock();
  // Seals and stores the block in progress and starts the next one with
  // receiver as coinbase; the stored block's hash.
  support::Result<common::Hash> Commit(const common::Address& receiver);
  // Starts the first block in progress on the chain's head. On failure the
  // builder has no block in progress (every later operation then fails).
  support::Error ResetWork(const common::Address& receiver);
  // The chain's head.
  core::types::BlockPtr Head() const { return chain_.CurrentBlock(); }
  // The coinbase of blocks built without a reward strategy: the chain
  // configuration's fee recipient, else the zero address.
  common::Address FeeRecipient() const { return chain_.Config().FeeRecipient.value_or(common::Address{}); }
  // The gas still free in the block in progress.
  support::BigInt GasLimit() const;
  // The gas limit of the block in progress (0 when there is none), and,
  // once its EndBlock is done, the limit of the block after it.
  support::BigInt BlockGasLimit() const;
  support::BigInt NextBlockGasLimit() const;

  // --- The node service.
  // The Ethereum service's APIs, in its order, with "net" answered by a
  // NetRPCService and every mining API left out. Empty without a service.
  std::vector<tarncore::rpc::API> APIs() override;
  // Starts forwarding the pool's new pending transactions to Corvane. Never
  // fails.
  support::Error Start() override;
  // Stops the forwarding, then the Ethereum service. Never fails;
  // idempotent.
  support::Error Stop() override;

 private:
  // Constant after construction.
  std::shared_ptr<tarncore::eth::Ethereum> ethereum_;
  core::BlockChain& chain_;
  core::TxPool* const pool_;
  const BackendConfig config_;
  const std::shared_ptr<BlockBuilder> pending_;
  const std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client_;
  // Set by Start, stopped by Stop.
  std::unique_ptr<TxForwarder> forwarder_;

  SeenTxs seen_;
  // The state CheckTx reads. Nothing is written into it, so the accounts it
  // has loaded stay true for as long as the head is check_head_.
  std::mutex check_mu_;
  core::types::BlockPtr check_head_;                   // guarded by check_mu_
  std::unique_ptr<core::state::StateDB> check_state_;  // guarded by check_mu_
};

// Builds the backend as a service of the node container: a block-in-progress
// builder with no block yet; the Ethereum service with that builder as its
// "pending" source; a ChainHeadEvent with the chain's head, so the pool
// reads its state at the head; then the backend, forwarding through client.
// The first block in progress is built later, by the application
// (ResetWork). Errors: the Ethereum service's, unchanged.
support::Result<std::shared_ptr<Backend>> NewBackend(tarncore::node::ServiceContext& ctx,
                                                     const tarncore::eth::Config& config,
                                                     std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client);

}  // namespace ethereum
