// The BLS12-381 contracts (EIP-2537) and EIP-4844's point evaluation on
// typical inputs at their prices: the gas/s counter is the rate the EVM could
// charge for them (goal: 60M/s), beside the field products under them.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "curves/bls12_381_pairing.h"
#include "curves/bls12_381_precompiles.h"
#include "curves/kzg_point_evaluation.h"

namespace {

using namespace curves::bls12_381;

// Steps a 64-bit xorshift generator once per byte and keeps bits 32 to 39 of its state, so a seed
// yields the same scalar on every run. The state must not start at zero, where xorshift would
// stay; the + 1 prevents that for seed 0.
std::array<uint8_t, 32> Scalar(uint64_t seed) {
  std::array<uint8_t, 32> s{};
  uint64_t x = seed * 0x9e3779b97f4a7c15 + 1;
  for (auto& b : s) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    b = uint8_t(x >> 32);
  }
  s[0] &= 0x3f;  // below q, as a hashed scalar would be
  return s;
}

// Grows the vector first and takes data() afterwards, since resize may move the buffer; the span
// then covers just the new tail.
void Append(std::vector<uint8_t>& v, const G1Affine& p) {
  v.resize(v.size() + kG1Size);
  EncodeG1(p, std::span<uint8_t, kG1Size>(v.data() + v.size() - kG1Size, kG1Size));
}
void Append(std::vector<uint8_t>& v, const G2Affine& p) {
  v.resize(v.size() + kG2Size);
  EncodeG2(p, std::span<uint8_t, kG2Size>(v.data() + v.size() - kG2Size, kG2Size));
}
curves::Limbs<4> Limbs(const std::array<uint8_t, 32>& s) { return curves::LimbsFromBytes<4>(std::span<const uint8_t, 32>(s)); }
G1Affine G1Point(uint64_t seed) { return Multiply(kG1Generator, Limbs(Scalar(seed))).ToAffine(); }
G2Affine G2Point(uint64_t seed) { return Multiply(kG2Generator, Limbs(Scalar(seed))).ToAffine(); }

// Times fn on one fixed input. The rate counter multiplies gas by the iterations and divides by
// the elapsed time: 375 gas at 5 microseconds a call shows as 75M/s. The output is not examined,
// so callers must pass well-formed input for the full work to be measured.
void Run(benchmark::State& state, Output (*fn)(std::span<const uint8_t>), const std::vector<uint8_t>& input,
         uint64_t gas) {
  for (auto _ : state) {
    auto out = fn(input);
    benchmark::DoNotOptimize(out);
  }
  state.counters["gas/s"] = benchmark::Counter(double(gas), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_G1Add(benchmark::State& state) {
  std::vector<uint8_t> in;
  // Two different points, so the addition takes the general case and not the doubling one.
  Append(in, G1Point(1)), Append(in, G1Point(2));
  Run(state, G1Add, in, 375);
}
BENCHMARK(BM_G1Add);

void BM_G2Add(benchmark::State& state) {
  std::vector<uint8_t> in;
  Append(in, G2Point(1)), Append(in, G2Point(2));
  Run(state, G2Add, in, 600);
}
BENCHMARK(BM_G2Add);

// The multi-scalar discount in thousandths, for the sizes registered below. Another k falls
// through to 1000, no discount, so a new Arg needs its own case here for its gas to be right.
uint64_t Discount(bool g2, size_t k) {
  switch (k) {
    case 1: return 1000;
    case 8: return g2 ? 796 : 728;
    case 64: return g2 ? 582 : 576;
    case 128: return g2 ? 524 : 519;
  }
  return 1000;
}

void BM_G1Msm(benchmark::State& state) {
  size_t k = size_t(state.range(0));
  std::vector<uint8_t> in;
  for (size_t i = 0; i < k; ++i) {
    Append(in, G1Point(i + 1));
    // Scalar seeds start at 1000, clear of the point seeds, which reach 128 at most.
    auto s = Scalar(1000 + i);
    s[0] = 0xff;  // full 256 bits, the worst case
    in.insert(in.end(), s.begin(), s.end());
  }
  // Multiplies before dividing, so the integer division drops nothing early: k = 8 gives 8 * 12000
  // * 728 / 1000 = 69888 gas.
  Run(state, G1Msm, in, k * 12000 * Discount(false, k) / 1000);
}
BENCHMARK(BM_G1Msm)->Arg(1)->Arg(8)->Arg(64)->Arg(128);

void BM_G2Msm(benchmark::State& state) {
  size_t k = size_t(state.range(0));
  std::vector<uint8_t> in;
  for (size_t i = 0; i < k; ++i) {
    Append(in, G2Point(i + 1));
    auto s = Scalar(1000 + i);
    // Lifts the scalar above the group order, as in the G1 case; the contract accepts scalars that
    // are not reduced.
    s[0] = 0xff;
    in.insert(in.end(), s.begin(), s.end());
  }
  // For k = 8 this is 8 * 22500 * 796 / 1000 = 143280 gas.
  Run(state, G2Msm, in, k * 22500 * Discount(true, k) / 1000);
}
BENCHMARK(BM_G2Msm)->Arg(1)->Arg(8)->Arg(64)->Arg(128);

void BM_PairingCheck(benchmark::State& state) {
  size_t k = size_t(state.range(0));
  std::vector<uint8_t> in;
  // The contract reads its input as G1, G2, G1, G2 and so on; the comma operator fixes that order.
  // G2 seeds start at 100, apart from the G1 seeds.
  for (size_t i = 0; i < k; ++i) Append(in, G1Point(i + 1)), Append(in, G2Point(i + 100));
  // A fixed part plus a price per pair: two pairs cost 32600 * 2 + 37700 = 102900 gas.
  Run(state, PairingCheck, in, 32600 * k + 37700);
}
BENCHMARK(BM_PairingCheck)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

void BM_MapFpToG1(benchmark::State& state) {
  std::vector<uint8_t> in(64);
  auto s = Scalar(7);
  // A field element is 64 big-endian bytes whose first 16 must be zero. Filling just the last 32
  // meets that and keeps the value far below the 381-bit modulus.
  std::copy(s.begin(), s.end(), in.begin() + 32);
  Run(state, MapFpToG1, in, 5500);
}
BENCHMARK(BM_MapFpToG1);

void BM_MapFp2ToG2(benchmark::State& state) {
  std::vector<uint8_t> in(128);
  auto s = Scalar(7), t = Scalar(8);
  // The two coefficients take 64 bytes each, so their low halves begin at 32 and 96.
  std::copy(s.begin(), s.end(), in.begin() + 32);
  std::copy(t.begin(), t.end(), in.begin() + 96);
  Run(state, MapFp2ToG2, in, 23800);
}
BENCHMARK(BM_MapFp2ToG2);

// A well-formed input whose proof does not verify: the same work as a valid
// one (the check runs to its end either way).
void BM_PointEvaluation(benchmark::State& state) {
  std::vector<uint8_t> in(kPointEvaluationInputSize);
  auto z = Scalar(3), y = Scalar(4);
  // Bytes 0-31 hold the versioned hash, 32-63 z, 64-95 y, 96-143 the commitment and 144-191 the
  // proof. Both z and y must be below the group order, which Scalar's mask on the first byte
  // ensures.
  std::copy(z.begin(), z.end(), in.begin() + 32);
  std::copy(y.begin(), y.end(), in.begin() + 64);
  EncodeG1Compressed(G1Point(5), std::span<uint8_t, kG1CompressedSize>(in.data() + 96, kG1CompressedSize));
  EncodeG1Compressed(G1Point(6), std::span<uint8_t, kG1CompressedSize>(in.data() + 144, kG1CompressedSize));
  unsigned size = 0;
  // The versioned hash is the SHA-256 of the commitment with its first byte replaced by the
  // version, 0x01. It has to match, or the contract would reject the input before reaching the
  // pairing work. The commitment must therefore be encoded before this step.
  EVP_Digest(in.data() + 96, kG1CompressedSize, in.data(), &size, EVP_sha256(), nullptr);
  in[0] = 0x01;
  Run(state, PointEvaluation, in, 50000);
}
BENCHMARK(BM_PointEvaluation);

// The two halves of a pairing check of two pairs whose G2 lines are prepared
// (the point evaluation's case).
void BM_MillerLoop2(benchmark::State& state) {
  // Prepared outside the loop, so that work is not timed. The pairs hold pointers to q1 and q2,
  // which must outlive them.
  G2Prepared q1(G2Point(1)), q2(G2Point(2));
  const PairingInput pairs[] = {{G1Point(3), &q1}, {G1Point(4), &q2}};
  for (auto _ : state) benchmark::DoNotOptimize(MillerLoop(pairs));
}
BENCHMARK(BM_MillerLoop2);

void BM_FinalExponentiation(benchmark::State& state) {
  G2Prepared q(G2Point(1));
  const PairingInput pairs[] = {{G1Point(3), &q}};
  // Computed once, so the timed part starts from a genuine Miller loop value.
  Fp12 f = MillerLoop(pairs);
  for (auto _ : state) benchmark::DoNotOptimize(FinalExponentiation(f));
}
BENCHMARK(BM_FinalExponentiation);

void BM_G1SubgroupCheck(benchmark::State& state) {
  // A multiple of the generator lies in the subgroup, so this times the accepting path.
  G1Affine p = G1Point(5);
  for (auto _ : state) benchmark::DoNotOptimize(IsInG1(p));
}
BENCHMARK(BM_G1SubgroupCheck);

void BM_G2SubgroupCheck(benchmark::State& state) {
  G2Affine p = G2Point(5);
  for (auto _ : state) benchmark::DoNotOptimize(IsInG2(p));
}
BENCHMARK(BM_G2SubgroupCheck);

void BM_FpMul(benchmark::State& state) {
  // Inverses turn small integers into field elements of full width. Feeding the product back into
  // a makes each multiplication wait for the one before, so this measures latency, not throughput.
  Fp a = Fp::FromUint(12345).Inverse(), b = Fp::FromUint(777).Inverse();
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_FpMul);

void BM_Fp2Mul(benchmark::State& state) {
  Fp2 a{Fp::FromUint(12345).Inverse(), Fp::FromUint(3).Inverse()};
  Fp2 b{Fp::FromUint(777).Inverse(), Fp::FromUint(5).Inverse()};
  // Dependent products again, as in BM_FpMul.
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Fp2Mul);

}  // namespace

BENCHMARK_MAIN();
