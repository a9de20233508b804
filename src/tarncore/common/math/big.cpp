/*
 * Does 256-bit word arithmetic on big integers and reads numbers written in decimal or hex. The
 * word limits are built once and shared by reference, and the wrapping helpers build on them: U256
 * reduces a value into the unsigned range, S256 reinterprets such a value as signed, and Exp
 * reduces its base before raising it. The two text types parse through ParseBig256 and ParseUint64
 * and store a value only on success, so a failed parse leaves the old one.
 */
#include "tarncore/common/math/big.h"

#include "support/go_format.h"

namespace tarncore::common::math {

using support::BigInt;

const BigInt& Tt255() {
  static const BigInt v = BigInt(1).Lsh(255);
  return v;
}
const BigInt& Tt256() {
  static const BigInt v = BigInt(1).Lsh(256);
  return v;
}
const BigInt& Tt256m1() {
  static const BigInt v = BigInt(1).Lsh(256) - 1;
  return v;
}
const BigInt& Tt63() {
  static const BigInt v = BigInt(1).Lsh(63);
  return v;
}
const BigInt& MaxBig256() { return Tt256m1(); }
const BigInt& MaxBig63() {
  static const BigInt v = BigInt(1).Lsh(63) - 1;
  return v;
}

namespace {
bool HasHexPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }
}  // namespace

std::optional<BigInt> ParseBig256(std::string_view text) {
  if (text.empty()) return BigInt();
  std::optional<BigInt> v;
  if (HasHexPrefix(text)) {
    // Only digits follow "0x": "0x-5" is not a hexadecimal number.
    const std::string_view digits = text.substr(2);
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) return std::nullopt;
    v = BigInt::FromString(digits, 16);
  } else {
    v = BigInt::FromString(text, 10);
  }
  // BitLen measures the magnitude, so negative decimals pass as well, down to -(2^256 - 1).
  if (!v || v->BitLen() > 256) return std::nullopt;
  return v;
}

std::optional<uint64_t> ParseUint64(std::string_view text) {
  if (text.empty()) return 0;
  int base = 10;
  if (HasHexPrefix(text)) {
    text.remove_prefix(2);
    base = 16;
  }
  // Only a bare "0x" gets here empty; a wholly empty text has already been read as 0.
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently. In
    // decimal with v = 1844674407370955161, digit 5 gives a limit equal to v and passes as 2^64 -
    // 1; digit 6 lowers the limit by one and is rejected.
    if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return std::nullopt;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  return v;
}

BigInt BigPow(int64_t a, int64_t b) { return BigInt(a).Exp(BigInt(b)); }

// Returns a reference to one of the arguments, so a result taken from temporaries must be used
// within the same expression.
const BigInt& BigMax(const BigInt& x, const BigInt& y) { return x < y ? y : x; }
const BigInt& BigMin(const BigInt& x, const BigInt& y) { return x <= y ? x : y; }

std::vector<uint8_t> PaddedBigBytes(const BigInt& n, size_t size) {
  // Nine bits with size 1 give 9 / 8 = 1 and return two bytes unpadded; with size 2 they fall
  // through to the padding.
  if (n.BitLen() / 8 >= size) return n.Abs().Bytes();
  std::vector<uint8_t> buf(size);
  ReadBits(n, buf);
  return buf;
}

void ReadBits(const BigInt& n, std::span<uint8_t> buf) {
  const std::vector<uint8_t> mag = n.Abs().Bytes();
  // The magnitude padded to whole 64-bit words: the highest word's leading
  // zero bytes are written too, as a word-wise copy would.
  const size_t word_bytes = (mag.size() + 7) / 8 * 8;
  const size_t pad = word_bytes - mag.size();
  size_t i = buf.size();
  for (size_t k = 0; k < word_bytes && i > 0; ++k) {
    const size_t from_end = k;  // byte k counted from the least significant
    const size_t idx = word_bytes - 1 - from_end;
    buf[--i] = idx < pad ? 0 : mag[idx - pad];
  }
}

BigInt& U256(BigInt& x) {
  if (x.Sign() < 0 || x.BitLen() > 256) x = x.Mod(Tt256());
  return x;
}

BigInt S256(const BigInt& x) {
  if (x < Tt255()) return x;
  return x - Tt256();
}

// U256 modifies its argument, so the base is copied first.
BigInt Exp(const BigInt& base, const BigInt& exponent) {
  BigInt b = base;
  return U256(b).Exp(exponent.Abs(), Tt256());
}

std::string HexOrDecimal256::MarshalText() const { return support::GoFormat("%#x", value); }

support::Error HexOrDecimal256::UnmarshalText(std::string_view text) {
  auto v = ParseBig256(text);
  if (!v) return support::Errorf("invalid hex or decimal integer %q", text);
  value = std::move(*v);
  return {};
}

std::string HexOrDecimal64::MarshalText() const { return support::GoFormat("%#x", value); }

support::Error HexOrDecimal64::UnmarshalText(std::string_view text) {
  auto v = ParseUint64(text);
  if (!v) return support::Errorf("invalid hex or decimal integer %q", text);
  value = *v;
  return {};
}

}  // namespace tarncore::common::math
