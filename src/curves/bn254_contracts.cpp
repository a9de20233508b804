/*
 * Reads the bn254 contracts' inputs into validated points, does the arithmetic and writes
 * big-endian results, with nullopt as the single failure signal. Addition and multiplication first
 * pad or cut their input to a fixed size, so no length can make them fail, whereas the pairing
 * insists on whole pairs. Points pass through ReadG1 or ReadG2 before any arithmetic sees them.
 */
#include "curves/bn254_contracts.h"

#include <algorithm>
#include <vector>

#include "curves/bn254_curve.h"
#include "curves/bn254_pairing.h"

namespace curves::bn254 {
namespace {

using Bytes32 = std::span<const uint8_t, 32>;

// The input read as if padded with zeros to N bytes.
template <size_t N>
std::array<uint8_t, N> Padded(std::span<const uint8_t> input) {
  // Short input leaves the tail zero and long input is cut by the min: 100 bytes read as 128 end
  // in 28 zeros.
  std::array<uint8_t, N> buf{};
  std::copy_n(input.begin(), std::min(input.size(), N), buf.begin());
  return buf;
}

std::optional<Fp2> ReadFp2(std::span<const uint8_t, 64> in) {
  auto im = Fp::FromBytes(in.subspan<0, 32>()), re = Fp::FromBytes(in.subspan<32, 32>());
  if (!im || !re) return std::nullopt;
  // The bytes carry the imaginary part first but Fp2 takes the real part first, hence the swap.
  return Fp2{*re, *im};
}

// A point of G1 (on the curve; the cofactor is 1) or nullopt.
std::optional<G1Affine> ReadG1(std::span<const uint8_t, 64> in) {
  auto x = Fp::FromBytes(in.subspan<0, 32>()), y = Fp::FromBytes(in.subspan<32, 32>());
  if (!x || !y) return std::nullopt;
  // This must come before the curve check: (0, 0) does not satisfy the curve equation and would be
  // refused.
  if (x->IsZero() && y->IsZero()) return G1Affine::Infinity();
  G1Affine p{*x, *y, false};
  if (!p.IsOnCurve()) return std::nullopt;
  return p;
}

// A point of G2 (on the twist and of order r) or nullopt.
std::optional<G2Affine> ReadG2(std::span<const uint8_t, 128> in) {
  auto x = ReadFp2(in.subspan<0, 64>()), y = ReadFp2(in.subspan<64, 64>());
  if (!x || !y) return std::nullopt;
  if (x->IsZero() && y->IsZero()) return G2Affine::Infinity();
  G2Affine q{*x, *y, false};
  // The cheap curve equation goes first; the subgroup test costs a 127-bit multiplication and its
  // argument holds only for points of the twist.
  if (!q.IsOnCurve() || !IsInG2(q)) return std::nullopt;
  return q;
}

std::array<uint8_t, 64> WriteG1(const G1& p) {
  std::array<uint8_t, 64> out{};
  G1Affine a = p.ToAffine();
  // Infinity is written as 64 zero bytes, the same encoding ReadG1 accepts.
  if (a.infinity) return out;
  a.x.ToBytes(std::span(out).subspan<0, 32>());
  a.y.ToBytes(std::span(out).subspan<32, 32>());
  return out;
}

}  // namespace

std::optional<std::array<uint8_t, 64>> EcAdd(std::span<const uint8_t> input) {
  auto in = Padded<128>(input);
  auto a = ReadG1(std::span(in).subspan<0, 64>()), b = ReadG1(std::span(in).subspan<64, 64>());
  if (!a || !b) return std::nullopt;
  return WriteG1(G1::FromAffine(*a) + *b);
}

std::optional<std::array<uint8_t, 64>> EcMul(std::span<const uint8_t> input) {
  auto in = Padded<96>(input);
  auto a = ReadG1(std::span(in).subspan<0, 64>());
  if (!a) return std::nullopt;
  // The scalar may exceed the group order r; SplitScalar, called by MultiplyG1, reduces it.
  Limbs<4> s = LimbsFromBytes<4>(std::span(in).subspan<64, 32>());
  return WriteG1(MultiplyG1(*a, s));
}

std::optional<std::array<uint8_t, 32>> EcPairing(std::span<const uint8_t> input) {
  constexpr size_t kPairSize = 192;
  // Empty input passes with k = 0, and the product over no pairs is 1.
  if (input.size() % kPairSize != 0) return std::nullopt;
  size_t k = input.size() / kPairSize;
  std::vector<G1Affine> ps;
  std::vector<G2Affine> qs;
  ps.reserve(k);
  qs.reserve(k);
  for (size_t i = 0; i < k; ++i) {
    auto pair = input.subspan(i * kPairSize, kPairSize);
    auto p = ReadG1(pair.subspan<0, 64>());
    // One bad point in any pair fails the whole call, before PairingCheck runs.
    if (!p) return std::nullopt;
    auto q = ReadG2(pair.subspan<64, 128>());
    if (!q) return std::nullopt;
    ps.push_back(*p);
    qs.push_back(*q);
  }
  std::array<uint8_t, 32> out{};
  out[31] = PairingCheck(ps, qs) ? 1 : 0;
  return out;
}

}  // namespace curves::bn254
