// Cost of opening a key file: one decryption with the standard scrypt cost
// (N = 2^18, r = 8, p = 1) and with the light one (N = 2^12, r = 8, p = 6),
// beside OpenSSL's scrypt on the same parameters as a yardstick.
//
// Counters: kdf_MiB is the scrypt working memory (128 * r * N bytes);
// peak_rss_MiB is the process's peak resident size after the benchmark. The
// light case runs first, so each figure is that case's own peak.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "support/hex.h"
#include "tarncore/accounts/keystore/kdf.h"
#include "tarncore/accounts/keystore/key_file.h"

namespace {

using namespace tarncore::accounts::keystore;

const std::vector<uint8_t> kSecret(32, 0x11);
const tarncore::common::Address kAddress = tarncore::common::HexToAddress("0x00000000000000000000000000000000000000ab");

double PeakRssMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

void DecryptKeyFileBench(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const uint64_t p = static_cast<uint64_t>(state.range(1));
  auto json = EncryptKeyFile(kSecret, kAddress, Uuid{}, "passphrase", n, p);
  if (!json) {
    state.SkipWithError(json.error().Text().c_str());
    return;
  }
  for (auto _ : state) {
    auto content = DecryptKeyFile(*json, "passphrase");
    if (!content || std::vector<uint8_t>(content->secret.begin(), content->secret.end()) != kSecret) {
      state.SkipWithError("decryption gave the wrong key");
      return;
    }
  }
  state.counters["kdf_MiB"] = static_cast<double>(128 * 8 * n) / (1 << 20);
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

void OpenSslScryptBench(benchmark::State& state) {
  const uint64_t n = static_cast<uint64_t>(state.range(0));
  const uint64_t p = static_cast<uint64_t>(state.range(1));
  const std::string pass = "passphrase";
  const std::vector<uint8_t> salt(32, 0x22);
  auto ours = Scrypt(support::AsBytes(pass), salt, n, 8, p, 32);
  std::vector<uint8_t> out(32);
  for (auto _ : state) {
    if (EVP_PBE_scrypt(pass.data(), pass.size(), salt.data(), salt.size(), n, 8, p, uint64_t(1) << 30, out.data(),
                       out.size()) != 1) {
      state.SkipWithError("OpenSSL refused the parameters");
      return;
    }
  }
  if (!ours || std::vector<uint8_t>(ours->begin(), ours->end()) != out) state.SkipWithError("results differ");
  state.counters["peak_rss_MiB"] = PeakRssMiB();
}

}  // namespace

BENCHMARK(DecryptKeyFileBench)->ArgNames({"N", "p"})->Args({1 << 12, 6})->Args({1 << 18, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(OpenSslScryptBench)->ArgNames({"N", "p"})->Args({1 << 12, 6})->Args({1 << 18, 1})
    ->Unit(benchmark::kMillisecond)->MinTime(2);

BENCHMARK_MAIN();
