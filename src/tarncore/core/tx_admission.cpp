/*
 * Puts a transaction through a chain of tests and stops at the first that fails, so their order
 * decides which error a transaction with several faults gets. Tests that need only the
 * transaction, the rules and the policy run first; then the sender is recovered from the
 * signature, and only then is the state opened. The nonce and balance read on the way stay in the
 * result, refused or not.
 */
#include "tarncore/core/tx_admission.h"

#include "support/go_format.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::core {

std::optional<params::Fork> TypeRuleSet(uint8_t type) {
  switch (type) {
    case types::AccessListTxType:
      return params::Fork::Berlin;
    case types::DynamicFeeTxType:
      return params::Fork::London;
    case types::SetCodeTxType:
      return params::Fork::Prague;
    default:
      return std::nullopt;
  }
}

bool Delegated(state::StateDB& s, const common::Address& addr) {
  // The size is compared first, so code of another length is neither fetched nor parsed.
  return s.GetCodeSize(addr) == types::kDelegationCodeSize && types::ParseDelegation(s.GetCode(addr)).has_value();
}

Admission AdmitTx(const types::Transaction& tx, const types::SignerPtr& signer, const AdmissionState& state,
                  const support::BigInt& gas_left, const params::Rules& rules, const AdmissionPolicy& policy) {
  Admission a;
  // Moves a into the result, so a call must be returned at once and a left alone after it.
  const auto refuse = [&a](support::Error err) {
    a.err = std::move(err);
    return std::move(a);
  };
  if (auto needed = TypeRuleSet(tx.Type()); needed && rules.fork < *needed) {
    return refuse(support::Error::Wrap(
        support::GoFormat("transaction type %d not supported before %s", tx.Type(), params::ForkName(*needed)),
        types::ErrTxTypeNotSupported));
  }
  if (tx.Type() == types::SetCodeTxType) {
    if (!tx.To()) return refuse(ErrSetCodeTxCreate);
    if (tx.AuthList().empty()) return refuse(ErrEmptyAuthList);
  }
  if (tx.GasTipCap() > tx.GasFeeCap()) return refuse(ErrTipAboveFeeCap);
  if (support::Error err = CheckInitCodeSize(tx.Data(), !tx.To().has_value(), rules)) return refuse(std::move(err));
  if (support::Error err = CheckTxGasCap(tx.Gas(), rules)) return refuse(std::move(err));
  if (policy.priceFloor != nullptr && *policy.priceFloor > tx.GasTipCap()) return refuse(ErrUnderpriced);
  if (policy.baseFee != nullptr && tx.GasFeeCap() < *policy.baseFee) {
    return refuse(support::Error::Wrap(support::GoFormat("%s: maxFeePerGas: %s, baseFee: %s",
                                                         support::Error(ErrFeeCapTooLow).Text(),
                                                         tx.GasFeeCap().String(), policy.baseFee->String()),
                                       ErrFeeCapTooLow));
  }
  auto from = types::Sender(signer, tx);
  if (!from) return refuse(ErrInvalidSender);
  auto st = state();
  if (!st) return refuse(st.error());
  state::StateDB& s = **st;
  if (policy.senderMustExist && !s.Exist(*from)) return refuse(ErrUnknownSender);
  a.nonce = s.GetNonce(*from);
  // A nonce gap passes: with the account at 5, a transaction with 4 fails while 5 and 9 go on.
  if (a.nonce > tx.Nonce()) return refuse(ErrNonce);
  if (rules.IsByzantium() && s.GetCodeSize(*from) != 0 && !(rules.IsPrague() && Delegated(s, *from)))
    return refuse(ErrSenderNoEOA);
  if (gas_left < tx.Gas()) return refuse(ErrGasLimit);
  if (tx.Value().Sign() < 0) return refuse(ErrNegativeValue);
  // 2^256 - 1 has 256 bits and passes; 2^256 has 257 and fails.
  if (tx.GasPrice().BitLen() > 256) return refuse(ErrGasPriceTooHigh);
  if (tx.Value().BitLen() > 256) return refuse(ErrValueTooHigh);
  a.balance = s.GetBalance(*from);
  if (a.balance < tx.Cost()) return refuse(ErrInsufficientFunds);
  if (tx.Gas() < IntrinsicGas(tx.Data(), tx.AccessList(), !tx.To().has_value(), rules, tx.AuthList().size()))
    return refuse(ErrIntrinsicGas);
  // Ten bytes of value 1 need 21160 intrinsic gas but have a floor of 21400, so from Prague on a
  // limit of 21160 passes the test above and fails here.
  if (support::Error err = CheckFloorDataGas(tx.Data(), tx.Gas(), rules)) return refuse(std::move(err));
  return a;
}

}  // namespace tarncore::core
