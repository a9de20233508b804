// The bn254 precompiled contracts as pure functions of their input bytes
// (EIPs 196 and 197): 0x06 ECADD, 0x07 ECMUL, 0x08 ECPAIRING. Prices are the
// caller's business. Each returns its output, or nullopt when the call fails
// (the EVM then consumes all the gas given to it).
//
// Encoding: an Fp element is 32 big-endian bytes and must be below p; a G1
// point is (x, y); an Fp2 element a·i + b is (a, b), the imaginary part
// first; a G2 point is (x, y) over Fp2. (0, 0) is the point at infinity.
//
// Thread-safe; no allocation except ECPAIRING's per-pair scratch.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace curves::bn254 {

// ECADD: input (x1, y1, x2, y2), read as if padded with zeros to 128 bytes,
// bytes past 128 ignored. Returns the 64-byte sum. Fails when a coordinate is
// not below p or a point is not on the curve.
std::optional<std::array<uint8_t, 64>> EcAdd(std::span<const uint8_t> input);

// ECMUL: input (x, y, s), padded or cut to 96 bytes as for ECADD, s any
// 256-bit scalar. Returns the 64-byte product s·(x, y). Fails as ECADD.
std::optional<std::array<uint8_t, 64>> EcMul(std::span<const uint8_t> input);

// ECPAIRING: input k pairs (a_i in G1: 64 bytes, b_i in G2: 128 bytes),
// exactly 192·k bytes. Returns the 32-byte word 1 when Π e(a_i, b_i) = 1
// (also for k = 0) and 0 otherwise. Fails when the length is not a multiple
// of 192, a coordinate is not below p, a point is not on its curve, or a b_i
// lies outside G2.
std::optional<std::array<uint8_t, 32>> EcPairing(std::span<const uint8_t> input);

}  // namespace curves::bn254
