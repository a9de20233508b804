/*
 * Raises big-endian byte strings to a power modulo a third with GMP: each input is imported into a
 * self-freeing integer, and the result is exported right-aligned into a buffer that was zeroed
 * first, so the padding needs no separate step.
 */
#include "tarncore/core/vm/modexp.h"

#include <gmp.h>

#include <algorithm>

namespace tarncore::core::vm {
namespace {

// An mpz_t that frees itself.
class Mpz {
 public:
  Mpz() { mpz_init(z_); }
  // Delegating to the default constructor runs mpz_init before the import, which needs an
  // initialised target. An empty span skips the import and leaves the value 0.
  explicit Mpz(std::span<const uint8_t> be) : Mpz() {
    if (!be.empty()) mpz_import(z_, be.size(), 1, 1, 0, 0, be.data());
  }
  // An mpz_t holds a pointer to its digits, so a member-wise copy would make two destructors clear
  // the same memory.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  ~Mpz() { mpz_clear(z_); }
  mpz_ptr get() { return z_; }

 private:
  mpz_t z_;
};

}  // namespace

void ModExp(std::span<const uint8_t> base, std::span<const uint8_t> exp, std::span<const uint8_t> mod,
            std::span<uint8_t> out) {
  std::fill(out.begin(), out.end(), 0);
  Mpz m(mod);
  // mpz_powm divides by the modulus, so zero has to leave here, with out already all zeros. An
  // empty mod span also counts as zero.
  if (mpz_sgn(m.get()) == 0) return;
  Mpz b(base), e(exp), r;
  mpz_powm(r.get(), b.get(), e.get(), m.get());
  // Bytes needed for the result, rounded up from its bit length: 256 has 9 bits, so n = (9 + 7) /
  // 8 = 2, and with a 4-byte out the export starts at offset 2, giving 00 00 01 00. The result is
  // below the modulus, so an out that holds the modulus has room for n bytes.
  const size_t n = (mpz_sizeinbase(r.get(), 2) + 7) / 8;
  // mpz_sizeinbase reports 1 for zero, so n alone cannot tell zero from a one-byte result. A zero
  // result is left to the earlier fill.
  if (mpz_sgn(r.get()) != 0) mpz_export(out.data() + out.size() - n, nullptr, 1, 1, 0, 0, r.get());
}

}  // namespace tarncore::core::vm
