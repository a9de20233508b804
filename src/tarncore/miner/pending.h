// The hook through which the Ethereum API answers queries for the "pending"
// block: the block being built and the state after its transactions.
#pragma once

#include <memory>

#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"

namespace tarncore::miner {

// A block with the state that results from it.
struct PendingSnapshot {
  core::types::BlockPtr block;
  std::unique_ptr<core::state::StateDB> state;
};

// (In C++ the operation cannot share the class's name, so it is `Snapshot`.)
class Pending {
 public:
  virtual ~Pending() = default;

  // A snapshot of the block in progress: a block of its current header and
  // transactions, and an independent copy of the state after them. The
  // caller owns both; later work on the block in progress changes neither.
  // Thread-safe: called from RPC threads while transactions are delivered.
  virtual PendingSnapshot Snapshot() = 0;
};

}  // namespace tarncore::miner
