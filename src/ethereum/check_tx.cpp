// Admission (Backend::CheckTx): cheap tests of a transaction against the
// committed state at the head and the gas limit of a block. They change
// nothing; passing them is no promise that the transaction executes.

#include "ethereum/backend.h"
#include "ethereum/tx_log.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/log/logger.h"

namespace ethereum {

support::Result<CheckedTx> Backend::CheckTx(std::span<const uint8_t> bytes) {
  auto tx = seen_.Get(bytes, /*delivery=*/false);
  tarncore::log::Debug("Received CheckTx", "tx", TxValue(tx ? *tx : nullptr));
  if (!tx) return support::Fail(tx.error());

  std::lock_guard lock(check_mu_);
  // The state at the head, opened again only when the head has moved.
  const auto state = [this]() -> support::Result<core::state::StateDB*> {
    if (const core::types::BlockPtr head = chain_.CurrentBlock(); head != check_head_ || !check_state_) {
      auto st = chain_.StateAt(head->Root());
      if (!st) {
        check_state_.reset();
        return support::Fail(st.error());
      }
      check_state_ = std::move(*st);
      check_head_ = head;
    }
    return check_state_.get();
  };
  // The rules of the block in progress, the one after the head (intrinsic
  // gas at least Homestead's).
  const core::types::BlockPtr head = chain_.CurrentBlock();
  params::Rules rules = core::types::NextBlockRules(chain_.Config(), head->header());
  if (!rules.IsHomestead()) rules.fork = params::Fork::Homestead;
  // The gas is checked against the block's whole limit, not what is left of
  // the block in progress: a full block is a passing state, and the
  // transaction waits in the engine's mempool for a later one (the engine
  // fills each block only up to its limit, from the gas each admitted
  // transaction wants).
  const core::types::Transaction& t = **tx;
  // The fee cap must reach the base fee of the block being built (London).
  core::AdmissionPolicy policy{.senderMustExist = true};
  support::BigInt base_fee;
  if (rules.IsLondon()) {
    base_fee = core::types::NextBaseFee(chain_.Config(), head->header());
    policy.baseFee = &base_fee;
  }
  return CheckedTx{*tx, core::AdmitTx(t, core::types::TxSigner(t), state, BlockGasLimit(), rules, policy)};
}

void Backend::PrepareTx(std::span<const uint8_t> bytes) { seen_.Prepare(bytes); }

}  // namespace ethereum
