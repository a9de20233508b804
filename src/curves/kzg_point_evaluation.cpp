#include "curves/kzg_point_evaluation.h"

#include <openssl/evp.h>

#include <algorithm>

#include "curves/bls12_381_pairing.h"

namespace curves::bls12_381 {
namespace {

constexpr uint8_t kVersionedHashVersionKzg = 0x01;
constexpr uint64_t kFieldElementsPerBlob = 4096;

// [τ]G2, the one point of the trusted setup the check needs: g2_monomial[1]
// of the KZG ceremony's setup that EIP-4844 and the consensus specifications'
// trusted_setup.txt carry (4096 G1 points, 65 G2 points), there in the
// compressed form
//   b5bfd7dd8cdeb128843bc287230af38926187075cbfbefa81009a2ce615ac53d2914e587
//   0cb452d2afaaab24f3499f72185cbfee53492714734429b7b38608e23926c911cceceac9
//   a36851477ba4c60b087041de621000edc98edada20c1def2
// and here decompressed (x = c0 + c1·u, y likewise).
G2Affine TauG2() {
  static constexpr G2Affine tau{
      {Fp::FromHex("185cbfee53492714734429b7b38608e23926c911cceceac9a36851477ba4c60b087041de621000edc98edada20c1def2"),
       Fp::FromHex("15bfd7dd8cdeb128843bc287230af38926187075cbfbefa81009a2ce615ac53d2914e5870cb452d2afaaab24f3499f72")},
      {Fp::FromHex("014353bdb96b626dd7d5ee8599d1fca2131569490e28de18e82451a496a9c9794ce26d105941f383ee689bfbbb832a99"),
       Fp::FromHex("1666c54b0a32529503432fcae0181b4bef79de09fc63671fda5ed1ba9bfa07899495346f3d7ac9cd23048ef30d0a154f")},
      false};
  return tau;
}

struct FixedLines {
  G2Prepared minus_g2{-kG2Generator};
  G2Prepared tau_g2{TauG2()};
};

const FixedLines& Lines() {
  static const FixedLines lines;
  return lines;
}

bool VersionedHashMatches(std::span<const uint8_t, 32> versioned_hash,
                          std::span<const uint8_t, kG1CompressedSize> commitment) {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(commitment.data(), commitment.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size != 32)
    return false;
  digest[0] = kVersionedHashVersionKzg;
  return std::equal(versioned_hash.begin(), versioned_hash.end(), digest);
}

// Whether a 32-byte big-endian integer is below q.
bool BelowOrder(std::span<const uint8_t, 32> b) { return Fr::FromBytes(b).has_value(); }

}  // namespace

Output PointEvaluation(std::span<const uint8_t> input) {
  if (input.size() != kPointEvaluationInputSize) return std::unexpected(Error::kInvalidLength);
  auto versioned_hash = input.subspan<0, 32>();
  auto z = input.subspan<32, 32>();
  auto y = input.subspan<64, 32>();
  auto commitment_bytes = input.subspan<96, kG1CompressedSize>();
  auto proof_bytes = input.subspan<144, kG1CompressedSize>();

  if (!VersionedHashMatches(versioned_hash, commitment_bytes)) return std::unexpected(Error::kVersionedHashMismatch);
  if (!BelowOrder(z) || !BelowOrder(y)) return std::unexpected(Error::kInvalidScalar);
  auto commitment = DecodeG1Compressed(commitment_bytes);
  if (!commitment) return std::unexpected(commitment.error());
  auto proof = DecodeG1Compressed(proof_bytes);
  if (!proof) return std::unexpected(proof.error());

  // The proof π of p(z) = y satisfies e(C - [y]G1, G2) = e(π, [τ - z]G2).
  // Moving [z] across, e(C - [y]G1 + [z]π, -G2)·e(π, [τ]G2) = 1: G1
  // multiplications only, and both G2 points fixed.
  Limbs<4> minus_y{};  // -y mod q (0 for y = 0)
  if (auto yv = Fr::FromBytes(y)) minus_y = (-*yv).ToLimbs();
  const G1Affine points[] = {kG1Generator, *proof};
  const Limbs<4> scalars[] = {minus_y, LimbsFromBytes<4>(z)};
  G1Affine lhs = (MsmInG1(points, scalars) + *commitment).ToAffine();

  const PairingInput pairs[] = {{lhs, &Lines().minus_g2}, {*proof, &Lines().tau_g2}};
  if (!PairingProductIsOne(pairs)) return std::unexpected(Error::kProofCheckFailed);

  std::vector<uint8_t> out(64);
  out[30] = kFieldElementsPerBlob >> 8;
  out[31] = kFieldElementsPerBlob & 0xff;
  LimbsToBytes<4>(FrParams::kModulus, std::span<uint8_t, 32>(out.data() + 32, 32));
  return out;
}

}  // namespace curves::bls12_381
