// The field and curve arithmetic under the bn254 contracts, and the contracts
// themselves at their Istanbul prices (EIP-1108): the gas/s counter is the
// rate the EVM could charge for them (goal: 60M/s).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "curves/bn254_contracts.h"
#include "curves/bn254_curve.h"
#include "curves/bn254_pairing.h"

namespace {

using namespace curves::bn254;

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

curves::Limbs<4> RandomScalar(std::mt19937_64& rng) {
  return {rng(), rng(), rng(), rng() >> 3};
}

void AppendG1(std::vector<uint8_t>& out, const G1& p) {
  G1Affine a = p.ToAffine();
  for (const Fp& c : {a.x, a.y}) {
    auto b = c.ToBytes();
    out.insert(out.end(), b.begin(), b.end());
  }
}

void AppendG2(std::vector<uint8_t>& out, const G2& q) {
  G2Affine a = q.ToAffine();
  for (const Fp2& c : {a.x, a.y}) {
    for (const Fp& part : {c.c1, c.c0}) {
      auto b = part.ToBytes();
      out.insert(out.end(), b.begin(), b.end());
    }
  }
}

template <class Fn>
void RunContract(benchmark::State& state, uint64_t gas, const std::vector<uint8_t>& input, Fn fn) {
  for (auto _ : state) {
    auto out = fn(input);
    if (!out) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(out);
  }
  state.counters["gas/s"] = benchmark::Counter(double(gas), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EcAdd(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::vector<uint8_t> input;
  AppendG1(input, Multiply(kG1Generator, RandomScalar(rng)));
  AppendG1(input, Multiply(kG1Generator, RandomScalar(rng)));
  RunContract(state, 150, input, EcAdd);
}
BENCHMARK(BM_EcAdd);

void BM_EcMul(benchmark::State& state) {
  std::mt19937_64 rng(2);
  std::vector<uint8_t> input;
  AppendG1(input, Multiply(kG1Generator, RandomScalar(rng)));
  curves::Limbs<4> s{rng(), rng(), rng(), rng()};  // a full 256-bit scalar
  std::array<uint8_t, 32> sb{};
  curves::LimbsToBytes<4>(s, sb);
  input.insert(input.end(), sb.begin(), sb.end());
  RunContract(state, 6000, input, EcMul);
}
BENCHMARK(BM_EcMul);

void BM_EcPairing(benchmark::State& state) {
  std::mt19937_64 rng(3);
  std::vector<uint8_t> input;
  const int64_t k = state.range(0);
  for (int64_t i = 0; i < k; ++i) {
    AppendG1(input, Multiply(kG1Generator, RandomScalar(rng)));
    AppendG2(input, Multiply(kG2Generator, RandomScalar(rng)));
  }
  RunContract(state, 34000 * uint64_t(k) + 45000, input, EcPairing);
}
BENCHMARK(BM_EcPairing)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

}  // namespace

BENCHMARK_MAIN();
