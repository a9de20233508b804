// The admission check: cheap tests of a transaction against the committed
// state at the head and the gas limit of a block. It
// changes nothing; passing it is no promise that the transaction executes.

#include "app/application.h"
#include "support/go_format.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/tx_admission.h"
#include "tarncore/core/types/transaction_signing.h"

namespace app {

namespace obri = obri::types;

obri::Result QuillonApplication::validateTx(const core::types::Transaction& tx) {
  std::lock_guard lock(checkMu);
  // The state at the head, opened again only when the head has moved.
  const auto state = [this]() -> support::Result<core::state::StateDB*> {
    if (const core::types::BlockPtr head = backend.Chain().CurrentBlock(); head != checkHead || !checkState) {
      auto st = backend.Chain().StateAt(head->Root());
      if (!st) {
        checkState.reset();
        return support::Fail(st.error());
      }
      checkState = std::move(*st);
      checkHead = head;
    }
    return checkState.get();
  };
  // Unprotected transactions are checked by the Frontier rules; a
  // replay-protected one by the chain identifier it carries itself. Intrinsic
  // gas is always Homestead's. The sender is usually known by now (see
  // decodeTx).
  tarncore::params::Rules rules;
  rules.IsHomestead = true;
  // The gas is checked against the block's whole limit, not what is left of
  // the block in progress: a full block is a passing state, and the
  // transaction waits in the engine's mempool for a later one (the engine
  // fills each block only up to its limit, from the gas each admitted
  // transaction wants).
  const core::Admission a = core::AdmitTx(tx, core::types::TxSigner(tx), state, backend.BlockGasLimit(), rules,
                                          core::AdmissionPolicy{.senderMustExist = true});
  const support::Error& err = a.err;
  if (!err) return obri::OK;
  const std::string text = err.Text();
  if (err == core::ErrInvalidSender) return obri::ErrBaseInvalidSignature.AppendLog(text);
  if (err == core::ErrUnknownSender) {
    return obri::ErrBaseUnknownAddress.AppendLog(support::Error(core::ErrInvalidSender).Text());
  }
  if (err == core::ErrNonce) return obri::ErrBadNonce.AppendLog(support::GoFormat("Got: %d, Current: %d", tx.Nonce(), a.nonce));
  if (err == core::ErrGasLimit) {
    return obri::ErrInternalError.AppendLog(support::Error(core::ErrGasLimitReached).Text());
  }
  if (err == core::ErrNegativeValue) return obri::ErrBaseInvalidInput.SetLog(text);
  if (err == core::ErrInsufficientFunds) {
    return obri::ErrInsufficientFunds.AppendLog(
        support::GoFormat("Current balance: %s, tx cost: %s", a.balance.String(), tx.Cost().String()));
  }
  if (err == core::ErrIntrinsicGas) return obri::ErrBaseInsufficientFees.SetLog(text);
  // The state's error: the head's state cannot be opened.
  return obri::ErrInternalError.AppendLog(text);
}

}  // namespace app
