// The state a transaction of a stored block ran on: the block's parent state
// with every transaction before it applied. Used by tracing and by
// debug_storageRangeAt.
#pragma once

#include <memory>
#include <optional>

#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/vm/evm.h"

namespace tarncore::eth {

struct TxEnv {
  core::types::BlockPtr block;
  std::optional<core::types::Message> msg;       // the transaction at the index, as a message
  core::vm::Context context;                     // its machine context
  std::unique_ptr<core::state::StateDB> state;   // the state just before it
};

// Errors: "block %x not found", "block parent %x not found", the parent
// state's error, "tx %x failed: %v", "tx index %d out of range for block %x".
support::Result<TxEnv> ComputeTxEnv(const core::BlockChain& chain, const common::Hash& block_hash, int tx_index);

}  // namespace tarncore::eth
