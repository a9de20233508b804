// 0x100 P256VERIFY (EIP-7951): an ECDSA signature check on the NIST P-256
// curve, through OpenSSL's curve arithmetic so that every step is the EIP's.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "support/panic.h"
#include "tarncore/core/vm/contracts.h"

namespace tarncore::core::vm {
namespace {

constexpr size_t kInputLength = 160;  // hash, r, s, qx, qy

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_free(p); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;

// The curve, read-only after it is built and so shared by every thread.
const EC_GROUP& Curve() {
  static const EC_GROUP* const group = [] {
    EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (g == nullptr) support::Panic("P-256 unavailable in this OpenSSL");
    return g;
  }();
  return *group;
}

Bn Number(const uint8_t* be32) {
  Bn b(BN_bin2bn(be32, 32, nullptr));
  if (!b) support::Panic("out of memory");
  return b;
}

// True when the 160 bytes hold a valid signature of the hash by the key.
bool Verify(const uint8_t* in) {
  const EC_GROUP* curve = &Curve();
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn h = Number(in), r = Number(in + 32), s = Number(in + 64), qx = Number(in + 96), qy = Number(in + 128);
  Bn p(BN_new()), u1(BN_new()), u2(BN_new()), x(BN_new());
  Point q(EC_POINT_new(curve)), rp(EC_POINT_new(curve));
  if (!ctx || !p || !u1 || !u2 || !x || !q || !rp) support::Panic("out of memory");
  const BIGNUM* n = EC_GROUP_get0_order(curve);
  if (EC_GROUP_get_curve(curve, p.get(), nullptr, nullptr, ctx.get()) != 1) support::Panic("P-256 parameters");

  if (BN_is_zero(r.get()) || BN_cmp(r.get(), n) >= 0 || BN_is_zero(s.get()) || BN_cmp(s.get(), n) >= 0)
    return false;
  if (BN_cmp(qx.get(), p.get()) >= 0 || BN_cmp(qy.get(), p.get()) >= 0) return false;
  // Refuses a point off the curve, (0, 0) among them: b is not zero.
  if (EC_POINT_set_affine_coordinates(curve, q.get(), qx.get(), qy.get(), ctx.get()) != 1 ||
      EC_POINT_is_on_curve(curve, q.get(), ctx.get()) != 1)
    return false;

  // R' = (h / s) G + (r / s) Q; valid when R' is finite and its x is r mod n.
  Bn s_inv(BN_mod_inverse(nullptr, s.get(), n, ctx.get()));
  if (!s_inv || BN_mod_mul(u1.get(), h.get(), s_inv.get(), n, ctx.get()) != 1 ||
      BN_mod_mul(u2.get(), r.get(), s_inv.get(), n, ctx.get()) != 1 ||
      EC_POINT_mul(curve, rp.get(), u1.get(), q.get(), u2.get(), ctx.get()) != 1)
    support::Panic("P-256 arithmetic failed");
  if (EC_POINT_is_at_infinity(curve, rp.get()) == 1) return false;
  if (EC_POINT_get_affine_coordinates(curve, rp.get(), x.get(), nullptr, ctx.get()) != 1 ||
      BN_nnmod(x.get(), x.get(), n, ctx.get()) != 1)
    support::Panic("P-256 arithmetic failed");
  return BN_cmp(x.get(), r.get()) == 0;
}

uint64_t Gas(std::span<const uint8_t>) { return 6900; }

// Never fails: a bad input or a wrong signature answers with no bytes.
support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) {
  if (input.size() != kInputLength || !Verify(input.data())) return std::vector<uint8_t>{};
  std::vector<uint8_t> out(32, 0);
  out[31] = 1;
  return out;
}

}  // namespace

const PrecompiledContract kP256Verify{"P256VERIFY", Gas, Run};

}  // namespace tarncore::core::vm
