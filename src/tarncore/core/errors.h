// Errors of transaction execution, the transaction pool and block import.
// Sentinels compare by identity.
#pragma once

#include "support/error.h"

namespace tarncore::core {

inline constexpr support::ErrorDef ErrGasLimitReached{"gas limit reached"};
inline constexpr support::ErrorDef ErrInsufficientBalanceForGas{"insufficient balance to pay for gas"};
inline constexpr support::ErrorDef ErrInvalidSender{"invalid sender"};
inline constexpr support::ErrorDef ErrNonce{"nonce too low"};
inline constexpr support::ErrorDef ErrUnderpriced{"transaction underpriced"};
inline constexpr support::ErrorDef ErrReplaceUnderpriced{"replacement transaction underpriced"};
inline constexpr support::ErrorDef ErrInsufficientFunds{"insufficient funds for gas * price + value"};
inline constexpr support::ErrorDef ErrIntrinsicGas{"intrinsic gas too low"};
// A creation whose init code is longer than params::MaxInitCodeSize (EIP-3860,
// from Shanghai on).
inline constexpr support::ErrorDef ErrMaxInitCodeSizeExceeded{"max initcode size exceeded"};
// EIP-3607, from Byzantium on; wrapped with the address and code hash.
inline constexpr support::ErrorDef ErrSenderNoEOA{"sender not an eoa"};
inline constexpr support::ErrorDef ErrGasLimit{"exceeds block gas limit"};
// EIP-7825, from Osaka on: a gas limit above params::MaxTxGas; wrapped with
// both figures.
inline constexpr support::ErrorDef ErrTxGasLimitTooHigh{"transaction gas limit above the cap"};
// EIP-7623, from Prague on: a gas limit below the floor price of the data;
// wrapped with both figures.
inline constexpr support::ErrorDef ErrFloorDataGas{"insufficient gas for the calldata floor"};
inline constexpr support::ErrorDef ErrNegativeValue{"negative value"};
// A dynamic fee transaction whose tip cap exceeds its fee cap (EIP-1559).
inline constexpr support::ErrorDef ErrTipAboveFeeCap{"max priority fee per gas higher than max fee per gas"};
// A fee cap below the base fee of the block it would go into (EIP-1559).
inline constexpr support::ErrorDef ErrFeeCapTooLow{"max fee per gas less than block base fee"};
// The pool refuses prices and values that do not fit the protocol's 256-bit
// words instead of letting them wrap later.
inline constexpr support::ErrorDef ErrGasPriceTooHigh{"gas price higher than 2^256-1"};
inline constexpr support::ErrorDef ErrValueTooHigh{"value higher than 2^256-1"};
// A transaction that would wait behind a nonce gap while its sender's queue
// is at its limit is refused: accepted, the cap would drop it (or a later
// one) at once.
inline constexpr support::ErrorDef ErrAccountQueueFull{"too many future transactions of the sender"};
// EIP-7934, from Osaka on: a block whose RLP encoding is longer than
// params::MaxRLPBlockSize (wrapped with both figures); a transaction that
// would take the block in progress over it.
inline constexpr support::ErrorDef ErrBlockOversized{"block RLP size above the cap"};
inline constexpr support::ErrorDef ErrBlockSizeReached{"block size limit reached"};
// EIP-7702: a set-code transaction names a recipient and carries at least
// one authorization.
inline constexpr support::ErrorDef ErrSetCodeTxCreate{"set code transaction cannot create a contract"};
inline constexpr support::ErrorDef ErrEmptyAuthList{"set code transaction with empty authorization list"};
// The pool keeps at most one transaction in flight from a delegated sender
// (EIP-7702: its code may spend its balance from any other transaction).
inline constexpr support::ErrorDef ErrDelegatedSenderInFlight{"delegated sender has a transaction in flight"};
inline constexpr support::ErrorDef ErrKnownBlock{"block already known"};
inline constexpr support::ErrorDef ErrBlacklistedHash{"blacklisted hash"};

}  // namespace tarncore::core
