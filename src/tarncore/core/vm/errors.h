// Errors of the virtual machine. Sentinels compare by identity.
#pragma once

#include <cstdint>
#include <string>

#include "support/error.h"

namespace tarncore::core::vm {

inline constexpr support::ErrorDef ErrOutOfGas{"out of gas"};
inline constexpr support::ErrorDef ErrCodeStoreOutOfGas{"contract creation code storage out of gas"};
inline constexpr support::ErrorDef ErrDepth{"max call depth exceeded"};
inline constexpr support::ErrorDef ErrTraceLimitReached{"the number of logs reached the specified limit"};
inline constexpr support::ErrorDef ErrInsufficientBalance{"insufficient balance for transfer"};
inline constexpr support::ErrorDef ErrGasUintOverflow{"gas uint64 overflow"};
inline constexpr support::ErrorDef ErrExecutionReverted{"execution reverted"};
inline constexpr support::ErrorDef ErrWriteProtection{"write protection"};
inline constexpr support::ErrorDef ErrReturnDataOutOfBounds{"return data out of bounds"};
inline constexpr support::ErrorDef ErrContractAddressCollision{"contract address collision"};
inline constexpr support::ErrorDef ErrMaxCodeSizeExceeded{"max code size exceeded"};
// EIP-3541 (London): new code must not start with 0xEF.
inline constexpr support::ErrorDef ErrInvalidCode{"invalid code: must not begin with 0xef"};
inline constexpr support::ErrorDef ErrNonceUintOverflow{"nonce uint64 overflow"};

// Failures of precompiled contracts (each consumes the call's gas).
inline constexpr support::ErrorDef ErrModexpInputTooLong{"modexp input length too large"};
inline constexpr support::ErrorDef ErrBlake2FInvalidInputLength{
    "input length for BLAKE2 F precompile should be exactly 213 bytes"};
inline constexpr support::ErrorDef ErrCurveInvalidInput{"invalid input for the curve operation"};
inline constexpr support::ErrorDef ErrBlake2FInvalidFinalFlag{"incorrect final block indicator flag"};

// "invalid opcode 0x%x"
support::Error ErrInvalidOpcode(uint8_t op);
// "invalid jump destination (%v) %v": the opcode at the destination (STOP
// past the end of the code) and the destination.
support::Error ErrInvalidJump(uint8_t op_at_dest, const std::string& dest);
// "stack underflow (%d <=> %d)" and "stack limit reached %d (%d)".
support::Error ErrStackUnderflow(size_t height, int required);
support::Error ErrStackLimit(size_t height, int limit);

}  // namespace tarncore::core::vm
