/*
 * Runs the gas price oracle over small in-memory chains to pin down its clamped limits, percentile
 * choice, handling of empty blocks, cap, cache and read errors. FakeBackend turns lists of prices
 * into blocks and counts block reads, which shows whether an answer came from sampling or from the
 * cache. Its headers set no base fee, so there the suggested price equals the sampled tip; the
 * dynamic fee test brings its own backend to tell the two apart.
 */
#include "tarncore/eth/gasprice/gasprice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "tarncore/core/types/transaction.h"

namespace tarncore::eth::gasprice {
namespace {

using core::types::BlockPtr;
using core::types::Header;
using support::BigInt;

const BigInt kGwei = BigInt::FromUint64(1'000'000'000);

// A chain of headers 0..head whose blocks hold transactions at the given
// prices (in wei); reads of blocks are counted and may be made to fail.
class FakeBackend final : public OracleBackend {
 public:
  explicit FakeBackend(std::vector<std::vector<BigInt>> prices_by_number) { Reset(std::move(prices_by_number)); }

  void Reset(std::vector<std::vector<BigInt>> prices_by_number) {
    // The oracle reads blocks from several threads at once, so the block list is only touched
    // under this lock.
    std::lock_guard lock(mu_);
    blocks_.clear();
    for (size_t n = 0; n < prices_by_number.size(); ++n) {
      Header h;
      h.Number = BigInt::FromUint64(n);
      h.Extra = {uint8_t(generation_)};  // a new chain has new hashes
      core::types::Transactions txs;
      for (const auto& price : prices_by_number[n]) {
        // The nonce is the transaction's index in its block, which keeps transactions at equal
        // prices distinct.
        txs.push_back(core::types::NewTransaction(txs.size(), common::Address{}, BigInt(0), BigInt(21000), price, {}));
      }
      blocks_.push_back(core::types::NewBlock(h, txs, {}, {}));
    }
    ++generation_;
  }

  // Serves the head alone, the one header the oracle asks for. back() needs at least one block,
  // which Chain provides by always putting block 0 in front.
  support::Result<std::optional<Header>> HeaderByNumber(const rpc::Context&, rpc::BlockNumber number) override {
    std::lock_guard lock(mu_);
    if (number == rpc::LatestBlockNumber) return blocks_.back()->header();
    return std::nullopt;
  }

  support::Result<BlockPtr> BlockByNumber(const rpc::Context&, rpc::BlockNumber number) override {
    // Counted before anything can fail, so reads of failing or missing blocks count too.
    reads.fetch_add(1);
    std::lock_guard lock(mu_);
    const auto n = static_cast<size_t>(number.Int64());
    if (fail_at && *fail_at == n) return support::Fail(support::Error::New("disk on fire"));
    if (n >= blocks_.size()) return BlockPtr();
    return blocks_[n];
  }

  std::atomic<int> reads{0};
  // Read by the fetch threads but set without the lock, so change it only between suggestions,
  // when the oracle has joined those threads.
  std::optional<size_t> fail_at;

 private:
  std::mutex mu_;
  std::vector<BlockPtr> blocks_;
  int generation_ = 0;
};

// Block 0 (never sampled) and then one block per entry.
std::vector<std::vector<BigInt>> Chain(std::vector<std::vector<BigInt>> blocks) {
  blocks.insert(blocks.begin(), std::vector<BigInt>{});
  return blocks;
}

// The default of 7 wei is no multiple of a gwei, so it cannot be mistaken for a sampled price.
Config Params(int blocks, int percentile) { return Config{blocks, percentile, BigInt(7)}; }

// The limits follow from the raised block count: 7 blocks give 7 / 2 = 3 tolerated empty ones and
// 7 * 5 = 35 fetches, while -3 is first raised to 1, giving 0 and 5.
TEST(OracleTest, LimitsAreClamped) {
  FakeBackend backend(Chain({}));
  struct Case {
    int blocks, percentile;
    int check, max_empty, max_blocks, pct;
  } cases[] = {
      {10, 50, 10, 5, 50, 50},
      {0, 150, 1, 0, 5, 100},
      {-3, -1, 1, 0, 5, 0},
      {7, 100, 7, 3, 35, 100},
  };
  for (const auto& c : cases) {
    Oracle o(backend, Params(c.blocks, c.percentile));
    EXPECT_EQ(o.check_blocks(), c.check) << c.blocks;
    EXPECT_EQ(o.max_empty(), c.max_empty) << c.blocks;
    EXPECT_EQ(o.max_blocks(), c.max_blocks) << c.blocks;
    EXPECT_EQ(o.percentile(), c.pct) << c.percentile;
  }
}

TEST(OracleTest, GenesisOnlyAnswersTheDefaultWithoutReading) {
  FakeBackend backend(Chain({}));
  Oracle o(backend, Params(10, 50));
  EXPECT_EQ(o.SuggestPrice({}).value(), BigInt(7));
  EXPECT_EQ(backend.reads.load(), 0);
}

// The sorted sample is 1 to 10 gwei, and the index is (10 - 1) * percentile / 100 rounded down: 50
// gives 4, hence 5 gwei, 100 gives 9 and 0 gives 0.
TEST(OracleTest, PicksThePercentileOfTheSortedSampleAndCachesPerHead) {
  std::vector<std::vector<BigInt>> blocks;
  for (uint64_t g : {3, 9, 1, 10, 5, 7, 2, 8, 4, 6}) blocks.push_back({kGwei * BigInt::FromUint64(g)});
  FakeBackend backend(Chain(blocks));
  Oracle o(backend, Params(10, 50));
  EXPECT_EQ(o.SuggestPrice({}).value(), kGwei * BigInt(5));
  EXPECT_EQ(backend.reads.load(), 10);
  // Same head: answered from the cache.
  EXPECT_EQ(o.SuggestPrice({}).value(), kGwei * BigInt(5));
  EXPECT_EQ(backend.reads.load(), 10);

  Oracle top(backend, Params(10, 100));
  EXPECT_EQ(top.SuggestPrice({}).value(), kGwei * BigInt(10));
  Oracle bottom(backend, Params(10, 0));
  EXPECT_EQ(bottom.SuggestPrice({}).value(), kGwei * BigInt(1));
}

TEST(OracleTest, EmptyBlocksAreToleratedThenReplacedByOlderOnes) {
  // 60 blocks: with 10 sampled, 5 empty are tolerated. The newest 6 blocks
  // are empty, so the sixth empty one brings in one older block.
  std::vector<std::vector<BigInt>> blocks(60);
  // Chain shifts the entries by one, so block n pays n gwei for 1 to 54, and blocks 55 to 60 are
  // empty.
  for (size_t i = 0; i < 54; ++i) blocks[i] = {kGwei * BigInt::FromUint64(i + 1)};
  FakeBackend backend(Chain(blocks));
  Oracle o(backend, Params(10, 0));
  EXPECT_EQ(o.SuggestPrice({}).value(), kGwei * BigInt(50));  // 51..54 sampled, then block 50
  EXPECT_EQ(backend.reads.load(), 11);

  // All empty: replacements stop at 50 fetched blocks, the default stands.
  FakeBackend empty(Chain(std::vector<std::vector<BigInt>>(100)));
  // Ten blocks are fetched at first, five empty ones are tolerated, and 40 replacements then reach
  // the limit of 50.
  Oracle e(empty, Params(10, 50));
  EXPECT_EQ(e.SuggestPrice({}).value(), BigInt(7));
  EXPECT_EQ(empty.reads.load(), 50);
}

TEST(OracleTest, SuggestionIsCappedAt500Gwei) {
  FakeBackend backend(Chain({{kGwei * BigInt(900)}, {kGwei * BigInt(1000)}}));
  // The index is (2 - 1) * 50 / 100 = 0, so even the lower price, 900 gwei, is over the cap.
  Oracle o(backend, Params(2, 50));
  EXPECT_EQ(o.SuggestPrice({}).value(), BigInt::FromUint64(500'000'000'000ULL));
}

// A dynamic fee transaction is sampled at what it pays the producer, its tip,
// not its fee cap; the gas price suggested adds the head's base fee.
TEST(OracleTest, SamplesTheTipsPaid) {
  // Answers each read with its single block. With a base fee of 5 gwei and a fee cap of 100, the
  // producer gets min(2, 100 - 5) = 2 gwei, and the suggested price is 2 + 5 = 7.
  struct TipBackend final : OracleBackend {
    TipBackend() {
      Header h;
      h.Number = BigInt(1);
      h.BaseFee = kGwei * BigInt(5);
      core::types::TxData d;
      d.Type = core::types::DynamicFeeTxType;
      d.Price = kGwei * BigInt(100);
      d.TipCap = kGwei * BigInt(2);
      d.GasLimit = BigInt(21000);
      block = core::types::NewBlock(h, {std::make_shared<const core::types::Transaction>(std::move(d))}, {}, {});
    }
    support::Result<std::optional<Header>> HeaderByNumber(const rpc::Context&, rpc::BlockNumber) override {
      return block->header();
    }
    support::Result<BlockPtr> BlockByNumber(const rpc::Context&, rpc::BlockNumber) override { return block; }
    BlockPtr block;
  } backend;
  Oracle o(backend, Params(1, 50));
  EXPECT_EQ(o.SuggestTipCap({}).value(), kGwei * BigInt(2));
  EXPECT_EQ(o.SuggestPrice({}).value(), kGwei * BigInt(7));
}

TEST(OracleTest, ReadErrorKeepsTheCache) {
  FakeBackend backend(Chain({{kGwei * BigInt(3)}, {kGwei * BigInt(4)}}));
  Oracle o(backend, Params(2, 100));
  ASSERT_EQ(o.SuggestPrice({}).value(), kGwei * BigInt(4));

  backend.Reset(Chain({{kGwei * BigInt(3)}, {kGwei * BigInt(4)}, {kGwei * BigInt(20)}}));
  // The sample covers blocks 3 and 2, so this failure is met whichever fetch finishes first.
  backend.fail_at = 2;
  auto failed = o.SuggestPrice({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "disk on fire");

  backend.fail_at.reset();
  // Had the failed attempt recorded the new head, the cache would now answer with the old 4 gwei.
  EXPECT_EQ(o.SuggestPrice({}).value(), kGwei * BigInt(20));
}

}  // namespace
}  // namespace tarncore::eth::gasprice
