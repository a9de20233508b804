/*
 * Rebuilds the state a transaction started from by replaying the earlier transactions of its block
 * on the parent block's state. One loop makes the message and context of each transaction, returns
 * them at the wanted index before running it, and otherwise applies the message to the shared
 * state.
 */
#include "tarncore/eth/tx_env.h"

#include "support/go_format.h"
#include "tarncore/core/evm.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::eth {

support::Result<TxEnv> ComputeTxEnv(const core::BlockChain& chain, const common::Hash& block_hash, int tx_index) {
  TxEnv env;
  env.block = chain.GetBlockByHash(block_hash);
  if (!env.block) return support::Fail(support::Errorf("block %x not found", block_hash));
  const core::types::BlockPtr parent = chain.GetBlock(env.block->ParentHash(), env.block->NumberU64() - 1);
  if (!parent) return support::Fail(support::Errorf("block parent %x not found", env.block->ParentHash()));
  auto state = chain.StateAt(parent->Root());
  if (!state) return support::Fail(state.error());
  env.state = std::move(*state);

  const auto signer = core::types::MakeSigner(chain.Config(), env.block->Number());
  const auto& txs = env.block->Transactions();
  for (size_t idx = 0; idx < txs.size(); ++idx) {
    auto [msg, err] = core::types::AsMessage(*txs[idx], signer);
    core::vm::Context context = core::NewEVMContext(msg, env.block->header(), &chain, std::nullopt);
    // A negative or too large index never matches: with three transactions, index 3 replays all
    // three and then ends in the range error.
    if (static_cast<int>(idx) == tx_index) {
      env.msg.emplace(std::move(msg));
      env.context = std::move(context);
      return env;
    }
    core::vm::EVM evm(std::move(context), *env.state, chain.Config(), {});
    // A fresh pool per transaction holds exactly its own gas limit, so gas used by earlier ones
    // cannot make it fail.
    core::GasPool gp;
    gp.AddGas(txs[idx]->Gas());
    if (auto res = core::ApplyMessage(evm, msg, gp); res.err) {
      return support::Fail(support::Errorf("tx %x failed: %v", txs[idx]->Hash(), res.err));
    }
    // Self-destructed accounts must be gone before the next transaction runs on this state.
    env.state->DeleteSuicides();
  }
  return support::Fail(support::Errorf("tx index %d out of range for block %x", tx_index, block_hash));
}

}  // namespace tarncore::eth
