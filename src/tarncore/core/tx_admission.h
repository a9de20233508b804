// Admission: the cheap tests a signed transaction must pass before this
// node keeps it, whether the pool takes it (TxPool::Add) or the consensus
// engine asks (CheckTx). They read the sender's account in a state and
// change nothing; passing them is no promise that the transaction executes.
//
// Both callers run the same rules in the same order; what they differ in is
// an input: the signer, the state, the gas left, and the AdmissionPolicy.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// A sender the state holds no account for, where the policy refuses one.
inline constexpr support::ErrorDef ErrUnknownSender{"unknown sender"};

// What the callers of admission differ in.
struct AdmissionPolicy {
  // The least tip (a legacy transaction's tip is its gas price); null: no
  // floor (a local transaction, CheckTx).
  const support::BigInt* priceFloor = nullptr;
  // The base fee of the block being built (EIP-1559); null before London.
  const support::BigInt* baseFee = nullptr;
  // Refuse a sender the state does not know (CheckTx), instead of letting
  // the balance test refuse it when the transaction costs anything.
  bool senderMustExist = false;
};

// The state admission reads, opened only when a test first needs it.
using AdmissionState = std::function<support::Result<state::StateDB*>()>;

// The outcome, with what the failed test read, for a caller that reports
// it.
struct Admission {
  // Null when admitted; else the first failure, in this order:
  //   ErrTxTypeNotSupported a type the rules do not take yet (wrapped in a
  //                         text naming the type and its rule set)
  //   ErrSetCodeTxCreate, ErrEmptyAuthList  a set-code transaction without
  //                         a recipient or an authorization (EIP-7702)
  //   ErrTipAboveFeeCap     a tip cap above the fee cap
  //   ErrMaxInitCodeSizeExceeded  init code over the limit (EIP-3860; wrapped
  //                         in a text with the sizes)
  //   ErrTxGasLimitTooHigh  a gas limit above the cap (EIP-7825, from Osaka
  //                         on; wrapped in a text with both figures)
  //   ErrUnderpriced        a tip below the policy's price floor
  //   ErrFeeCapTooLow       a fee cap below the policy's base fee (wrapped
  //                         in a text with both figures)
  //   ErrInvalidSender      the signature does not recover under signer
  //   the state's error     the state cannot be opened
  //   ErrUnknownSender      no account, where the policy asks for one
  //   ErrNonce              below the account's nonce
  //   ErrSenderNoEOA        the sender has code (EIP-3607, from Byzantium on)
  //                         other than a delegation designator (from Prague on)
  //   ErrGasLimit           more gas than gas_left
  //   ErrNegativeValue, ErrGasPriceTooHigh, ErrValueTooHigh
  //   ErrInsufficientFunds  the balance is below gas × price (the fee cap)
  //                         + value
  //   ErrIntrinsicGas       less gas than the transaction's intrinsic gas
  //   ErrFloorDataGas       less gas than the data's floor price (EIP-7623,
  //                         from Prague on; wrapped with both figures)
  support::Error err;
  // The account's nonce, read for ErrNonce and later outcomes.
  uint64_t nonce = 0;
  // The account's balance, read for ErrInsufficientFunds and later ones.
  support::BigInt balance;
};

// The rule set that introduced a transaction type; none for legacy ones.
std::optional<params::Fork> TypeRuleSet(uint8_t type);

// Whether the account's code is a delegation designator (EIP-7702).
bool Delegated(state::StateDB& s, const common::Address& addr);

// Runs the admission tests on tx under rules (the intrinsic gas, the sender
// with code). The
// sender is recovered by signer, and stays cached in tx.
Admission AdmitTx(const types::Transaction& tx, const types::SignerPtr& signer, const AdmissionState& state,
                  const support::BigInt& gas_left, const params::Rules& rules, const AdmissionPolicy& policy);

}  // namespace tarncore::core
