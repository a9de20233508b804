// Backend: the consensus application's one way into the Ethereum side. Its
// block-level operations run the block in progress (work.h) against the
// chain of the Ethereum service.
//
// They use the service only through its block chain and its preimage
// setting, which the constructor takes, so a backend can stand on a chain
// alone (tests, tools); the node builds it from the full service.
//
// Thread-safety: every operation goes through the block in progress's
// mutex, so the OBRI handlers may call them from any thread.
#pragma once

#include <memory>

#include "ethereum/work.h"
#include "obri/types/messages.h"
#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/types/transaction.h"

namespace types {
class Strategy;
}  // namespace types

namespace ethereum {

// What the block-level operations need of the Ethereum service.
struct BackendConfig {
  // Whether executions record the preimages of the SHA3 instruction.
  bool EnablePreimageRecording = false;
};

class Backend {
 public:
  // chain must outlive the backend. block is the holder of the block in
  // progress, which the service also reads as its "pending" source; it
  // holds no block until ResetWork.
  Backend(core::BlockChain& chain, BackendConfig config, std::shared_ptr<pending> block);
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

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

 private:
  core::BlockChain& chain_;
  const BackendConfig config_;
  const std::shared_ptr<pending> pending_;
};

}  // namespace ethereum
