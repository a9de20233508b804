// The admission check: cheap tests of a transaction against the committed
// state at the head and the gas still free in the block in progress. It
// changes nothing; passing it is no promise that the transaction executes.

#include "app/application.h"
#include "support/go_format.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"

namespace app {

namespace obri = obri::types;

core::types::SignerPtr QuillonApplication::admissionSigner(const core::types::Transaction& tx) {
  static const core::types::SignerPtr kFrontier = std::make_shared<core::types::FrontierSigner>();
  return tx.Protected() ? core::types::NewEIP155Signer(tx.ChainId()) : kFrontier;
}

obri::Result QuillonApplication::validateTx(const core::types::Transaction& tx) {
  // Unprotected transactions are checked by the Frontier rules; a
  // replay-protected one by the chain identifier it carries itself. The
  // sender is usually known by now (see decodeTx).
  auto from = core::types::Sender(admissionSigner(tx), tx);
  if (!from) return obri::ErrBaseInvalidSignature.AppendLog(support::Error(core::ErrInvalidSender).Text());

  std::lock_guard lock(checkMu);
  if (const core::types::BlockPtr head = backend.Chain().CurrentBlock(); head != checkHead || !checkState) {
    auto state = backend.Chain().StateAt(head->Root());
    if (!state) {
      checkState.reset();
      return obri::ErrInternalError.AppendLog(state.error().Text());
    }
    checkState = std::move(*state);
    checkHead = head;
  }
  core::state::StateDB& st = *checkState;
  if (!st.Exist(*from)) return obri::ErrBaseUnknownAddress.AppendLog(support::Error(core::ErrInvalidSender).Text());

  const uint64_t nonce = st.GetNonce(*from);
  if (nonce > tx.Nonce()) {
    return obri::ErrBadNonce.AppendLog(support::GoFormat("Got: %d, Current: %d", tx.Nonce(), nonce));
  }
  if (backend.GasLimit() < tx.Gas()) {
    return obri::ErrInternalError.AppendLog(support::Error(core::ErrGasLimitReached).Text());
  }
  if (tx.Value().Sign() < 0) return obri::ErrBaseInvalidInput.SetLog(support::Error(core::ErrNegativeValue).Text());
  const support::BigInt balance = st.GetBalance(*from);
  const support::BigInt cost = tx.Cost();
  if (balance < cost) {
    return obri::ErrInsufficientFunds.AppendLog(
        support::GoFormat("Current balance: %s, tx cost: %s", balance.String(), cost.String()));
  }
  if (tx.Gas() < core::IntrinsicGas(tx.Data(), !tx.To().has_value(), true)) {
    return obri::ErrBaseInsufficientFees.SetLog(support::Error(core::ErrIntrinsicGas).Text());
  }
  return obri::OK;
}

}  // namespace app
