// The state a transaction of a stored block ran on: the state of the
// block's parent with every transaction before it applied. Tracing and
// debug_storageRangeAt replay from here.
#pragma once

#include <cstdint>
#include <memory>

#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/internal/ethapi/backend.h"

namespace tarncore::internal::ethapi {

struct TxEnv {
  core::types::BlockPtr block;
  std::unique_ptr<core::state::StateDB> state;
};

// The state of block's parent: "block parent %x not found", or the error of
// opening the state.
support::Result<std::unique_ptr<core::state::StateDB>> ParentState(const rpc::Context& ctx, Backend& b,
                                                                   const core::types::Block& block);

// Errors: "block %x not found", those of ParentState, "tx index %d out of
// range for block %x", "tx %x failed: %v".
support::Result<TxEnv> ComputeTxEnv(const rpc::Context& ctx, Backend& b, const common::Hash& block_hash,
                                    uint64_t index);

}  // namespace tarncore::internal::ethapi
