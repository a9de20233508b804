// Backend: the consensus application's one way into the Ethereum side. Its
// block-level operations run the block in progress (work.h) against the
// chain of the Ethereum service.
//
// They use the service only through its block chain and its preimage
// setting, which the constructor takes, so a backend can stand on a chain
// alone (tests, tools); the node builds it from the full service. Its
// transaction pool, where there is one, is only looked in (PooledTx).
//
// As a service of the node container (NewBackend) it also owns the Ethereum
// service, hides mining from the JSON-RPC surface, answers "net" itself and
// forwards every transaction the pool makes pending to Corvane.
//
// Thread-safety: every block-level operation goes through the block in
// progress's mutex, so the OBRI handlers may call them from any thread. The
// service's fields are written only while it is built and started.
#pragma once

#include <memory>

#include "ethereum/work.h"
#include "obri/types/messages.h"
#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/eth/config.h"
#include "tarncore/node/service.h"

namespace types {
class Strategy;
}  // namespace types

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

// What the block-level operations need of the Ethereum service.
struct BackendConfig {
  // Whether executions record the preimages of the SHA3 instruction.
  bool EnablePreimageRecording = false;
};

class Backend final : public tarncore::node::Service {
 public:
  // chain (and pool, if given) must outlive the backend. block is the
  // holder of the block in progress, which the service also reads as its
  // "pending" source; it holds no block until ResetWork.
  Backend(core::BlockChain& chain, BackendConfig config, std::shared_ptr<pending> block,
          core::TxPool* pool = nullptr);
  // The service form: see NewBackend.
  Backend(std::shared_ptr<tarncore::eth::Ethereum> ethereum, BackendConfig config, std::shared_ptr<pending> block,
          std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  // The Ethereum service; null for a backend built on a chain alone.
  const std::shared_ptr<tarncore::eth::Ethereum>& Ethereum() const { return ethereum_; }
  core::BlockChain& Chain() const { return chain_; }
  const BackendConfig& Config() const { return config_; }
  // The block in progress, as the "pending" source of the Ethereum API.
  const std::shared_ptr<pending>& Pending() const { return pending_; }

  // Executes tx into the block in progress.
  support::Error DeliverTx(const core::types::TransactionPtr& tx);
  // The block reward of the block in progress.
  support::Error AccumulateRewards(types::Strategy* strategy);
  // Seals and stores the block in progress and starts the next one with
  // receiver as coinbase; the stored block's hash.
  support::Result<common::Hash> Commit(const common::Address& receiver);
  // Starts the first block in progress on the chain's head. On failure the
  // holder has no block in progress (every later operation then fails).
  support::Error ResetWork(const common::Address& receiver);
  // BeginBlock's header: its time and transaction count.
  support::Error UpdateHeaderWithTimeInfo(const obri::types::Header& header);
  // The gas still free in the block in progress.
  support::BigInt GasLimit() const;
  // The gas limit of the block in progress (0 when there is none), and,
  // once its EndBlock is done, the limit of the block after it.
  support::BigInt BlockGasLimit() const;
  support::BigInt NextBlockGasLimit() const;
  // The pool's transaction with this hash, its sender recovered when the
  // pool took it; null when the pool holds none or there is no pool.
  core::types::TransactionPtr PooledTx(const common::Hash& hash) const;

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
  const std::shared_ptr<pending> pending_;
  const std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client_;
  // Set by Start, stopped by Stop.
  std::unique_ptr<TxForwarder> forwarder_;
};

// Builds the backend as a service of the node container: a block-in-progress
// holder with no block yet; the Ethereum service with that holder as its
// "pending" source; a ChainHeadEvent with the chain's head, so the pool
// reads its state at the head; then the backend, forwarding through client.
// The first block in progress is built later, by the application
// (ResetWork). Errors: the Ethereum service's, unchanged.
support::Result<std::shared_ptr<Backend>> NewBackend(tarncore::node::ServiceContext& ctx,
                                                     const tarncore::eth::Config& config,
                                                     std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client);

}  // namespace ethereum
