// The BLS12-381 precompiled contracts of EIP-2537 (0x0b to 0x11) as pure
// functions of their input: the output bytes, or the reason the input is
// refused (the contract then fails and consumes its gas). Prices are the
// caller's; these functions check everything the EIP asks of an input,
// whatever its length.
//
// Thread-safe; each call allocates only its output and, for the MSMs and
// the pairing, working space proportional to the input.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "curves/bls12_381_codec.h"

namespace curves::bls12_381 {

using Output = Result<std::vector<uint8_t>>;

// Bytes per (point, scalar) pair of the MSMs and per (G1, G2) pair of the
// pairing check: the gas functions count pairs by these.
inline constexpr size_t kG1MsmPairSize = kG1Size + kScalarSize;  // 160
inline constexpr size_t kG2MsmPairSize = kG2Size + kScalarSize;  // 288
inline constexpr size_t kPairingPairSize = kG1Size + kG2Size;    // 384

// 0x0b: two G1 points (256 bytes) → their sum (128). No subgroup check.
Output G1Add(std::span<const uint8_t> input);
// 0x0c: k > 0 pairs of a G1 point and a scalar (160·k bytes) → Σ k_i·P_i.
Output G1Msm(std::span<const uint8_t> input);
// 0x0d: two G2 points (512 bytes) → their sum (256). No subgroup check.
Output G2Add(std::span<const uint8_t> input);
// 0x0e: k > 0 pairs of a G2 point and a scalar (288·k bytes) → Σ k_i·Q_i.
Output G2Msm(std::span<const uint8_t> input);
// 0x0f: k > 0 pairs (G1, G2) (384·k bytes) → 32 bytes, 1 when the product of
// the pairings is 1, else 0.
Output PairingCheck(std::span<const uint8_t> input);
// 0x10: an Fp element (64 bytes) → a G1 point (128).
Output MapFpToG1(std::span<const uint8_t> input);
// 0x11: an Fp2 element (128 bytes) → a G2 point (256).
Output MapFp2ToG2(std::span<const uint8_t> input);

}  // namespace curves::bls12_381
