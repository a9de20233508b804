// Public-key recovery, the cost of finding every transaction's sender.

#include <benchmark/benchmark.h>

#include "support/hex.h"
#include "tarncore/crypto/crypto.h"

namespace {

namespace crypto = tarncore::crypto;

// Key, hash and signature are made once, before the loop, so that the timed part is Ecrecover
// alone.
void BM_Ecrecover(benchmark::State& state) {
  const auto key = *crypto::ToECDSA(crypto::Keccak256(support::AsBytes("bench")));
  const auto hash = crypto::Keccak256(support::AsBytes("message"));
  const auto sig = *crypto::Sign(hash, key);
  const auto want = crypto::FromECDSAPub(key.pub);
  for (auto _ : state) {
    auto pub = crypto::Ecrecover(hash, sig);
    benchmark::DoNotOptimize(pub);
  }
  // A last recovery, after timing has ended, is checked against the key that signed, so a wrong
  // result fails the run without costing measured time. The empty case is tested first because pub
  // is dereferenced right after, and the bytes are copied into a vector to match the type of want.
  auto pub = crypto::Ecrecover(hash, sig);
  if (!pub || std::vector<uint8_t>(pub->begin(), pub->end()) != want) state.SkipWithError("wrong key recovered");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_Sign(benchmark::State& state) {
  const auto key = *crypto::ToECDSA(crypto::Keccak256(support::AsBytes("bench")));
  const auto hash = crypto::Keccak256(support::AsBytes("message"));
  // Without DoNotOptimize the unused signature could let the compiler drop work.
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sign(hash, key));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

BENCHMARK(BM_Ecrecover);
BENCHMARK(BM_Sign);

}  // namespace

BENCHMARK_MAIN();
