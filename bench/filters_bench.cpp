// eth_getLogs for one address over 100,000 blocks written straight into a
// LevelDB chain database (headers, canonical index, receipts, log-bloom
// index). Every block holds a log of some other contract; the address looked
// for logs in 300 blocks, either spread evenly (every finest index range
// holds some, so the index prunes nothing) or in ten bursts of 30 blocks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "tarncore/core/database_util.h"
#include "tarncore/eth/filters/api.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/event/type_mux.h"

namespace {

using namespace tarncore;
using support::BigInt;

// The number of the head block. Block 0 is written too, so the store holds 100,001 headers.
constexpr uint64_t kBlocks = 100'000;
// Holds for both targets: ten bursts of 30 blocks, and the multiples of 333 from 333 to 99,900.
constexpr size_t kMatches = 300;

const common::Address kTarget = common::HexToAddress("0x00000000000000000000000000000000000000aa");
const common::Address kSpreadTarget = common::HexToAddress("0x00000000000000000000000000000000000000bb");

// A chain database read the way the filter system reads a node's.
class DbBackend final : public eth::filters::Backend {
 public:
  // Takes ownership of the store. The head is fixed here, as nothing is added to the chain
  // afterwards.
  explicit DbBackend(std::unique_ptr<ethdb::LDBDatabase> db, uint64_t head) : db_(std::move(db)), head_(head) {}
  ~DbBackend() override {
    mux_.Stop();
    db_->Close();
  }
  ethdb::Database& ChainDb() override { return *db_; }
  event::TypeMux& EventMux() override { return mux_; }
  support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context&,
                                                                     rpc::BlockNumber number) override {
    // Negative numbers are tags such as latest, and all of them resolve to the head here: -1 gives
    // block 100,000.
    const uint64_t n = number.Int64() < 0 ? head_ : static_cast<uint64_t>(number.Int64());
    const common::Hash hash = core::GetCanonicalHash(*db_, n);
    // A number with no canonical block gives an empty optional, not an error.
    if (hash.IsZero()) return std::optional<core::types::Header>();
    return core::GetHeader(*db_, hash, n);
  }
  support::Result<core::types::Receipts> GetReceipts(const rpc::Context&, const common::Hash& hash) override {
    // Receipts are stored under number and hash together, so the number is first looked up from
    // the hash.
    return core::GetBlockReceipts(*db_, hash, core::GetBlockNumber(*db_, hash));
  }

 private:
  std::unique_ptr<ethdb::LDBDatabase> db_;
  event::TypeMux mux_;
  const uint64_t head_;
};

// Leaves BlockHash unset, because the block's hash is known only once its header, which includes
// the bloom of these logs, is complete.
core::types::LogPtr MakeLog(const common::Address& addr, uint64_t number, uint8_t topic) {
  auto log = std::make_shared<core::types::Log>();
  log->Address = addr;
  log->BlockNumber = number;
  log->Topics.resize(1);
  log->Topics[0][31] = topic;
  log->Data.assign(32, 1);
  return log;
}

struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<DbBackend> backend;
  std::shared_ptr<eth::filters::PublicFilterAPI> api;

  Fixture() {
    // The process id in the name keeps benchmark processes running side by side out of each
    // other's store.
    dir = std::filesystem::temp_directory_path() / ("filters-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    auto db = ethdb::LDBDatabase::Open(dir.string(), 256, 256);
    if (!db) std::abort();
    common::Hash parent;
    auto batch = (*db)->NewBatch();
    for (uint64_t n = 0; n <= kBlocks; ++n) {
      auto receipt = std::make_shared<core::types::Receipt>();
      receipt->CumulativeGasUsed = BigInt(21000);
      receipt->GasUsed = BigInt(21000);
      // The parts make 40 hex digits; block 13 gets an address ending in 05. The leading byte 0x10
      // keeps these eight addresses apart from both targets.
      receipt->Logs.push_back(MakeLog(common::HexToAddress("0x10" + std::string(36, '0') + "0" + std::to_string(n % 8)), n, 1));
      // Ten bursts of 30 blocks, and every 333rd block.
      if (n % 10'000 >= 5'000 && n % 10'000 < 5'030) receipt->Logs.push_back(MakeLog(kTarget, n, 2));
      // Block 0 is also a multiple of 333, so it is ruled out explicitly; it would otherwise make
      // 301 matches.
      if (n > 0 && n % 333 == 0 && n / 333 <= kMatches) receipt->Logs.push_back(MakeLog(kSpreadTarget, n, 2));
      // Taken after the last log is added, since a log missing from the bloom could be passed over
      // by the search.
      receipt->Bloom = core::types::LogsBloom(receipt->Logs);

      core::types::Header header;
      header.ParentHash = parent;
      header.Number = BigInt(static_cast<int64_t>(n));
      header.Bloom = receipt->Bloom;
      header.GasLimit = BigInt(8'000'000);
      header.GasUsed = BigInt(21000);
      header.Difficulty = BigInt(131072);
      header.Time = BigInt(static_cast<int64_t>(n));
      // The hash covers the fields set above, so it comes after them, and only then can the logs
      // be given their block hash.
      const common::Hash hash = header.Hash();
      for (auto& log : receipt->Logs) log->BlockHash = hash;
      const core::types::Receipts receipts = {receipt};
      // Header, canonical hash and receipts go into the batch, while the bloom index is written
      // directly to the store. A true value from any of these calls is an error.
      if (core::WriteHeader(*batch, header) || core::WriteCanonicalHash(*batch, hash, n) ||
          core::WriteBlockReceipts(*batch, hash, n, receipts) || core::WriteMipmapBloom(**db, n, receipts)) {
        std::abort();
      }
      // Flushes after blocks 999, 1,999 and so on, which bounds the batch's memory. The fresh
      // batch keeps entries from being written twice.
      if (n % 1000 == 999 && batch->Write()) std::abort();
      if (n % 1000 == 999) batch = (*db)->NewBatch();
      parent = hash;
    }
    // The last full flush was at block 99,999, so this one writes block 100,000.
    if (batch->Write()) std::abort();
    backend = std::make_shared<DbBackend>(std::move(*db), kBlocks);
    api = eth::filters::NewPublicFilterAPI(backend, false);
  }
  ~Fixture() {
    // The API is stopped and released before the backend it reads from. Dropping the last
    // reference to the backend closes the store, after which the directory can be deleted.
    api->Stop();
    api.reset();
    backend.reset();
    std::filesystem::remove_all(dir);
  }
};

Fixture& Chain() {
  static Fixture f;
  return f;
}

void GetLogs(benchmark::State& state, const common::Address& addr) {
  // Fetched before the loop, so building the database on first use is not timed. Both benchmarks
  // share it.
  auto& f = Chain();
  eth::filters::FilterCriteria crit;
  crit.FromBlock = 0;
  crit.Addresses = {addr};
  for (auto _ : state) {
    auto logs = f.api->GetLogs({}, crit);
    // The full count is reached only if the search goes as far as block 95,029 for the bursts or
    // 99,900 for the spread logs.
    if (!logs || logs->size() != kMatches) {
      state.SkipWithError("wrong answer");
      return;
    }
    benchmark::DoNotOptimize(logs);
  }
  state.counters["matches"] = static_cast<double>(kMatches);
}

void BM_GetLogsOneAddressBursts(benchmark::State& state) { GetLogs(state, kTarget); }
void BM_GetLogsOneAddressSpread(benchmark::State& state) { GetLogs(state, kSpreadTarget); }

BENCHMARK(BM_GetLogsOneAddressBursts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetLogsOneAddressSpread)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
