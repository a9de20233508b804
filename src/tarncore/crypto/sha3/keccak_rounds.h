// The rounds of Keccak-f[1600], for the translation units that compile the
// permutation (once for any x86-64, once for processors with BMI1/BMI2).
// Internal to this directory.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace tarncore::crypto::sha3::internal {

inline constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

[[gnu::always_inline]] inline uint64_t Rol(uint64_t x, int n) { return std::rotl(x, n); }

// One round from state a into state e, row by row: the five lanes that rho
// and pi bring into a row are computed just before chi needs them, so few
// values are live at once. Lane (x, y) is a[x + 5y].
// Measured: marking the states __restrict, keeping all 25 lanes in locals,
// lane complementing and carrying the column parities between rounds were
// all slower or no faster on x86-64 with GCC 12 than this plain form.
[[gnu::always_inline]] inline void Round(const uint64_t* a, uint64_t* e, uint64_t rc) {
  const uint64_t c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
  const uint64_t c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
  const uint64_t c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
  const uint64_t c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
  const uint64_t c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
  const uint64_t d0 = c4 ^ Rol(c1, 1);
  const uint64_t d1 = c0 ^ Rol(c2, 1);
  const uint64_t d2 = c1 ^ Rol(c3, 1);
  const uint64_t d3 = c2 ^ Rol(c4, 1);
  const uint64_t d4 = c3 ^ Rol(c0, 1);

  uint64_t b0, b1, b2, b3, b4;
  b0 = a[0] ^ d0;
  b1 = Rol(a[6] ^ d1, 44);
  b2 = Rol(a[12] ^ d2, 43);
  b3 = Rol(a[18] ^ d3, 21);
  b4 = Rol(a[24] ^ d4, 14);
  e[0] = b0 ^ (~b1 & b2) ^ rc;
  e[1] = b1 ^ (~b2 & b3);
  e[2] = b2 ^ (~b3 & b4);
  e[3] = b3 ^ (~b4 & b0);
  e[4] = b4 ^ (~b0 & b1);

  b0 = Rol(a[3] ^ d3, 28);
  b1 = Rol(a[9] ^ d4, 20);
  b2 = Rol(a[10] ^ d0, 3);
  b3 = Rol(a[16] ^ d1, 45);
  b4 = Rol(a[22] ^ d2, 61);
  e[5] = b0 ^ (~b1 & b2);
  e[6] = b1 ^ (~b2 & b3);
  e[7] = b2 ^ (~b3 & b4);
  e[8] = b3 ^ (~b4 & b0);
  e[9] = b4 ^ (~b0 & b1);

  b0 = Rol(a[1] ^ d1, 1);
  b1 = Rol(a[7] ^ d2, 6);
  b2 = Rol(a[13] ^ d3, 25);
  b3 = Rol(a[19] ^ d4, 8);
  b4 = Rol(a[20] ^ d0, 18);
  e[10] = b0 ^ (~b1 & b2);
  e[11] = b1 ^ (~b2 & b3);
  e[12] = b2 ^ (~b3 & b4);
  e[13] = b3 ^ (~b4 & b0);
  e[14] = b4 ^ (~b0 & b1);

  b0 = Rol(a[4] ^ d4, 27);
  b1 = Rol(a[5] ^ d0, 36);
  b2 = Rol(a[11] ^ d1, 10);
  b3 = Rol(a[17] ^ d2, 15);
  b4 = Rol(a[23] ^ d3, 56);
  e[15] = b0 ^ (~b1 & b2);
  e[16] = b1 ^ (~b2 & b3);
  e[17] = b2 ^ (~b3 & b4);
  e[18] = b3 ^ (~b4 & b0);
  e[19] = b4 ^ (~b0 & b1);

  b0 = Rol(a[2] ^ d2, 62);
  b1 = Rol(a[8] ^ d3, 55);
  b2 = Rol(a[14] ^ d4, 39);
  b3 = Rol(a[15] ^ d0, 41);
  b4 = Rol(a[21] ^ d1, 2);
  e[20] = b0 ^ (~b1 & b2);
  e[21] = b1 ^ (~b2 & b3);
  e[22] = b2 ^ (~b3 & b4);
  e[23] = b3 ^ (~b4 & b0);
  e[24] = b4 ^ (~b0 & b1);
}

// Rounds alternate between the state and a scratch copy, two per step, so
// no round copies its result back.
[[gnu::always_inline]] inline void Permute(std::array<uint64_t, 25>& s) {
  uint64_t e[25];
  for (int round = 0; round < 24; round += 2) {
    Round(s.data(), e, kRoundConstants[round]);
    Round(e, s.data(), kRoundConstants[round + 1]);
  }
}

// The permutation built for any x86-64, and the one built for BMI1/BMI2
// (chi's ~b & c is one ANDN there, and RORX rotates without touching its
// source). KeccakF1600 picks one at first use.
void KeccakF1600Portable(std::array<uint64_t, 25>& state);
void KeccakF1600Bmi2(std::array<uint64_t, 25>& state);

}  // namespace tarncore::crypto::sha3::internal
