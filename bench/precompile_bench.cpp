// The precompiled contracts at their prices: each case prices its input with
// the contract's gas function and runs it, and reports Mgas/s, the rate at
// which a block spending all its gas on that call would execute. ECRECOVER
// is the yardstick the prices were set against.
//
// Add a case to Cases(): a name, the contract, the input, and the other
// prices of the same computation (a repriced contract) to report beside it.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "curves/bls12_381_codec.h"
#include "curves/bls12_381_curve.h"
#include "curves/bls12_381_precompiles.h"
#include "curves/kzg_point_evaluation.h"
#include "support/hex.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/crypto/crypto.h"

namespace {

using namespace tarncore::core::vm;

struct Case {
  std::string name;
  const PrecompiledContract* contract;
  std::vector<uint8_t> input;
  // Further prices of the same run, each reported as its own counter.
  std::vector<std::pair<std::string, const PrecompiledContract*>> repriced = {};
};

// Deterministic filler bytes.
std::vector<uint8_t> Bytes(size_t n, uint64_t seed) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9e3779b97f4a7c15 + 1;
  for (auto& b : out) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = static_cast<uint8_t>(x >> 32);
  }
  return out;
}

std::vector<uint8_t> Hex(std::string_view h) { return support::HexDecode(h).value(); }

void AppendWord(std::vector<uint8_t>& v, uint64_t n) {
  for (int i = 0; i < 24; ++i) v.push_back(0);
  for (int i = 7; i >= 0; --i) v.push_back(static_cast<uint8_t>(n >> (8 * i)));
}

// base^exp mod m with a modulus of mod_bytes (odd unless asked), a base
// just below it.
std::vector<uint8_t> ModexpInput(size_t mod_bytes, const std::vector<uint8_t>& exp, uint64_t seed, bool even = false) {
  std::vector<uint8_t> mod = Bytes(mod_bytes, seed), base = Bytes(mod_bytes, seed + 1);
  mod[0] |= 0x80;
  if (even) {
    mod.back() &= 0xfe;
  } else {
    mod.back() |= 1;
  }
  base[0] &= 0x7f;
  std::vector<uint8_t> in;
  AppendWord(in, base.size());
  AppendWord(in, exp.size());
  AppendWord(in, mod.size());
  in.insert(in.end(), base.begin(), base.end());
  in.insert(in.end(), exp.begin(), exp.end());
  in.insert(in.end(), mod.begin(), mod.end());
  return in;
}

std::vector<uint8_t> EcrecoverInput() {
  namespace crypto = tarncore::crypto;
  const auto key = *crypto::ToECDSA(crypto::Keccak256(support::AsBytes("bench")));
  const auto hash = crypto::Keccak256(support::AsBytes("message"));
  const auto sig = *crypto::Sign(hash, key);
  std::vector<uint8_t> in(hash.begin(), hash.end());
  AppendWord(in, 27 + sig[64]);
  in.insert(in.end(), sig.begin(), sig.begin() + 64);
  return in;
}

std::vector<uint8_t> Blake2FInput(uint32_t rounds) {
  std::vector<uint8_t> in = Bytes(213, rounds);
  in[0] = static_cast<uint8_t>(rounds >> 24), in[1] = static_cast<uint8_t>(rounds >> 16);
  in[2] = static_cast<uint8_t>(rounds >> 8), in[3] = static_cast<uint8_t>(rounds);
  in[212] = 1;
  return in;
}

// bn254's generators (EIP-197) and -G1.
constexpr std::string_view kBn254G1 =
    "0000000000000000000000000000000000000000000000000000000000000001"
    "0000000000000000000000000000000000000000000000000000000000000002";
constexpr std::string_view kBn254NegG1 =
    "0000000000000000000000000000000000000000000000000000000000000001"
    "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd45";
constexpr std::string_view kBn254TwoG1 =
    "030644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd3"
    "15ed738c0e0a7c92e7845f96b2ae9c0a68a6a449e3538fc7ff3ebf7a5a18a2c4";
constexpr std::string_view kBn254G2 =
    "198e9393920d483a7260bfb731fb5d25f1aa493335a9e71297e485b7aef312c2"
    "1800deef121f1e76426a00665e5c4479674322d4f75edadd46debd5cd992f6ed"
    "090689d0585ff075ec9e99ad690c3395bc4b313370b38ef355acdadcd122975b"
    "12c85ea5db8c6deb4aab71808dcb408fe3d1e7690c43d37b4ce6cc0166fa7daa";

// k pairs whose product is 1 for even k: (G1, G2), (-G1, G2), ...
std::vector<uint8_t> Bn254PairingInput(int k) {
  std::string hex;
  for (int i = 0; i < k; ++i) hex += std::string(i % 2 == 0 ? kBn254G1 : kBn254NegG1) + std::string(kBn254G2);
  return Hex(hex);
}

namespace bls = curves::bls12_381;

// A multiple of a BLS12-381 generator by a 255-bit scalar of the seed.
template <class Affine, class Jacobian>
Affine BlsPoint(const Jacobian& generator, uint64_t seed) {
  std::vector<uint8_t> s = Bytes(32, seed);
  s[0] &= 0x3f;
  return curves::Multiply(generator, curves::LimbsFromBytes<4>(std::span<const uint8_t, 32>(s.data(), 32))).ToAffine();
}
void Append(std::vector<uint8_t>& v, const bls::G1Affine& p) {
  v.resize(v.size() + bls::kG1Size);
  bls::EncodeG1(p, std::span<uint8_t, bls::kG1Size>(v.data() + v.size() - bls::kG1Size, bls::kG1Size));
}
void Append(std::vector<uint8_t>& v, const bls::G2Affine& p) {
  v.resize(v.size() + bls::kG2Size);
  bls::EncodeG2(p, std::span<uint8_t, bls::kG2Size>(v.data() + v.size() - bls::kG2Size, bls::kG2Size));
}
bls::G1Affine G1(uint64_t seed) { return BlsPoint<bls::G1Affine>(bls::kG1Generator, seed); }
bls::G2Affine G2(uint64_t seed) { return BlsPoint<bls::G2Affine>(bls::kG2Generator, seed); }

// k (point, full 256-bit scalar) pairs, the MSMs' worst case.
template <class Point>
std::vector<uint8_t> MsmInput(size_t k, Point (*point)(uint64_t)) {
  std::vector<uint8_t> in;
  for (size_t i = 0; i < k; ++i) {
    Append(in, point(i + 1));
    std::vector<uint8_t> s = Bytes(32, 1000 + i);
    s[0] = 0xff;
    in.insert(in.end(), s.begin(), s.end());
  }
  return in;
}

// A well-formed point evaluation whose proof does not verify: the same work
// as a valid one, the check runs to its end either way. It fails, so it is
// run through Fails below.
std::vector<uint8_t> PointEvaluationInput() {
  std::vector<uint8_t> in(bls::kPointEvaluationInputSize);
  for (size_t at : {32, 64}) {
    std::vector<uint8_t> s = Bytes(32, at);
    s[0] &= 0x3f;
    std::copy(s.begin(), s.end(), in.begin() + static_cast<ptrdiff_t>(at));
  }
  bls::EncodeG1Compressed(G1(5), std::span<uint8_t, bls::kG1CompressedSize>(in.data() + 96, bls::kG1CompressedSize));
  bls::EncodeG1Compressed(G1(6), std::span<uint8_t, bls::kG1CompressedSize>(in.data() + 144, bls::kG1CompressedSize));
  unsigned size = 0;
  EVP_Digest(in.data() + 96, bls::kG1CompressedSize, in.data(), &size, EVP_sha256(), nullptr);
  in[0] = 0x01;
  return in;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"ECRECOVER", &kEcrecover, EcrecoverInput()});
  cases.push_back({"SHA256/1KiB", &kSha256, Bytes(1024, 1)});
  cases.push_back({"RIPEMD160/1KiB", &kRipemd160, Bytes(1024, 2)});
  cases.push_back({"IDENTITY/1KiB", &kIdentity, Bytes(1024, 3)});

  // MODEXP at each modulus size: RSA verification (e = 65537) and an
  // exponent as long as the modulus; then small moduli, where the
  // per-multiplication price is lowest.
  const std::vector<std::pair<std::string, const PrecompiledContract*>> modexp_prices = {
      {"Byzantium", &kModexpByzantium}, {"Osaka", &kModexpOsaka}};
  for (size_t bits : {256, 1024, 2048, 4096}) {
    const std::string size = std::to_string(bits) + "-bit";
    cases.push_back({"MODEXP/" + size + "/e=65537", &kModexpBerlin, ModexpInput(bits / 8, {1, 0, 1}, bits),
                     modexp_prices});
    cases.push_back({"MODEXP/" + size + "/e=full", &kModexpBerlin,
                     ModexpInput(bits / 8, Bytes(bits / 8, bits + 7), bits), modexp_prices});
  }
  for (size_t bytes : {1, 8, 16, 32}) {
    cases.push_back({"MODEXP/" + std::to_string(bytes * 8) + "-bit/e=1024-bit", &kModexpBerlin,
                     ModexpInput(bytes, Bytes(128, bytes), bytes), modexp_prices});
  }
  // Even moduli take another path through GMP.
  cases.push_back({"MODEXP/64-bit-even/e=1024-bit", &kModexpBerlin, ModexpInput(8, Bytes(128, 9), 9, true),
                   modexp_prices});
  cases.push_back({"MODEXP/2048-bit-even/e=full", &kModexpBerlin, ModexpInput(256, Bytes(256, 10), 10, true),
                   modexp_prices});

  cases.push_back({"ECADD", &kBn254AddIstanbul, Hex(std::string(kBn254G1) + std::string(kBn254TwoG1)),
                   {{"Byzantium", &kBn254AddByzantium}}});
  std::vector<uint8_t> mul = Hex(kBn254TwoG1);
  const std::vector<uint8_t> scalar = Bytes(32, 42);
  mul.insert(mul.end(), scalar.begin(), scalar.end());
  cases.push_back({"ECMUL", &kBn254MulIstanbul, mul, {{"Byzantium", &kBn254MulByzantium}}});
  for (int k : {1, 2, 4, 8})
    cases.push_back({"ECPAIRING/" + std::to_string(k) + "-pairs", &kBn254PairingIstanbul, Bn254PairingInput(k),
                     {{"Byzantium", &kBn254PairingByzantium}}});

  for (uint32_t rounds : {1u, 12u, 1000u})
    cases.push_back({"BLAKE2F/" + std::to_string(rounds) + "-rounds", &kBlake2F, Blake2FInput(rounds)});

  std::vector<uint8_t> g1_add, g2_add, pairing[9];
  Append(g1_add, G1(1)), Append(g1_add, G1(2));
  Append(g2_add, G2(1)), Append(g2_add, G2(2));
  cases.push_back({"BLS12_G1ADD", &kBls12G1Add, g1_add});
  cases.push_back({"BLS12_G2ADD", &kBls12G2Add, g2_add});
  for (size_t k : {1, 8, 64, 128}) {
    cases.push_back({"BLS12_G1MSM/" + std::to_string(k) + "-points", &kBls12G1Msm, MsmInput(k, G1)});
    cases.push_back({"BLS12_G2MSM/" + std::to_string(k) + "-points", &kBls12G2Msm, MsmInput(k, G2)});
  }
  for (int k : {1, 2, 4, 8}) {
    for (int i = 0; i < k; ++i) Append(pairing[k], G1(i + 1)), Append(pairing[k], G2(i + 100));
    cases.push_back({"BLS12_PAIRING_CHECK/" + std::to_string(k) + "-pairs", &kBls12PairingCheck, pairing[k]});
  }
  // Field elements: 16 zero bytes and 48 bytes below p (whose top byte is 0x1a).
  std::vector<uint8_t> fp(64, 0), fp2(128, 0);
  for (size_t at : {16, 80}) {
    std::vector<uint8_t> s = Bytes(48, at);
    s[0] &= 0x0f;
    std::copy(s.begin(), s.end(), fp2.begin() + static_cast<ptrdiff_t>(at));
    if (at == 16) std::copy(s.begin(), s.end(), fp.begin() + 16);
  }
  cases.push_back({"BLS12_MAP_FP_TO_G1", &kBls12MapFpToG1, fp});
  cases.push_back({"BLS12_MAP_FP2_TO_G2", &kBls12MapFp2ToG2, fp2});
  cases.push_back({"KZG_POINT_EVALUATION", &kPointEvaluation, PointEvaluationInput()});

  // EIP-7951's first vector: a valid signature.
  cases.push_back({"P256VERIFY", &kP256Verify,
                   Hex("bb5a52f42f9c9261ed4361f59422a1e30036e7c32b270c8807a419feca6050232ba3a8be6b94d5ec80a6d9d1190a4"
                       "36effe50d85a1eee859b8cc6af9bd5c2e184cd60b855d442f5b3c7b11eb6c4e0ae7525fe710fab9aa7c77a67f79e6"
                       "fadd762927b10512bae3eddcfe467828128bad2903269919f7086069c8c4df6c732838c7787964eaac00e5921fb14"
                       "98a60f4606766b3d9685001558d1a974e7341513e")});
  return cases;
}

void Run(benchmark::State& state, const Case& c) {
  const uint64_t gas = c.contract->RequiredGas(c.input);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.contract->RequiredGas(c.input));
    auto out = c.contract->Run(c.input);
    benchmark::DoNotOptimize(out);
  }
  if (!c.contract->Run(c.input) && c.contract != &kPointEvaluation)
    state.SkipWithError("the contract failed on its benchmark input");
  const double runs = static_cast<double>(state.iterations());
  state.counters["gas"] = static_cast<double>(gas);
  state.counters["Mgas/s"] = benchmark::Counter(runs * static_cast<double>(gas) / 1e6, benchmark::Counter::kIsRate);
  for (const auto& [price, contract] : c.repriced) {
    const double g = static_cast<double>(contract->RequiredGas(c.input));
    state.counters["Mgas/s@" + price] = benchmark::Counter(runs * g / 1e6, benchmark::Counter::kIsRate);
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const std::vector<Case> cases = Cases();
  for (const Case& c : cases) benchmark::RegisterBenchmark(c.name.c_str(), Run, c);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
