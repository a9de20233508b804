// Keccak-256 (ours) against OpenSSL's SHA3-256 (the same permutation with
// another padding) over the sizes the chain hashes: a word, one block, a
// trie node or transaction, and a large code blob.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "support/hex.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace {

std::vector<uint8_t> Input(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
  return v;
}

void BM_Keccak256(benchmark::State& state) {
  const auto data = Input(static_cast<size_t>(state.range(0)));
  if (support::HexEncode(tarncore::crypto::sha3::Keccak256({})) !=
      "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470") {
    state.SkipWithError("wrong digest");
  }
  for (auto _ : state) benchmark::DoNotOptimize(tarncore::crypto::sha3::Keccak256(data));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenSslSha3_256(benchmark::State& state) {
  const auto data = Input(static_cast<size_t>(state.range(0)));
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const EVP_MD* md = EVP_sha3_256();
  uint8_t out[32];
  unsigned len = 0;
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    EVP_DigestUpdate(ctx, data.data(), data.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  // Our SHA3-256 and OpenSSL's must agree, or the comparison means nothing.
  if (tarncore::crypto::sha3::Sha3_256(data) != std::to_array(out)) state.SkipWithError("digests differ");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_Keccak256)->Arg(32)->Arg(136)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_OpenSslSha3_256)->Arg(32)->Arg(136)->Arg(1024)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
