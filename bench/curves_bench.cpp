// The field and curve arithmetic under the bn254 and BLS12-381 contracts.
#include <benchmark/benchmark.h>

#include "curves/bn254_field.h"

namespace {

using curves::bn254::Fp;
using curves::bn254::Fp12;

Fp Sample(uint64_t seed) {
  Fp x = Fp::FromUint(seed);
  for (int i = 0; i < 5; ++i) x = x.Square() + Fp::FromUint(seed + i);
  return x;
}

void BM_Bn254FpMul(benchmark::State& state) {
  Fp a = Sample(1), b = Sample(2);
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254FpMul);

void BM_Bn254FpSquare(benchmark::State& state) {
  Fp a = Sample(1);
  for (auto _ : state) {
    a = a.Square();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254FpSquare);

void BM_Bn254FpInverse(benchmark::State& state) {
  Fp a = Sample(3);
  for (auto _ : state) {
    a = a.Inverse() + Fp::One();
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254FpInverse);

void BM_Bn254Fp12Mul(benchmark::State& state) {
  Fp12 a{{{Sample(1), Sample(2)}, {Sample(3), Sample(4)}, {Sample(5), Sample(6)}},
         {{Sample(7), Sample(8)}, {Sample(9), Sample(10)}, {Sample(11), Sample(12)}}};
  Fp12 b = a.Square();
  for (auto _ : state) {
    a = a * b;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_Bn254Fp12Mul);

}  // namespace

BENCHMARK_MAIN();
