/*
 * Implements the curve y^2 = x^3 + 7 over the prime p_. Add and Double work on affine coordinates
 * with big integers, while ScalarMult and ScalarBaseMult hand the work to libsecp256k1, with
 * Marshal and Unmarshal converting points on the way in and out.
 */
#include "tarncore/crypto/secp256k1/curve.h"

#include <secp256k1.h>

#include "support/panic.h"
#include "tarncore/crypto/secp256k1/secp256k1.h"

namespace tarncore::crypto::secp256k1 {

using support::BigInt;

namespace {
BigInt HexInt(std::string_view s) { return *BigInt::FromString(s, 16); }

void WipeBytes(std::span<uint8_t> b) {
  volatile uint8_t* p = b.data();
  for (size_t i = 0; i < b.size(); ++i) p[i] = 0;
}
}  // namespace

BitCurve::BitCurve()
    : p_(HexInt("fffffffffffffffffffffffffffffffffffffffffffffffffffffffefffffc2f")),
      n_(HexInt("fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141")),
      b_(7),
      gx_(HexInt("79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798")),
      gy_(HexInt("483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8")) {}

bool BitCurve::IsOnCurve(const BigInt& x, const BigInt& y) const {
  return (y * y).Mod(p_) == (x * x * x + b_).Mod(p_);
}

Point BitCurve::Double(const Point& a) const {
  // A point with y = 0 is its own negative, so doubling it gives infinity, written {}; infinity
  // itself, held as (0, 0), also ends here.
  if (a.y.Sign() == 0) return {};
  // lambda = 3x^2 / 2y (a = 0 on this curve)
  const BigInt lambda = (BigInt(3) * a.x * a.x * (BigInt(2) * a.y).Exp(p_ - 2, p_)).Mod(p_);
  const BigInt x = (lambda * lambda - BigInt(2) * a.x).Mod(p_);
  const BigInt y = (lambda * (a.x - x) - a.y).Mod(p_);
  return {x, y};
}

Point BitCurve::Add(const Point& a, const Point& b) const {
  const Point inf{};
  if (a == inf) return b;
  if (b == inf) return a;
  // Points sharing x are equal or each other's negatives. Equal ones need the tangent, as the
  // slope below would divide by zero; opposite ones sum to infinity.
  if (a.x == b.x) return a.y == b.y ? Double(a) : inf;
  // As p is prime, d^(p - 2) mod p is the inverse of d. With 7 as the prime, 3^5 = 243 leaves 5,
  // and 3 * 5 = 15 leaves 1.
  const BigInt lambda = ((b.y - a.y) * (b.x - a.x).Mod(p_).Exp(p_ - 2, p_)).Mod(p_);
  const BigInt x = (lambda * lambda - a.x - b.x).Mod(p_);
  const BigInt y = (lambda * (a.x - x) - a.y).Mod(p_);
  return {x, y};
}

std::optional<Point> BitCurve::ScalarMult(const Point& p, std::span<const uint8_t> k) const {
  if (k.size() > 32) support::Panic("can't handle scalars > 256 bits");
  std::array<uint8_t, 32> scalar{};
  // Right-aligned, since the library reads 32 big-endian bytes: the one-byte scalar {3} lands at
  // index 31.
  std::copy(k.begin(), k.end(), scalar.begin() + (32 - k.size()));
  std::array<uint8_t, 65> point = Marshal(p);

  std::optional<Point> out;
  secp256k1_pubkey pub;
  // Parsing refuses points off the curve, (0, 0) among them, and the multiplication refuses a
  // scalar that is zero or not below N; a refusal leaves out empty.
  if (p.x.BitLen() <= 256 && p.y.BitLen() <= 256 && p.x.Sign() >= 0 && p.y.Sign() >= 0 &&
      secp256k1_ec_pubkey_parse(Context(), &pub, point.data(), point.size()) &&
      secp256k1_ec_pubkey_tweak_mul(Context(), &pub, scalar.data())) {
    size_t len = point.size();
    secp256k1_ec_pubkey_serialize(Context(), point.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
    out = Unmarshal(point);
  }
  WipeBytes(scalar);
  WipeBytes(point);
  return out;
}

std::optional<Point> BitCurve::ScalarBaseMult(std::span<const uint8_t> k) const { return ScalarMult({gx_, gy_}, k); }

std::array<uint8_t, 65> BitCurve::Marshal(const Point& p) const {
  std::array<uint8_t, 65> out{};
  out[0] = 0x04;
  p.x.FillBytes(std::span<uint8_t>(out.data() + 1, 32));
  p.y.FillBytes(std::span<uint8_t>(out.data() + 33, 32));
  return out;
}

std::optional<Point> BitCurve::Unmarshal(std::span<const uint8_t> data) const {
  if (data.size() != 65 || data[0] != 0x04) return std::nullopt;
  return Point{BigInt::FromBytes(data.subspan(1, 32)), BigInt::FromBytes(data.subspan(33, 32))};
}

const BitCurve& S256() {
  static const BitCurve curve;
  return curve;
}

}  // namespace tarncore::crypto::secp256k1
