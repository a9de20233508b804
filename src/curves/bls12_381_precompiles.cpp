/*
 * Turns the byte input of each contract into points, scalars or field elements, runs the group,
 * map or pairing operation on them, and encodes the affine result. Each entry point checks the
 * length before anything else, because the slices cut afterwards rely on it. A decoding error is
 * passed back unchanged and ends the call. Additions use the plain decoders, while the MSMs and
 * the pairing use wrappers that also test subgroup membership.
 */
#include "curves/bls12_381_precompiles.h"

#include <algorithm>

#include "curves/bls12_381_map.h"
#include "curves/bls12_381_pairing.h"
#include "curves/msm.h"

namespace curves::bls12_381 {
namespace {

// The caller must ensure offset + kSize <= input.size(): subspan and first report nothing when the
// range runs past the end.
template <size_t kSize>
std::span<const uint8_t, kSize> At(std::span<const uint8_t> input, size_t offset) {
  return input.subspan(offset).first<kSize>();
}

std::vector<uint8_t> Encoded(const G1Affine& p) {
  std::vector<uint8_t> out(kG1Size);
  EncodeG1(p, std::span<uint8_t, kG1Size>(out));
  return out;
}

std::vector<uint8_t> Encoded(const G2Affine& p) {
  std::vector<uint8_t> out(kG2Size);
  EncodeG2(p, std::span<uint8_t, kG2Size>(out));
  return out;
}

// A decoding error wins over kNotInSubgroup, since membership is tested only on a point that
// decoded.
Result<G1Affine> DecodeG1InSubgroup(std::span<const uint8_t, kG1Size> in) {
  auto p = DecodeG1(in);
  if (p && !IsInG1(*p)) return std::unexpected(Error::kNotInSubgroup);
  return p;
}

Result<G2Affine> DecodeG2InSubgroup(std::span<const uint8_t, kG2Size> in) {
  auto p = DecodeG2(in);
  if (p && !IsInG2(*p)) return std::unexpected(Error::kNotInSubgroup);
  return p;
}

// One body for both groups: Decode is a template argument, so each instantiation fixes its point
// size and its checks. When both points are bad, the error of the first is returned.
template <class Point, size_t kPointSize, auto Decode>
Output Add(std::span<const uint8_t> input) {
  if (input.size() != 2 * kPointSize) return std::unexpected(Error::kInvalidLength);
  auto a = Decode(At<kPointSize>(input, 0));
  if (!a) return std::unexpected(a.error());
  auto b = Decode(At<kPointSize>(input, kPointSize));
  if (!b) return std::unexpected(b.error());
  return Encoded((Point::FromAffine(*a) + *b).ToAffine());
}

// A single product, through the endomorphism where the group has one.
G1 Single(const G1Affine& p, const Scalar<kScalarSize>& k) {
  const Limbs<4> limbs = msm_detail::ToLimbs(k);
  return MsmInG1({&p, 1}, {&limbs, 1});
}
G2 Single(const G2Affine& p, const Scalar<kScalarSize>& k) { return MulInG2(p, msm_detail::ToLimbs(k)); }

template <class F, class Curve, size_t kPointSize, auto Decode>
Output Msm(std::span<const uint8_t> input) {
  constexpr size_t kPair = kPointSize + kScalarSize;
  // Empty input needs its own test because 0 % kPair is 0. For G1, 320 bytes give k = 2, while 200
  // bytes are refused.
  if (input.empty() || input.size() % kPair != 0) return std::unexpected(Error::kInvalidLength);
  const size_t k = input.size() / kPair;
  std::vector<AffinePoint<F, Curve>> points(k);
  std::vector<Scalar<kScalarSize>> scalars(k);
  for (size_t i = 0; i < k; ++i) {
    // Pair i starts at i * kPair with its scalar right after the point: for G1 and i = 1, the
    // point is at 160 and the scalar at 288.
    auto p = Decode(At<kPointSize>(input, i * kPair));
    if (!p) return std::unexpected(p.error());
    points[i] = *p;
    auto s = At<kScalarSize>(input, i * kPair + kPointSize);
    // The scalar is taken as it stands, with no comparison to the group order, so all 32-byte
    // values are accepted.
    std::copy(s.begin(), s.end(), scalars[i].begin());
  }
  // The EIP prices an MSM of one pair as a multiplication.
  if (k == 1) return Encoded(Single(points[0], scalars[0]).ToAffine());
  return Encoded(MultiScalarMul<F, Curve, kScalarSize>(points, scalars).ToAffine());
}

}  // namespace

Output G1Add(std::span<const uint8_t> input) { return Add<G1, kG1Size, DecodeG1>(input); }
Output G2Add(std::span<const uint8_t> input) { return Add<G2, kG2Size, DecodeG2>(input); }
Output G1Msm(std::span<const uint8_t> input) { return Msm<Fp, G1Curve, kG1Size, DecodeG1InSubgroup>(input); }
Output G2Msm(std::span<const uint8_t> input) { return Msm<Fp2, G2Curve, kG2Size, DecodeG2InSubgroup>(input); }

Output PairingCheck(std::span<const uint8_t> input) {
  if (input.empty() || input.size() % kPairingPairSize != 0) return std::unexpected(Error::kInvalidLength);
  const size_t k = input.size() / kPairingPairSize;
  std::vector<G2Prepared> prepared;
  // pairs holds pointers into prepared, so prepared must never reallocate. At most k elements are
  // added, and this reservation covers them.
  prepared.reserve(k);
  std::vector<PairingInput> pairs;
  pairs.reserve(k);
  // Every pair is decoded and checked before any pairing work: a bad point
  // anywhere refuses the input.
  std::vector<G1Affine> ps(k);
  std::vector<G2Affine> qs(k);
  for (size_t i = 0; i < k; ++i) {
    auto p = DecodeG1InSubgroup(At<kG1Size>(input, i * kPairingPairSize));
    if (!p) return std::unexpected(p.error());
    auto q = DecodeG2InSubgroup(At<kG2Size>(input, i * kPairingPairSize + kG1Size));
    if (!q) return std::unexpected(q.error());
    ps[i] = *p, qs[i] = *q;
  }
  for (size_t i = 0; i < k; ++i) {
    // Such a pair contributes a factor of 1, so dropping it saves the line preparation. If every
    // pair is dropped, the Miller loop returns its starting value 1 and the answer is 1.
    if (ps[i].infinity || qs[i].infinity) continue;
    prepared.emplace_back(qs[i]);
    pairs.push_back({ps[i], &prepared.back()});
  }
  std::vector<uint8_t> out(32);
  // The result is a big-endian 32-byte word, so the flag goes in the last byte and the rest stay
  // zero.
  out[31] = PairingProductIsOne(pairs) ? 1 : 0;
  return out;
}

Output MapFpToG1(std::span<const uint8_t> input) {
  if (input.size() != kFpSize) return std::unexpected(Error::kInvalidLength);
  auto u = DecodeFp(At<kFpSize>(input, 0));
  if (!u) return std::unexpected(u.error());
  return Encoded(MapToG1(*u));
}

// Only the length and the decoding can refuse the input; the map itself has no failure path.
Output MapFp2ToG2(std::span<const uint8_t> input) {
  if (input.size() != kFp2Size) return std::unexpected(Error::kInvalidLength);
  auto u = DecodeFp2(At<kFp2Size>(input, 0));
  if (!u) return std::unexpected(u.error());
  return Encoded(MapToG2(*u));
}

}  // namespace curves::bls12_381
