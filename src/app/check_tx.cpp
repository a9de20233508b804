// CheckTx's answers: the bridge's admission outcome as an OBRI code and log
// text.

#include "app/application.h"
#include "support/go_format.h"
#include "tarncore/core/errors.h"

namespace app {

namespace obri = obri::types;

obri::Result QuillonApplication::checkResult(const ethereum::CheckedTx& checked) {
  const support::Error& err = checked.admission.err;
  if (!err) return obri::OK;
  const core::types::Transaction& tx = *checked.tx;
  const std::string invalid_sender = support::Error(core::ErrInvalidSender).Text();
  if (err == core::ErrInvalidSender) return obri::ErrBaseInvalidSignature.AppendLog(invalid_sender);
  if (err == core::ErrUnknownSender) return obri::ErrBaseUnknownAddress.AppendLog(invalid_sender);
  if (err == core::ErrNonce) {
    return obri::ErrBadNonce.AppendLog(support::GoFormat("Got: %d, Current: %d", tx.Nonce(), checked.admission.nonce));
  }
  if (err == core::ErrGasLimit) {
    return obri::ErrInternalError.AppendLog(support::Error(core::ErrGasLimitReached).Text());
  }
  if (err == core::ErrNegativeValue) return obri::ErrBaseInvalidInput.SetLog(err.Text());
  if (err == core::ErrInsufficientFunds) {
    return obri::ErrInsufficientFunds.AppendLog(support::GoFormat(
        "Current balance: %s, tx cost: %s", checked.admission.balance.String(), tx.Cost().String()));
  }
  if (err == core::ErrIntrinsicGas || support::Is(err, core::ErrFloorDataGas)) {
    return obri::ErrBaseInsufficientFees.SetLog(err.Text());
  }
  if (support::Is(err, core::ErrFeeCapTooLow)) return obri::ErrBaseInsufficientFees.SetLog(err.Text());
  if (err == core::ErrSenderNoEOA) return obri::ErrBaseInvalidInput.SetLog(err.Text());
  // A type the rules do not take yet, a tip above the fee cap, a gas limit
  // above the cap, init code over the limit, or a set-code transaction
  // without a recipient or authorizations.
  if (support::Is(err, core::types::ErrTxTypeNotSupported) || err == core::ErrTipAboveFeeCap ||
      support::Is(err, core::ErrTxGasLimitTooHigh) || support::Is(err, core::ErrMaxInitCodeSizeExceeded) ||
      err == core::ErrSetCodeTxCreate || err == core::ErrEmptyAuthList) {
    return obri::ErrBaseInvalidInput.SetLog(err.Text());
  }
  // The head's state could not be opened.
  return obri::ErrInternalError.AppendLog(err.Text());
}

}  // namespace app
