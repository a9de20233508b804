// The point evaluation precompiled contract of EIP-4844 (0x0a) as a pure
// function: it checks a KZG proof that the polynomial committed to by a blob's
// commitment takes the value y at z.
//
// Input, 192 bytes (do not change: the contract's ABI):
//   versioned_hash (32) | z (32) | y (32) | commitment (48) | proof (48)
// with z and y big-endian elements of the scalar field (below q), the
// commitment and the proof compressed G1 points, and the versioned hash
// 0x01 followed by the last 31 bytes of SHA-256(commitment).
// Output, 64 bytes: FIELD_ELEMENTS_PER_BLOB (4096) and q, each as a 32-byte
// big-endian integer.
#pragma once

#include <cstdint>
#include <span>

#include "curves/bls12_381_precompiles.h"

namespace curves::bls12_381 {

inline constexpr size_t kPointEvaluationInputSize = 192;

// Thread-safe. The first call prepares the two fixed G2 points' lines.
Output PointEvaluation(std::span<const uint8_t> input);

}  // namespace curves::bls12_381
