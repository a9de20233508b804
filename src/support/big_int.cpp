/*
 * Implements BigInt by running GMP's mpz functions on the opaque struct stored in each object.
 * Every constructor initialises that struct before using it and the destructor clears it; moves
 * swap structs, so a moved-from object still holds a valid number. Binary operators and the
 * division and shift methods build a fresh result, while the compound operators work in place.
 * Branches for 64-bit limbs read the limbs directly instead of going through GMP's general
 * conversions.
 */
#include "support/big_int.h"

#include <gmp.h>

#include <bit>
#include <cassert>
#include <cstring>

namespace support {

static_assert(sizeof(__mpz_struct) == 16 && alignof(__mpz_struct) <= alignof(void*),
              "BigInt's storage must match GMP's mpz layout");

// BigInt befriends this struct so that it can reach z_. The casts depend on the layout asserted
// above.
struct BigIntAccess {
  static mpz_ptr Z(BigInt& b) { return reinterpret_cast<mpz_ptr>(&b.z_); }
  static mpz_srcptr Z(const BigInt& b) { return reinterpret_cast<mpz_srcptr>(&b.z_); }
};

namespace {
mpz_ptr Z(BigInt& b) { return BigIntAccess::Z(b); }
mpz_srcptr Z(const BigInt& b) { return BigIntAccess::Z(b); }
}  // namespace

BigInt::BigInt() { mpz_init(Z(*this)); }

BigInt::BigInt(int64_t v) {
  mpz_init(Z(*this));
  if (v >= 0) {
    // mpz_import takes a 64-bit word whatever the width of long, the type that mpz_set_si is
    // limited to.
    mpz_import(Z(*this), 1, 1, sizeof(uint64_t), 0, 0, &v);
  } else {
    // Unsigned negation also covers INT64_MIN, whose magnitude is 2^63.
    const uint64_t mag = 0 - static_cast<uint64_t>(v);
    mpz_import(Z(*this), 1, 1, sizeof(uint64_t), 0, 0, &mag);
    mpz_neg(Z(*this), Z(*this));
  }
}

BigInt BigInt::FromUint64(uint64_t v) {
  BigInt r;
  mpz_import(Z(r), 1, 1, sizeof(uint64_t), 0, 0, &v);
  return r;
}

std::optional<BigInt> BigInt::FromString(std::string_view text, int base) {
  bool neg = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (base == 0) {
    base = 10;
    // A prefix counts only with something after it: 0x1f becomes 1f in base 16, while a bare 0x
    // stays decimal and fails on the x. 012 is decimal 12.
    if (text.size() > 2 && text[0] == '0') {
      const char p = static_cast<char>(text[1] | 0x20);
      if (p == 'x') base = 16;
      else if (p == 'b') base = 2;
      else if (p == 'o') base = 8;
      if (base != 10) text.remove_prefix(2);
    }
  }
  if (text.empty() || base < 2 || base > 36) return std::nullopt;
  // mpz_set_str accepts white space, so each character is checked first. This also rejects a
  // second sign.
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= base) return std::nullopt;
  }
  BigInt r;
  const std::string s(text);
  if (mpz_set_str(Z(r), s.c_str(), base) != 0) return std::nullopt;
  if (neg) mpz_neg(Z(r), Z(r));
  return r;
}

BigInt BigInt::FromBytes(std::span<const uint8_t> be) {
  BigInt r;
  if (!be.empty()) mpz_import(Z(r), be.size(), 1, 1, 0, 0, be.data());
  return r;
}

BigInt::BigInt(const BigInt& o) { mpz_init_set(Z(*this), Z(o)); }
BigInt::BigInt(BigInt&& o) noexcept {
  mpz_init(Z(*this));
  // Leaves o at zero, still fit to be assigned or destroyed.
  mpz_swap(Z(*this), Z(o));
}
BigInt& BigInt::operator=(const BigInt& o) {
  if (this != &o) mpz_set(Z(*this), Z(o));
  return *this;
}
BigInt& BigInt::operator=(BigInt&& o) noexcept {
  // The old value moves into o and is freed when o is destroyed. Moving an object onto itself
  // changes nothing.
  mpz_swap(Z(*this), Z(o));
  return *this;
}
BigInt::~BigInt() { mpz_clear(Z(*this)); }

int BigInt::Sign() const { return mpz_sgn(Z(*this)); }
size_t BigInt::BitLen() const {
  if (Sign() == 0) return 0;
  if constexpr (GMP_NUMB_BITS == 64) {
    // From the top limb, without GMP's general base conversion.
    const size_t limbs = mpz_size(Z(*this));
    // 2^64 has two limbs and a top limb of 1, giving 64 + 1 = 65.
    return 64 * (limbs - 1) + static_cast<size_t>(std::bit_width(mpz_getlimbn(Z(*this), limbs - 1)));
  }
  return mpz_sizeinbase(Z(*this), 2);
}
bool BigInt::Bit(size_t i) const {
  // mpz_tstbit reads a negative number as two's complement, where -1 has every bit set; its
  // magnitude has only bit 0.
  BigInt a = Abs();
  return mpz_tstbit(Z(a), i) != 0;
}
bool BigInt::IsInt64() const {
  if (BitLen() < 64) return true;
  // -2^63 is the one 64-bit-magnitude value that fits.
  return Sign() < 0 && BitLen() == 64 && mpz_scan1(Z(*this), 0) == 63;
}
bool BigInt::IsUint64() const {
  if constexpr (GMP_NUMB_BITS == 64) return Sign() >= 0 && mpz_size(Z(*this)) <= 1;
  return Sign() >= 0 && BitLen() <= 64;
}
uint64_t BigInt::LowUint64() const {
  // The lowest limb holds the lowest 64 bits of the magnitude.
  if constexpr (GMP_NUMB_BITS == 64) return mpz_getlimbn(Z(*this), 0);
  uint64_t words[1] = {0};
  if (Sign() == 0) return 0;
  // Export only the lowest 64 bits of the magnitude.
  BigInt low;
  mpz_tdiv_r_2exp(Z(low), Z(*this), 64);
  mpz_abs(Z(low), Z(low));
  size_t count = 0;
  // mpz_export writes nothing for zero, so the initial 0 in words is then the result.
  mpz_export(words, &count, -1, sizeof(uint64_t), 0, 0, Z(low));
  return words[0];
}
uint64_t BigInt::Uint64() const {
  assert(IsUint64());
  return LowUint64();
}
int64_t BigInt::Int64() const {
  assert(IsInt64());
  const uint64_t mag = LowUint64();
  // For -2^63 the unsigned negation gives 2^63 again, which converts to INT64_MIN.
  return Sign() < 0 ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

std::vector<uint8_t> BigInt::Bytes() const {
  // Rounds up to whole bytes: 256 has 9 bits and takes two bytes, 01 00.
  std::vector<uint8_t> out((BitLen() + 7) / 8);
  if (!out.empty()) {
    size_t count = 0;
    mpz_export(out.data(), &count, 1, 1, 0, 0, Z(*this));
    assert(count == out.size());
  }
  return out;
}

bool BigInt::FillBytes(std::span<uint8_t> out) const {
  const size_t n = (BitLen() + 7) / 8;
  if (n > out.size()) return false;
  std::memset(out.data(), 0, out.size() - n);
  if (n == 0) return true;
  size_t count = 0;
  if constexpr (GMP_NUMB_BITS == 64) {
    if (n <= 32) {
      // The limbs, least significant first, as big-endian words.
      const size_t limbs = mpz_size(Z(*this));
      // A magnitude of at most 32 bytes has at most four limbs, so words cannot overflow.
      uint8_t words[32];
      for (size_t i = 0; i < limbs; ++i) {
        const uint64_t be = __builtin_bswap64(mpz_getlimbn(Z(*this), i));
        std::memcpy(words + 8 * (limbs - 1 - i), &be, 8);
      }
      // Skips the leading zero bytes of the top limb: for 256 the offset is 8 - 2 = 6, and the
      // copy takes 01 00.
      std::memcpy(out.data() + (out.size() - n), words + limbs * 8 - n, n);
      return true;
    }
  }
  if (n <= 32) {
    // Whole big-endian 64-bit words export far faster than single bytes.
    uint8_t words[32];
    mpz_export(words, &count, 1, 8, 1, 0, Z(*this));
    std::memcpy(out.data() + (out.size() - n), words + count * 8 - n, n);
  } else {
    mpz_export(out.data() + (out.size() - n), &count, 1, 1, 0, 0, Z(*this));
  }
  return true;
}

std::string BigInt::Text(int base) const {
  // mpz_sizeinbase leaves out the sign and can be one digit too high. The two extra bytes hold the
  // sign and the terminator, and the string is then cut at the terminator.
  std::string s(mpz_sizeinbase(Z(*this), base) + 2, '\0');
  mpz_get_str(s.data(), base, Z(*this));
  s.resize(std::strlen(s.c_str()));
  return s;
}

BigInt BigInt::operator-() const {
  BigInt r;
  mpz_neg(Z(r), Z(*this));
  return r;
}
BigInt BigInt::Abs() const {
  BigInt r;
  mpz_abs(Z(r), Z(*this));
  return r;
}
BigInt operator+(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_add(Z(r), Z(a), Z(b));
  return r;
}
BigInt operator-(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_sub(Z(r), Z(a), Z(b));
  return r;
}
BigInt operator*(const BigInt& a, const BigInt& b) {
  BigInt r;
  mpz_mul(Z(r), Z(a), Z(b));
  return r;
}
BigInt& BigInt::operator+=(const BigInt& o) {
  // GMP lets the result share a variable with its operands, so x += x works.
  mpz_add(Z(*this), Z(*this), Z(o));
  return *this;
}
BigInt& BigInt::operator-=(const BigInt& o) {
  mpz_sub(Z(*this), Z(*this), Z(o));
  return *this;
}
BigInt& BigInt::operator*=(const BigInt& o) {
  mpz_mul(Z(*this), Z(*this), Z(o));
  return *this;
}

// Rounds toward zero: -7 by 2 gives -3, and Rem gives -1.
BigInt BigInt::Quo(const BigInt& y) const {
  BigInt r;
  mpz_tdiv_q(Z(r), Z(*this), Z(y));
  return r;
}
BigInt BigInt::Rem(const BigInt& y) const {
  BigInt r;
  mpz_tdiv_r(Z(r), Z(*this), Z(y));
  return r;
}
BigInt BigInt::Mod(const BigInt& y) const {
  BigInt r;
  mpz_mod(Z(r), Z(*this), Z(y));  // always in [0, |y|)
  return r;
}
BigInt BigInt::Div(const BigInt& y) const {
  // Taking off the Euclidean remainder leaves an exact multiple of y, which mpz_divexact requires.
  // For -7 by 2, Mod is 1 and -8 / 2 is -4.
  BigInt r = *this - Mod(y);
  mpz_divexact(Z(r), Z(r), Z(y));
  return r;
}
BigInt BigInt::Exp(const BigInt& y, const BigInt& m) const {
  BigInt r;
  // mpz_powm cannot take a zero modulus, so that case computes the full power, with an exponent
  // that must fit 64 bits.
  if (m.Sign() == 0) {
    assert(y.IsUint64());
    mpz_pow_ui(Z(r), Z(*this), y.Uint64());
  } else {
    mpz_powm(Z(r), Z(*this), Z(y), Z(m));
  }
  return r;
}
BigInt BigInt::Lsh(size_t n) const {
  BigInt r;
  mpz_mul_2exp(Z(r), Z(*this), n);
  return r;
}
BigInt BigInt::Rsh(size_t n) const {
  BigInt r;
  // Floor division makes -5 shifted by 1 equal -3, not -2.
  mpz_fdiv_q_2exp(Z(r), Z(*this), n);
  return r;
}
int BigInt::Cmp(const BigInt& o) const {
  // mpz_cmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
  const int c = mpz_cmp(Z(*this), Z(o));
  return (c > 0) - (c < 0);
}

}  // namespace support
