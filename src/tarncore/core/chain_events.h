// Events the block chain posts on the service's event multiplexer. One
// import posts, in this order: the list of all logs of the blocks it made
// canonical (ChainLogsEvent); then, block by block, what a reorganisation
// removed (RemovedTransactionEvent, RemovedLogsEvent, a ChainSideEvent per
// dropped block) followed by the block's own events: a ChainHeadEvent when
// the block is still the head at posting time, then its ChainEvent; or a
// ChainSideEvent for a block stored on a side chain. Imports post in the
// order they ran.
#pragma once

#include <vector>

#include "tarncore/common/types.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/log.h"
#include "tarncore/core/types/transaction.h"

namespace tarncore::core {

// A block that joined the canonical chain, with its logs.
struct ChainEvent {
  types::BlockPtr Block;
  common::Hash Hash;
  std::vector<types::LogPtr> Logs;
};

// A block stored on a side chain, or dropped from the canonical chain.
struct ChainSideEvent {
  types::BlockPtr Block;
};

// The new head of the canonical chain.
struct ChainHeadEvent {
  types::BlockPtr Block;
};

// Transactions no longer in the canonical chain after a reorganisation.
struct RemovedTransactionEvent {
  types::Transactions Txs;
};

// Logs of the blocks a reorganisation dropped.
struct RemovedLogsEvent {
  std::vector<types::LogPtr> Logs;
};

// All logs of the blocks one import made canonical, as a plain list.
using ChainLogsEvent = std::vector<types::LogPtr>;

// Logs of transactions executed into a block that is not sealed yet, for
// the filters that follow the pending block.
struct PendingLogsEvent {
  std::vector<types::LogPtr> Logs;
};

}  // namespace tarncore::core
