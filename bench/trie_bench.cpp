// Trie benchmarks: building, hashing and committing a large secure trie, and
// re-hashing after a few updates.
//
// The hashing floor: the encodings a root computation hashes are exactly the
// nodes a commit stores, so after a commit into memory we time Keccak over
// those stored encodings alone and report root time / Keccak time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/trie/secure_trie.h"

namespace {

using namespace tarncore;
using Clock = std::chrono::steady_clock;

struct Pairs {
  std::vector<trie::Bytes> keys, values;
};

Pairs RandomPairs(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Pairs p;
  p.keys.resize(n);
  p.values.resize(n);
  for (size_t i = 0; i < n; ++i) {
    p.keys[i].resize(32);
    for (auto& b : p.keys[i]) b = static_cast<uint8_t>(rng());
    p.values[i].resize(32 + rng() % 69);
    for (auto& b : p.values[i]) b = static_cast<uint8_t>(rng());
  }
  return p;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

long PeakRssMB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

// Insert n keys, hash, commit to LevelDB; counters give each phase.
void BM_SecureTrieBuildHashCommit(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Pairs pairs = RandomPairs(n, 1);
  for (auto _ : state) {
    const auto dir = std::filesystem::temp_directory_path() / "quillon-trie-bench";
    std::filesystem::remove_all(dir);
    auto db = ethdb::LDBDatabase::Open(dir.string(), 256, 256).value();
    auto t = trie::SecureTrie::New(common::Hash(), db.get(), 120).value();

    auto t0 = Clock::now();
    for (size_t i = 0; i < n; ++i) (void)t.TryUpdate(pairs.keys[i], pairs.values[i]);
    auto t1 = Clock::now();
    const common::Hash root = t.Hash();
    auto t2 = Clock::now();
    auto batch = db->NewBatch();
    auto committed = t.CommitTo(*batch);
    if (!committed || *committed != root) state.SkipWithError("commit gave another root");
    auto t3 = Clock::now();
    (void)batch->Write();
    auto t4 = Clock::now();

    // The Keccak floor over the same node encodings.
    std::vector<trie::Bytes> encodings;
    {
      auto it = db->NewIterator();
      while (it->Next()) {
        if (it->Key().size() == 32) encodings.emplace_back(it->Value().begin(), it->Value().end());
      }
    }
    size_t hashed_bytes = 0;
    auto k0 = Clock::now();
    for (const auto& e : encodings) {
      benchmark::DoNotOptimize(crypto::sha3::Keccak256(e));
      hashed_bytes += e.size();
    }
    auto k1 = Clock::now();

    state.counters["insert_s"] = Seconds(t1 - t0);
    state.counters["root_s"] = Seconds(t2 - t1);
    state.counters["commit_s"] = Seconds(t3 - t2);
    state.counters["write_s"] = Seconds(t4 - t3);
    state.counters["keccak_floor_s"] = Seconds(k1 - k0);
    state.counters["root_over_keccak"] = Seconds(t2 - t1) / Seconds(k1 - k0);
    state.counters["nodes"] = static_cast<double>(encodings.size());
    state.counters["hashed_MB"] = static_cast<double>(hashed_bytes) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssMB());
    db->Close();
    std::filesystem::remove_all(dir);
  }
}
BENCHMARK(BM_SecureTrieBuildHashCommit)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

// Update 1,000 random keys of a committed trie and recompute the root.
void BM_SecureTrieUpdateAndRehash(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Pairs pairs = RandomPairs(n, 2);
  ethdb::MemDatabase db;
  auto t = trie::SecureTrie::New(common::Hash(), &db, 120).value();
  for (size_t i = 0; i < n; ++i) (void)t.TryUpdate(pairs.keys[i], pairs.values[i]);
  (void)t.Commit();
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const size_t k = rng() % n;
      trie::Bytes v = pairs.values[k];
      v[0] ^= 1;
      (void)t.TryUpdate(pairs.keys[k], v);
    }
    benchmark::DoNotOptimize(t.Hash());
  }
}
BENCHMARK(BM_SecureTrieUpdateAndRehash)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
