// Byte forms of BLS12-381 elements and points.
//
// EIP-2537 (do not change: the precompiles' input and output):
//   Fp  64 bytes, big-endian, the top 16 bytes zero, the value below p.
//   Fp2 128 bytes, c0 then c1 (for c0 + c1·u).
//   G1  128 bytes, x then y; G2 256 bytes, x then y. All zero bytes encode
//       the point at infinity ((0, 0) is on neither curve).
//   scalar 32 bytes, big-endian, any value (not reduced modulo q).
//
// EIP-4844 commitments and proofs (do not change): a G1 point compressed to
// 48 bytes, the big-endian x with three flags in the top bits of the first
// byte: 0x80 compressed (always set), 0x40 the point at infinity (every other
// bit then zero), 0x20 the sign of y: set when y is the larger of ±y.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "curves/bls12_381_curve.h"

namespace curves::bls12_381 {

// Why an input is refused.
enum class Error {
  kInvalidLength,          // not the length the operation takes
  kInvalidFieldElement,    // top 16 bytes not zero, or the value not below p
  kNotOnCurve,             // neither on the curve nor the point at infinity
  kNotInSubgroup,          // on the curve, outside the group of order q
  kInvalidCompressedPoint, // flags inconsistent, or no point with that x
  kInvalidScalar,          // an EIP-4844 field element not below q
  kVersionedHashMismatch,  // the commitment does not hash to the versioned hash
  kProofCheckFailed,       // the KZG proof does not verify
};
std::string_view ErrorText(Error e);

template <class T>
using Result = std::expected<T, Error>;

inline constexpr size_t kFpSize = 64, kFp2Size = 128, kG1Size = 128, kG2Size = 256, kScalarSize = 32;
inline constexpr size_t kG1CompressedSize = 48;

Result<Fp> DecodeFp(std::span<const uint8_t, kFpSize> in);
Result<Fp2> DecodeFp2(std::span<const uint8_t, kFp2Size> in);

// A point of the curve or infinity; no subgroup check (IsInG1/IsInG2 do it).
Result<G1Affine> DecodeG1(std::span<const uint8_t, kG1Size> in);
Result<G2Affine> DecodeG2(std::span<const uint8_t, kG2Size> in);

void EncodeFp(const Fp& a, std::span<uint8_t, kFpSize> out);
void EncodeG1(const G1Affine& p, std::span<uint8_t, kG1Size> out);
void EncodeG2(const G2Affine& p, std::span<uint8_t, kG2Size> out);

// A compressed G1 point, checked to be in G1 (EIP-4844's "KeyValidate" that
// allows the point at infinity).
Result<G1Affine> DecodeG1Compressed(std::span<const uint8_t, kG1CompressedSize> in);
void EncodeG1Compressed(const G1Affine& p, std::span<uint8_t, kG1CompressedSize> out);

}  // namespace curves::bls12_381
