// The block processor: replays a block on a state (the DAO fork at its
// block, the system calls, the transactions, then the engine's rewards and
// withdrawals) and collects the receipts and logs.
#pragma once

#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/consensus/consensus.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

class BlockChain;

struct ProcessResult {
  types::Receipts receipts;
  std::vector<types::LogPtr> logs;
  support::BigInt used_gas;
  support::Error err;  // set: nothing else is
};

// Replays blocks for import. Implementations are called with the chain's
// insertion lock held, one block at a time.
class Processor {
 public:
  virtual ~Processor() = default;
  virtual ProcessResult Process(const types::Block& block, state::StateDB& statedb, const vm::Config& cfg) = 0;
};

class StateProcessor final : public Processor {
 public:
  // bc serves ancestor hashes and is the engine's chain reader; config, bc
  // and engine must outlive the processor.
  StateProcessor(const params::ChainConfig& config, const BlockChain& bc, const consensus::Engine& engine)
      : config_(config), bc_(bc), engine_(engine) {}

  // Runs every transaction of block in order on statedb. The first failing
  // transaction ends the run and its error is returned (statedb is then
  // half-changed; callers drop it). On success the engine has paid the
  // rewards and statedb holds the block's post state.
  ProcessResult Process(const types::Block& block, state::StateDB& statedb, const vm::Config& cfg) override;

 private:
  const params::ChainConfig& config_;
  const BlockChain& bc_;
  const consensus::Engine& engine_;
};

}  // namespace tarncore::core
