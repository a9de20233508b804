// The arithmetic under the bn254 contracts, piece by piece: where a
// contract's time goes (precompile_bench measures the contracts themselves
// at their prices).
#include <benchmark/benchmark.h>

#include <array>
#include <random>

#include "curves/bn254_curve.h"
#include "curves/bn254_pairing.h"

namespace {

using namespace curves::bn254;

// Squares and adds five times to get a repeatable value from a small seed: seed 1 passes through
// 1, 2, 6, 39, 1525 and ends at 2325630.
Fp Sample(uint64_t seed) {
  Fp x = Fp::FromUint(seed);
  for (int i = 0; i < 5; ++i) x = x.Square() + Fp::FromUint(seed + i);
  return x;
}

// Twelve different coefficients, so no part of the element is zero or repeated.
Fp12 SampleFp12() {
  return {{{Sample(1), Sample(2)}, {Sample(3), Sample(4)}, {Sample(5), Sample(6)}},
          {{Sample(7), Sample(8)}, {Sample(9), Sample(10)}, {Sample(11), Sample(12)}}};
}

// Shifting the top limb right by 3 keeps the scalar below 2^253, and so below the group order.
// Braces evaluate from left to right, which fixes the order of the draws.
curves::Limbs<4> RandomScalar(std::mt19937_64& rng) { return {rng(), rng(), rng(), rng() >> 3}; }

void BM_Bn254FpMul(benchmark::State& state) {
  Fp a = Sample(1), b = Sample(2);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254FpMul);

void BM_Bn254FpInverse(benchmark::State& state) {
  Fp a = Sample(3);
  for (auto _ : state) {
    // Without the added one, a would just swap between a value and its inverse.
    a = a.Inverse() + Fp::One();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254FpInverse);

void BM_Bn254Fp12Mul(benchmark::State& state) {
  Fp12 a = SampleFp12(), b = a.Square();
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254Fp12Mul);

void BM_Bn254G1Multiply(benchmark::State& state) {
  std::mt19937_64 rng(1);
  G1Affine p = Multiply(kG1Generator, RandomScalar(rng)).ToAffine();
  // Four full limbs, so unlike RandomScalar this may exceed the group order, as a contract's
  // scalar may.
  curves::Limbs<4> k{rng(), rng(), rng(), rng()};
  for (auto _ : state) benchmark::DoNotOptimize(Multiply(p, k));
}
BENCHMARK(BM_Bn254G1Multiply);

void BM_Bn254G1MultiplyEndomorphism(benchmark::State& state) {
  // The same seed and draws as BM_Bn254G1Multiply, so both time the same point and scalar and
  // compare directly.
  std::mt19937_64 rng(1);
  G1Affine p = Multiply(kG1Generator, RandomScalar(rng)).ToAffine();
  curves::Limbs<4> k{rng(), rng(), rng(), rng()};
  for (auto _ : state) benchmark::DoNotOptimize(MultiplyG1(p, k));
}
BENCHMARK(BM_Bn254G1MultiplyEndomorphism);

void BM_Bn254G2SubgroupCheck(benchmark::State& state) {
  std::mt19937_64 rng(2);
  // A multiple of the generator, so the check succeeds.
  G2Affine q = Multiply(kG2Generator, RandomScalar(rng)).ToAffine();
  for (auto _ : state) benchmark::DoNotOptimize(IsInG2(q));
}
BENCHMARK(BM_Bn254G2SubgroupCheck);

void BM_Bn254MillerLoop(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::array<G1Affine, 8> ps;
  std::array<G2Affine, 8> qs;
  for (size_t i = 0; i < ps.size(); ++i) {
    ps[i] = Multiply(kG1Generator, RandomScalar(rng)).ToAffine();
    qs[i] = Multiply(kG2Generator, RandomScalar(rng)).ToAffine();
  }
  const size_t k = size_t(state.range(0));
  // Eight pairs are built whatever the argument, and the first k are used; k must not exceed 8.
  // Setting 8 against 1 shows what an added pair costs.
  for (auto _ : state) benchmark::DoNotOptimize(MillerLoop(std::span(ps).first(k), std::span(qs).first(k)));
}
BENCHMARK(BM_Bn254MillerLoop)->Arg(1)->Arg(8);

void BM_Bn254FinalExponentiation(benchmark::State& state) {
  // An arbitrary nonzero element stands in for a Miller loop result.
  Fp12 f = SampleFp12();
  for (auto _ : state) benchmark::DoNotOptimize(FinalExponentiation(f));
}
BENCHMARK(BM_Bn254FinalExponentiation);

}  // namespace

BENCHMARK_MAIN();
