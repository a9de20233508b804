/*
 * Converts BLS12-381 field elements and curve points to and from bytes, in a padded uncompressed
 * form and, for G1, a compressed one. Decoding is layered: points are read through their
 * coordinates, and the first failing step's error is passed up unchanged. The uncompressed
 * decoders test the curve equation but not subgroup membership, while the compressed G1 decoder
 * tests both. Encoders check nothing and expect valid points. No state is kept between calls.
 */
#include "curves/bls12_381_codec.h"

#include <algorithm>

namespace curves::bls12_381 {
namespace {

constexpr size_t kPad = kFpSize - Fp::kBytes;  // 16

bool AllZero(std::span<const uint8_t> b) {
  return std::all_of(b.begin(), b.end(), [](uint8_t v) { return v == 0; });
}

// Whether a is the larger of a and -a, as integers in [0, p).
bool IsLexicographicallyLargest(const Fp& a) {
  // Zero is its own negative, so it counts as not largest. For any other a the two values differ,
  // since p is odd, and exactly one of the pair is the larger.
  Limbs<6> v = a.ToLimbs(), neg = (-a).ToLimbs();
  return Less(neg, v);
}

}  // namespace

std::string_view ErrorText(Error e) {
  switch (e) {
    case Error::kInvalidLength: return "invalid input length";
    case Error::kInvalidFieldElement: return "invalid field element";
    case Error::kNotOnCurve: return "point not on curve";
    case Error::kNotInSubgroup: return "point not in the subgroup";
    case Error::kInvalidCompressedPoint: return "invalid compressed point";
    case Error::kInvalidScalar: return "field element not below the group order";
    case Error::kVersionedHashMismatch: return "versioned hash mismatch";
    case Error::kProofCheckFailed: return "proof check failed";
  }
  // Reached only by a value outside the enum. With no default case above, compilers can warn when
  // a new error lacks its text.
  return "unknown error";
}

Result<Fp> DecodeFp(std::span<const uint8_t, kFpSize> in) {
  // The padding must be zero, so that an element has a single accepted encoding.
  if (!AllZero(in.first<kPad>())) return std::unexpected(Error::kInvalidFieldElement);
  auto v = Fp::FromBytes(in.subspan<kPad, Fp::kBytes>());
  if (!v) return std::unexpected(Error::kInvalidFieldElement);
  return *v;
}

// The c0 half comes first, then c1; when both are bad, the error of c0 is reported.
Result<Fp2> DecodeFp2(std::span<const uint8_t, kFp2Size> in) {
  auto c0 = DecodeFp(in.first<kFpSize>());
  if (!c0) return std::unexpected(c0.error());
  auto c1 = DecodeFp(in.last<kFpSize>());
  if (!c1) return std::unexpected(c1.error());
  return Fp2{*c0, *c1};
}

namespace {

// Shared by G1 and G2, which differ only in the coordinate's type, width and decoder. A caller
// that needs a subgroup member must test for that itself.
template <class Affine, class Field, size_t kCoord, class DecodeCoord>
Result<Affine> DecodePoint(std::span<const uint8_t, 2 * kCoord> in, DecodeCoord decode) {
  auto x = decode(in.template first<kCoord>());
  if (!x) return std::unexpected(x.error());
  auto y = decode(in.template last<kCoord>());
  if (!y) return std::unexpected(y.error());
  // All-zero coordinates stand for infinity. This has to come before the curve test, which (0, 0)
  // would fail because the curve's constant term is not zero.
  if (x->IsZero() && y->IsZero()) return Affine::Infinity();
  Affine p{*x, *y, false};
  if (!p.IsOnCurve()) return std::unexpected(Error::kNotOnCurve);
  return p;
}

}  // namespace

Result<G1Affine> DecodeG1(std::span<const uint8_t, kG1Size> in) {
  return DecodePoint<G1Affine, Fp, kFpSize>(in, [](std::span<const uint8_t, kFpSize> b) { return DecodeFp(b); });
}

Result<G2Affine> DecodeG2(std::span<const uint8_t, kG2Size> in) {
  return DecodePoint<G2Affine, Fp2, kFp2Size>(in,
                                              [](std::span<const uint8_t, kFp2Size> b) { return DecodeFp2(b); });
}

void EncodeFp(const Fp& a, std::span<uint8_t, kFpSize> out) {
  std::fill_n(out.begin(), kPad, uint8_t{0});
  a.ToBytes(out.subspan<kPad, Fp::kBytes>());
}

void EncodeG1(const G1Affine& p, std::span<uint8_t, kG1Size> out) {
  // Infinity is written as all zeros, the form DecodePoint turns back into infinity.
  if (p.infinity) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    return;
  }
  EncodeFp(p.x, out.first<kFpSize>());
  EncodeFp(p.y, out.last<kFpSize>());
}

void EncodeG2(const G2Affine& p, std::span<uint8_t, kG2Size> out) {
  if (p.infinity) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    return;
  }
  EncodeFp(p.x.c0, out.subspan<0, kFpSize>());
  EncodeFp(p.x.c1, out.subspan<kFpSize, kFpSize>());
  EncodeFp(p.y.c0, out.subspan<2 * kFpSize, kFpSize>());
  EncodeFp(p.y.c1, out.subspan<3 * kFpSize, kFpSize>());
}

Result<G1Affine> DecodeG1Compressed(std::span<const uint8_t, kG1CompressedSize> in) {
  // The field prime has 381 bits and x takes 48 bytes (384 bits), which leaves the top three bits
  // of the first byte free for flags.
  const uint8_t flags = in[0] & 0xe0;
  const bool compressed = flags & 0x80, infinity = flags & 0x40, sign = flags & 0x20;
  if (!compressed) return std::unexpected(Error::kInvalidCompressedPoint);
  std::array<uint8_t, kG1CompressedSize> x_bytes;
  std::copy(in.begin(), in.end(), x_bytes.begin());
  x_bytes[0] &= 0x1f;
  if (infinity) {
    // Infinity has one valid form, 0xc0 followed by 47 zero bytes; 0xe0 at the front is refused
    // because the sign bit is set.
    if (sign || !AllZero(x_bytes)) return std::unexpected(Error::kInvalidCompressedPoint);
    return G1Affine::Infinity();
  }
  auto x = Fp::FromBytes(x_bytes);
  if (!x) return std::unexpected(Error::kInvalidFieldElement);
  // Recovers y from the curve equation y^2 = x^3 + b. No root means that no point has this x.
  auto y = (x->Square() * *x + G1Curve::kB).Sqrt();
  if (!y) return std::unexpected(Error::kInvalidCompressedPoint);
  // Sqrt may give either root, so the sign flag decides: set asks for the larger of y and -y.
  if (IsLexicographicallyLargest(*y) != sign) *y = -*y;
  G1Affine p{*x, *y, false};
  // The root already puts the point on the curve, but the curve has more points than the subgroup.
  if (!IsInG1(p)) return std::unexpected(Error::kNotInSubgroup);
  return p;
}

void EncodeG1Compressed(const G1Affine& p, std::span<uint8_t, kG1CompressedSize> out) {
  if (p.infinity) {
    std::fill(out.begin(), out.end(), uint8_t{0});
    out[0] = 0xc0;
    return;
  }
  p.x.ToBytes(out);
  // An x below the prime leaves the top three bits clear, so the flags can be added with OR
  // without disturbing it.
  out[0] |= 0x80;
  if (IsLexicographicallyLargest(p.y)) out[0] |= 0x20;
}

}  // namespace curves::bls12_381
