/*
 * Rebuilds the state in which a transaction of a stored block began by re-executing the block's
 * earlier transactions. ComputeTxEnv loads the block, opens its starting state through
 * ParentState, and replays onto that one StateDB. A failed step returns its error at once, so no
 * half-replayed state reaches the caller.
 */
#include "tarncore/internal/ethapi/tx_env.h"

#include "support/go_format.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"

namespace tarncore::internal::ethapi {

support::Result<std::unique_ptr<core::state::StateDB>> ParentState(const rpc::Context& ctx, Backend& b,
                                                                   const core::types::Block& block) {
  auto parent = b.GetBlock(ctx, block.ParentHash());
  if (!parent) return support::Fail(parent.error());
  if (!*parent) return support::Fail(support::Errorf("block parent %x not found", block.ParentHash()));
  return b.StateAt((*parent)->Root());
}

support::Result<TxEnv> ComputeTxEnv(const rpc::Context& ctx, Backend& b, const common::Hash& block_hash,
                                    uint64_t index) {
  auto block = b.GetBlock(ctx, block_hash);
  if (!block) return support::Fail(block.error());
  if (!*block) return support::Fail(support::Errorf("block %x not found", block_hash));
  auto state = ParentState(ctx, b, **block);
  if (!state) return support::Fail(state.error());
  const auto& txs = (*block)->Transactions();
  // With 3 transactions the valid indexes are 0 to 2; an empty block has none. The parent state is
  // opened first, so a missing parent is reported ahead of a bad index.
  if (index >= txs.size()) {
    return support::Fail(support::Errorf("tx index %d out of range for block %x", index, block_hash));
  }
  const auto& config = b.ChainConfig();
  const auto& header = (*block)->header();
  // One pool and one running total serve the whole replay, so a transaction sees only the gas its
  // predecessors left.
  core::GasPool gp;
  gp.AddGas(header.GasLimit);
  support::BigInt used;
  // For index 2, transactions 0 and 1 run and 2 is left to the caller; index 0 leaves the parent
  // state as opened.
  for (uint64_t i = 0; i < index; ++i) {
    (*state)->Prepare(txs[i]->Hash(), block_hash, static_cast<int>(i));
    auto r = core::ApplyTransaction(config, &b.ChainContext(), std::nullopt, gp, **state, header, *txs[i], used, {});
    if (r.err) return support::Fail(support::Errorf("tx %x failed: %v", txs[i]->Hash(), r.err));
    (*state)->IntermediateRoot(config.IsEIP158(header.Number));
  }
  return TxEnv{std::move(*block), std::move(*state)};
}

}  // namespace tarncore::internal::ethapi
