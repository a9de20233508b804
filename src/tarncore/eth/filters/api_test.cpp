/*
 * Checks log searches and polled filters end to end, by sending eth_* requests to a test chain and
 * comparing the JSON that comes back. The SearchTest cases share one chain of 2200 blocks, whose
 * logs come from Plan, and hold the search against a plain FilterLogs pass over all its logs. The
 * FilterApiTest cases build small chains of their own, install filters first, then cause events
 * and poll. A poll empties the filter, so the order of polls within a test matters.
 */
#include <gtest/gtest.h>

#include "support/json.h"
#include "tarncore/core/testutil_tx_pool.h"
#include "tarncore/eth/filters/api.h"
#include "tarncore/eth/filters/testutil.h"

namespace tarncore::eth::filters {
namespace {

using testutil::Emit;
using testutil::Eventually;
using testutil::kEmitterA;
using testutil::kEmitterB;
using testutil::kEmitterC;
using testutil::LogChain;

// Adds the quotes without escaping, which is enough for the hex text passed here.
std::string Quoted(const std::string& s) { return "\"" + s + "\""; }
std::string AddrJson(const common::Address& a) { return Quoted(a.Hex()); }
std::string TopicJson(uint8_t b) { return Quoted(testutil::Topic(b).Hex()); }

// Expected logs are encoded to text so that tests can compare whole answers, which checks the
// order and the fields at once.
std::string LogsJson(const std::vector<core::types::LogPtr>& logs) {
  std::string out;
  support::JsonWriter w(out);
  support::ToJson(w, logs);
  return out;
}

// Logs of A in blocks 3, 1200 and 2150 (three index ranges of the finest
// level), B every 100 blocks, C with two different first topics; the rest
// empty. Block numbers here are the generated blocks' (genesis is 0).
std::vector<Emit> Plan(size_t i) {
  // Index 0 plans block 1. For n = 1200, A gets the second topic 1200 % 7 = 3 and B logs in the
  // same block, after A; for n = 2150, A's second topic is 1.
  const size_t n = i + 1;
  std::vector<Emit> out;
  if (n == 3 || n == 1200 || n == 2150) out.push_back({kEmitterA, 1, static_cast<uint8_t>(n % 7)});
  if (n % 100 == 0) out.push_back({kEmitterB, 2, 1});
  if (n == 5) out.push_back({kEmitterC, 3, 4});
  if (n == 6) out.push_back({kEmitterC, 4, 3});
  return out;
}

// The first non-empty changes of filter id, polling for up to 10 s.
std::string NextChanges(LogChain& chain, const std::string& id) {
  // Stays [] when nothing arrives in time. A poll hands its changes over once, so the lambda has
  // to keep the answer it tested; asking again would find the filter empty.
  std::string changes = "[]";
  Eventually([&] {
    changes = chain.Result("eth_getFilterChanges", "[" + id + "]");
    return changes != "[]";
  });
  return changes;
}

// The chain database as a store that cannot iterate: searches read every
// header through the backend.
class KeyByKeyBackend final : public Backend {
 public:
  // Keeps references only: b must outlive this object, and so must its database, which the Store
  // wraps.
  explicit KeyByKeyBackend(Backend& b) : b_(b), db_(b.ChainDb()) {}
  ethdb::Database& ChainDb() override { return db_; }
  event::TypeMux& EventMux() override { return b_.EventMux(); }
  support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                     rpc::BlockNumber number) override {
    return b_.HeaderByNumber(ctx, number);
  }
  support::Result<core::types::Receipts> GetReceipts(const rpc::Context& ctx, const common::Hash& hash) override {
    return b_.GetReceipts(ctx, hash);
  }

 private:
  struct Store final : ethdb::Database {
    explicit Store(ethdb::Database& db) : db(db) {}
    support::Error Put(ethdb::BytesView k, ethdb::BytesView v) override { return db.Put(k, v); }
    support::Result<ethdb::Bytes> Get(ethdb::BytesView k) const override { return db.Get(k); }
    support::Error Delete(ethdb::BytesView k) override { return db.Delete(k); }
    // The wrapped database belongs to the chain, which goes on using it, so closing this view
    // leaves it open.
    void Close() override {}
    std::unique_ptr<ethdb::Batch> NewBatch() override { return db.NewBatch(); }
    ethdb::Database& db;
  };
  Backend& b_;
  Store db_;
};

class SearchTest : public ::testing::Test {
 protected:
  // The chain is built once for the suite. Tests here must only read it, since their counts assume
  // head 2200 and the logs of Plan.
  static void SetUpTestSuite() { chain_ = new LogChain(2200, Plan); }
  static void TearDownTestSuite() { delete chain_; }
  static LogChain* chain_;
};
LogChain* SearchTest::chain_ = nullptr;

TEST_F(SearchTest, GetLogsFindsWhatAPlainScanFinds) {
  // The oracle: every log of the chain through the same matching; the
  // search through the index (with addresses) or the headers (without)
  // must agree with it.
  const auto all = chain_->AllLogs();
  // A has 3 logs, B has 2200 / 100 = 22 and C has 2. With another total the counts in the cases
  // below would mean nothing, so the test stops here.
  ASSERT_EQ(all.size(), 3u + 22u + 2u);
  const std::string a = AddrJson(kEmitterA), b = AddrJson(kEmitterB), c = AddrJson(kEmitterC);
  struct Case {
    std::string crit;
    FilterCriteria parsed;
    // The count is stated apart from the oracle, so a fault in FilterLogs shows as well. For
    // example, 0x4 to 0x897 is blocks 4 to 2199, which leaves out A's log in block 3 and keeps
    // those in 1200 and 2150.
    size_t want;
  } cases[] = {
      {"{\"fromBlock\":\"earliest\",\"address\":" + a + "}", {}, 3},
      {"{\"fromBlock\":\"0x4\",\"toBlock\":\"0x897\",\"address\":" + a + "}", {}, 2},
      {"{\"fromBlock\":\"0x0\",\"address\":[" + a + "," + c + "]}", {}, 5},
      {"{\"fromBlock\":\"0x0\",\"topics\":[" + TopicJson(2) + "]}", {}, 22},
      {"{\"fromBlock\":\"0x0\",\"topics\":[null," + TopicJson(3) + "]}", {}, 3},
      {"{\"fromBlock\":\"0x0\",\"topics\":[[" + TopicJson(3) + "," + TopicJson(4) + "]]}", {}, 2},
      {"{\"fromBlock\":\"0x0\",\"topics\":[[]]}", {}, 0},
      {"{\"fromBlock\":\"0x3e8\",\"toBlock\":\"0x44b\",\"address\":" + b + "}", {}, 1},
      {"{\"fromBlock\":\"0x0\",\"toBlock\":\"pending\",\"address\":" + b + "}", {}, 22},
      {"{\"fromBlock\":\"0x898\",\"toBlock\":\"latest\",\"address\":" + b + "}", {}, 1},
      {"{\"address\":" + b + "}", {}, 1},  // latest..latest: block 2200 only
      {"{\"fromBlock\":\"pending\",\"address\":" + b + "}", {}, 0},
      {"{\"fromBlock\":\"0x10000\",\"address\":" + b + "}", {}, 0},
  };
  // The deleter does nothing because the chain owns its backend; the pointer only suits the
  // adapter's signature and must not be used after the chain is gone.
  auto backend = FromApiBackend(std::shared_ptr<internal::ethapi::Backend>(&chain_->backend(), [](auto*) {}));
  KeyByKeyBackend key_by_key(*backend);
  for (auto& c : cases) {
    SCOPED_TRACE(c.crit);
    ASSERT_FALSE(FromJson(*support::ParseJson(c.crit), c.parsed));
    const int64_t head = 2200;
    // Turns a missing bound and -1 (latest) into the head. A -2 (pending) passes through and stays
    // negative, to be handled below.
    auto bound = [&](std::optional<int64_t> v, int64_t latest) { return !v || *v == -1 ? latest : *v; };
    const int64_t from = bound(c.parsed.FromBlock, head), to = bound(c.parsed.ToBlock, head);
    // FilterLogs takes a negative bound as open, so a search from pending would give all 22 logs
    // of B instead of the expected 0. A pending start therefore yields nothing here, while a
    // pending end means the head.
    auto want = from < 0 ? std::vector<core::types::LogPtr>{}
                         : FilterLogs(all, from, to < 0 ? head : to, c.parsed.Addresses, c.parsed.Topics);
    EXPECT_EQ(want.size(), c.want);
    EXPECT_EQ(chain_->Result("eth_getLogs", "[" + c.crit + "]"), LogsJson(want));
    // The same criteria over the store without iteration must give the same logs in the same order
    // as the RPC answer.
    Filter read_key_by_key(key_by_key, true);
    read_key_by_key.SetCriteria(c.parsed);
    EXPECT_EQ(LogsJson(read_key_by_key.Find({}).value()), LogsJson(want));
  }
}

TEST_F(SearchTest, SearchStopsAtItsLimits) {
  auto backend = FromApiBackend(std::shared_ptr<internal::ethapi::Backend>(&chain_->backend(), [](auto*) {}));
  // The limits are blocks read, then logs found. B has 22 logs, one more than 21, and the block
  // limit is out of reach, so the result limit ends this search.
  Filter by_results(*backend, true, SearchLimits{1'000'000, 21});
  FilterCriteria crit;
  crit.FromBlock = 0;
  crit.Addresses = {kEmitterB};
  by_results.SetCriteria(crit);
  EXPECT_EQ(by_results.Find({}).error(), ErrTooManyResults);

  Filter by_blocks(*backend, true, SearchLimits{500, 100});
  // Without addresses the search reads headers, and the range from genesis to the head exceeds
  // 500. FromBlock stays 0 from above, and the absent ToBlock reads as latest.
  crit.Addresses.clear();
  by_blocks.SetCriteria(crit);
  auto r = by_blocks.Find({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ErrTooManyBlocks);
  // Through the index only the first thousand blocks, which hold C's logs,
  // are read; a scan of the headers would need all of them.
  Filter indexed(*backend, true, SearchLimits{1500, 100});
  crit.Addresses = {kEmitterC};
  indexed.SetCriteria(crit);
  auto found = indexed.Find({});
  ASSERT_TRUE(found) << found.error().Text();
  EXPECT_EQ(found->size(), 2u);
  // Same criteria and limits with the index turned off: blocks 0 to 2200 are 2201 headers, more
  // than the 1500 allowed.
  Filter unindexed(*backend, false, SearchLimits{1500, 100});
  unindexed.SetCriteria(crit);
  EXPECT_EQ(unindexed.Find({}).error(), ErrTooManyBlocks);
}

// The chain posts an import's events after the import returns: tests that
// count events start from the genesis block alone, so that no earlier
// import's events arrive late.

TEST(FilterApiTest, AnswersAreNeverNullAndUnknownFiltersAreNotFound) {
  LogChain chain(0);
  EXPECT_EQ(chain.Result("eth_getLogs", R"([{"fromBlock":"0x0","address":"0x00000000000000000000000000000000000000a1"}])"), "[]");
  // A reversed range is an empty search for eth_getLogs, but an error when a filter is to be
  // installed with it.
  EXPECT_EQ(chain.Result("eth_getLogs", R"([{"fromBlock":"0xa","toBlock":"0x5"}])"), "[]");
  EXPECT_EQ(chain.Result("eth_newFilter", R"([{"fromBlock":"0xa","toBlock":"0x5"}])"),
            "ERROR: invalid from and to block combination: from > to");
  EXPECT_EQ(chain.Result("eth_getFilterChanges", R"(["0x1234"])"), "ERROR: filter not found");
  EXPECT_EQ(chain.Result("eth_getFilterLogs", R"(["0x1234"])"), "ERROR: filter not found");
  EXPECT_EQ(chain.Result("eth_uninstallFilter", R"(["0x1234"])"), "false");

  // The id comes back as JSON text with its quotes, so it can be put into a parameter list as it
  // is.
  const std::string block_filter = chain.Result("eth_newBlockFilter", "[]");
  // The id exists, but it is not a log filter, so the answer is the same as for an unknown id. The
  // poll that follows shows that the filter outlives the refused call.
  EXPECT_EQ(chain.Result("eth_getFilterLogs", "[" + block_filter + "]"), "ERROR: filter not found");
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + block_filter + "]"), "[]");
  EXPECT_EQ(chain.Result("eth_uninstallFilter", "[" + block_filter + "]"), "true");
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + block_filter + "]"), "ERROR: filter not found");
  EXPECT_EQ(chain.Result("eth_uninstallFilter", "[" + block_filter + "]"), "false");

  const std::string log_filter = chain.Result("eth_newFilter", R"([{}])");
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + log_filter + "]"), "[]");
  EXPECT_EQ(chain.Result("eth_getFilterLogs", "[" + log_filter + "]"), "[]");
  // Subscriptions need a connection that carries notifications.
  for (const char* name : {"newHeads", "syncing"}) {
    EXPECT_EQ(chain.Result("eth_subscribe", "[\"" + std::string(name) + "\"]"), "ERROR: notifications not supported");
  }
}

TEST(FilterApiTest, FiltersCollectChangesBetweenPolls) {
  LogChain chain(0);
  // The filters must be in place before the import, since they gather events from their
  // installation on.
  const std::string blocks = chain.Result("eth_newBlockFilter", "[]");
  const std::string txs = chain.Result("eth_newPendingTransactionFilter", "[]");
  const std::string logs_a = chain.Result("eth_newFilter", "[{\"address\":" + AddrJson(kEmitterA) + "}]");
  const std::string second_topic = chain.Result("eth_newFilter", "[{\"topics\":[null," + TopicJson(7) + "]}]");
  const std::string pending_only = chain.Result("eth_newFilter", R"([{"fromBlock":"pending","toBlock":"pending"}])");
  const std::string mined_and_pending = chain.Result("eth_newFilter", R"([{"toBlock":"pending"}])");
  ASSERT_EQ(chain.Result("eth_getFilterChanges", "[" + blocks + "]"), "[]");

  // One block with three logs: A with topics 1 and 7, B with 2 and 7, A with 1 and 8. So logs_a
  // should get the first and third, second_topic the first and second.
  chain.Extend(1, [](size_t) { return std::vector<Emit>{{kEmitterA, 1, 7}, {kEmitterB, 2, 7}, {kEmitterA, 1, 8}}; });
  const auto head = chain.backend().chain().CurrentBlock();
  // Events arrive after the import returns; the block's comes after its logs.
  EXPECT_EQ(NextChanges(chain, blocks), "[\"" + head->Hash().Hex() + "\"]");
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + blocks + "]"), "[]");

  auto all = chain.AllLogs();
  ASSERT_EQ(all.size(), 3u);
  // The block's event has been seen by now and the logs came before it, so the log filters can be
  // polled once, without waiting.
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + logs_a + "]"), LogsJson({all[0], all[2]}));
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + logs_a + "]"), "[]");
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + second_topic + "]"), LogsJson({all[0], all[1]}));
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + mined_and_pending + "]"), LogsJson(all));
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + pending_only + "]"), "[]");
  // Unlike a poll, this runs the filter's criteria as a search, so it still finds the logs that
  // the polls above have taken out.
  EXPECT_EQ(chain.Result("eth_getFilterLogs", "[" + logs_a + "]"), LogsJson({all[0], all[2]}));

  // Pending logs reach the pending kinds only, bounded above by toBlock.
  auto pending = std::make_shared<core::types::Log>(*all[1]);
  pending->BlockNumber = 99;
  ASSERT_FALSE(chain.backend().EventMux().Post(core::PendingLogsEvent{{pending}}));
  EXPECT_EQ(NextChanges(chain, pending_only), LogsJson({pending}));
  EXPECT_EQ(NextChanges(chain, mined_and_pending), LogsJson({pending}));
  EXPECT_EQ(chain.Result("eth_getFilterChanges", "[" + logs_a + "]"), "[]");

  // A transaction entering the pending set.
  auto tx = chain.EmitTx(3, {kEmitterC, 1, 1});
  ASSERT_FALSE(chain.backend().SendTx({}, tx));
  EXPECT_EQ(NextChanges(chain, txs), "[\"" + tx->Hash().Hex() + "\"]");
}

TEST(FilterApiTest, RemovedLogsReachLogFilters) {
  LogChain chain(1);
  const std::string f = chain.Result("eth_newFilter", R"([{}])");
  chain.Extend(1, [](size_t) { return std::vector<Emit>{{kEmitterA, 1, 1}}; });
  // This poll has to take the newly mined log out of the filter, so that the next non-empty
  // changes come from the chain switch.
  ASSERT_NE(NextChanges(chain, f), "[]");

  // A longer side chain from block 1 drops block 2 and its log.
  auto& bc = chain.backend().chain();
  // Two empty blocks on top of block 1 reach height 3 against the current 2, which makes the fork
  // canonical on import.
  auto fork = core::GenerateChain(chain.backend().ChainConfig(), bc.GetBlockByNumber(1), chain.backend().engine(),
                                  chain.backend().ChainDb(), 2, [](size_t, core::BlockGen&) {});
  ASSERT_TRUE(fork);
  ASSERT_FALSE(bc.InsertChain(*fork).err);
  ASSERT_EQ(bc.CurrentBlock()->Hash(), fork->back()->Hash());
  const std::string changes = NextChanges(chain, f);
  EXPECT_NE(changes.find("\"removed\":true"), std::string::npos) << changes;
  // The replacement blocks carry no logs, so a search over the canonical chain finds nothing,
  // although the filter did report the removed log.
  EXPECT_EQ(chain.Result("eth_getLogs", R"([{"fromBlock":"0x0"}])"), "[]");
}

TEST(FilterApiTest, UnpolledFiltersExpire) {
  auto clock = std::make_shared<core::testutil::ManualClock>();
  FilterConfig config;
  config.clock = clock;
  LogChain chain(0, nullptr, config);
  // The sweep must be waiting on the clock before time moves. If it began its wait after the first
  // advance, it would wake later than minute 5.
  clock->AwaitSleepers(1);  // the sweep
  const std::string idle = chain.Result("eth_newBlockFilter", "[]");
  // Both filters start at minute 0 and so have their deadline at minute 5, unless a poll moves it.
  const std::string polled = chain.Result("eth_newBlockFilter", "[]");
  auto poll = [&](const std::string& id) { return chain.Result("eth_getFilterChanges", "[" + id + "]"); };

  clock->Advance(std::chrono::minutes(4));
  ASSERT_EQ(poll(polled), "[]");             // its deadline moves to minute 9
  clock->Advance(std::chrono::minutes(1));   // the sweep at minute 5
  EXPECT_EQ(poll(idle), "ERROR: filter not found");
  EXPECT_EQ(poll(polled), "[]");             // deadline now minute 10
  // The clock now stands at minute 5 + 11 = 16, well past the deadline at minute 10.
  clock->Advance(std::chrono::minutes(11));  // past the next sweep
  EXPECT_EQ(poll(polled), "ERROR: filter not found");
}

}  // namespace
}  // namespace tarncore::eth::filters
