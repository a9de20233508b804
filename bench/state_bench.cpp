// State database benchmark: 100,000 accounts with a balance and 10 storage
// slots each are built, committed to LevelDB and reopened; then 10,000
// random balance updates and IntermediateRoot. The Keccak share is measured
// by hashing the same number of bytes as the stored trie nodes alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <random>

#include "tarncore/core/state/statedb.h"
#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/ethdb/leveldb_database.h"

namespace {

using namespace tarncore;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Writes i big-endian into bytes 12 to 19, so different numbers give different addresses. For i =
// 258, byte 18 becomes 1 and byte 19 becomes 2.
common::Address Addr(uint64_t i) {
  common::Address a;
  for (int b = 0; b < 8; ++b) a[12 + b] = static_cast<uint8_t>(i >> (8 * (7 - b)));
  return a;
}

// The benchmark's own time spans the whole loop body, cleanup and the Keccak pass included; the
// phases are read from the clock points and reported as counters.
void BM_StateBuildCommitReopenUpdate(benchmark::State& bs) {
  const uint64_t accounts = static_cast<uint64_t>(bs.range(0));
  for (auto _ : bs) {
    const auto dir = std::filesystem::temp_directory_path() / "quillon-state-bench";
    // The database must start empty, because the node scan further down counts whatever it holds.
    std::filesystem::remove_all(dir);
    auto db = ethdb::LDBDatabase::Open(dir.string(), 256, 256).value();

    auto t0 = Clock::now();
    auto s = core::state::StateDB::New(common::Hash(), db.get()).value();
    for (uint64_t i = 0; i < accounts; ++i) {
      // Numbering from 1 gives addresses 1 to accounts, the same range the random updates draw
      // from, so each update hits an existing account.
      const auto a = Addr(i + 1);
      s->AddBalance(a, support::BigInt::FromUint64(1'000'000 + i));
      // The stored value i + k + 1 is never zero, which matters because a zero would mean an empty
      // slot. Account i = 0 gets the values 1 to 10 in slots 0 to 9.
      for (uint64_t k = 0; k < 10; ++k) s->SetState(a, common::BigToHash(support::BigInt::FromUint64(k)), common::BigToHash(support::BigInt::FromUint64(i + k + 1)));
    }
    auto t1 = Clock::now();
    // The commit only fills a batch; the batch has to be written before the root can be opened
    // again from the database.
    auto [root, batch] = s->CommitBatch(false).value();
    auto t2 = Clock::now();
    (void)batch->Write();
    auto t2w = Clock::now();
    // Dropping the first state makes the updates start from the root, with none of the objects
    // built above.
    s.reset();
    auto reopened = core::state::StateDB::New(root, db.get()).value();
    // The fixed seed repeats the same draws on each run. An account may be drawn twice, so fewer
    // than 10,000 distinct accounts can change.
    std::mt19937_64 rng(5);
    for (int i = 0; i < 10'000; ++i) reopened->AddBalance(Addr(1 + rng() % accounts), support::BigInt(1));
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(reopened->IntermediateRoot(false));
    auto t4 = Clock::now();

    // Keccak floor: the stored node bytes, hashed alone.
    size_t node_bytes = 0, nodes = 0;
    std::vector<std::vector<uint8_t>> encs;
    {
      auto it = db->NewIterator();
      while (it->Next()) {
        // Trie nodes are stored under their 32-byte hash, so keys of other lengths are skipped.
        // Copying the values first keeps database reads out of the Keccak timing, and the
        // enclosing scope destroys the iterator before the database is closed.
        if (it->Key().size() == 32) encs.emplace_back(it->Value().begin(), it->Value().end());
      }
    }
    auto k0 = Clock::now();
    for (const auto& e : encs) {
      benchmark::DoNotOptimize(crypto::sha3::Keccak256(e));
      node_bytes += e.size();
      ++nodes;
    }
    auto k1 = Clock::now();

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    bs.counters["build_s"] = Seconds(t1 - t0);
    bs.counters["commit_to_batch_s"] = Seconds(t2 - t1);
    bs.counters["leveldb_write_s"] = Seconds(t2w - t2);
    bs.counters["reopen_update_s"] = Seconds(t3 - t2w);
    bs.counters["root_after_10k_s"] = Seconds(t4 - t3);
    bs.counters["keccak_all_nodes_s"] = Seconds(k1 - k0);
    bs.counters["keccak_share_of_commit"] = Seconds(k1 - k0) / Seconds(t2 - t1);
    bs.counters["node_MB"] = static_cast<double>(node_bytes) / 1e6;
    bs.counters["stored_nodes"] = static_cast<double>(nodes);
    // Linux gives ru_maxrss in kilobytes. It is the peak of the whole process so far, not of one
    // phase.
    bs.counters["peak_rss_MB"] = static_cast<double>(ru.ru_maxrss / 1024);
    // The state works through a raw pointer to the database, so it goes first.
    reopened.reset();
    db->Close();
    std::filesystem::remove_all(dir);
  }
}
BENCHMARK(BM_StateBuildCommitReopenUpdate)->Arg(100'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
