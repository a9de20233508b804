/*
 * Tests the JSON form of filter criteria and the matching of logs and blooms, each from a table of
 * cases. The parsing cases compare error texts or the shape of the result. The matching cases run
 * FilterLogs over four fixed logs and then require that BloomFilter accepts the bloom of every log
 * that matched, which ties the two tests together: a bloom that refused such a log would make a
 * search lose it.
 */
#include <gtest/gtest.h>

#include "support/json.h"
#include "tarncore/eth/filters/criteria.h"
#include "tarncore/eth/filters/testutil.h"

namespace tarncore::eth::filters {
namespace {

using testutil::Topic;

// Writes 62 zero digits and then the last byte, so Topic(1) ends in 01. This holds only for hashes
// whose other 31 bytes are zero.
std::string Hex(const common::Hash& h) { return "\"0x" + std::string(62, '0') + support::GoFormat("%02x", h[31]) + "\""; }

TEST(CriteriaTest, ParsesAndRefusesTheJsonForm) {
  const std::string a = "\"0x00000000000000000000000000000000000000a1\"";
  const std::string t1 = Hex(Topic(1)), t2 = Hex(Topic(2));
  struct Case {
    std::string json;
    // A "*" accepts any error text.
    std::string err;  // empty: parses
    size_t addresses = 0;
    // Null counts as one alternative, the wildcard: [null, t1] gives {1, 1}, while [[t1, null,
    // t2], []] gives {3, 0}.
    std::vector<size_t> positions = {};  // alternatives per topic position
  } cases[] = {
      {"{}", ""},
      {R"({"fromBlock":"0xa","toBlock":"latest","address":null,"topics":null})", ""},
      {"{\"address\":" + a + "}", "", 1},
      {"{\"address\":[" + a + "," + a + "]}", "", 2},
      {"{\"topics\":[null," + t1 + "]}", "", 0, {1, 1}},
      {"{\"topics\":[[" + t1 + ",null," + t2 + "],[]]}", "", 0, {3, 0}},
      {R"({"address":"0x00000000000000000000000000000000000000"})", "invalid address: hex has invalid length 19 after decoding"},
      {R"({"address":["0x00000000000000000000000000000000000000a1", 5]})", "non-string address at index 1"},
      {R"({"address":["0x00000000000000000000000000000000000000"]})", "invalid address at index 0: hex has invalid length 19 after decoding"},
      {R"({"address":7})", "invalid addresses in query"},
      {R"({"topics":[7]})", "invalid topic(s)"},
      {R"({"topics":[[true]]})", "invalid topic(s)"},
      {R"({"topics":["0x01"]})", "hex has invalid length 1 after decoding"},
      {R"({"fromBlock":"tomorrow"})", "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto v = support::ParseJson(c.json);
    ASSERT_TRUE(v);
    FilterCriteria crit;
    support::Error err = FromJson(*v, crit);
    if (c.err.empty()) {
      ASSERT_FALSE(err) << err.Text();
      EXPECT_EQ(crit.Addresses.size(), c.addresses);
      // Must stop the test on a mismatch, since the loop below indexes Topics by the expected
      // positions.
      ASSERT_EQ(crit.Topics.size(), c.positions.size());
      for (size_t i = 0; i < c.positions.size(); ++i) EXPECT_EQ(crit.Topics[i].size(), c.positions[i]);
    } else if (c.err == "*") {
      // The block number's error text comes from the rpc package, so only the failure itself is
      // checked.
      EXPECT_TRUE(err);
    } else {
      EXPECT_EQ(err.Text(), c.err);
    }
  }
  // The null position and the null alternative are the wildcard.
  FilterCriteria crit;
  // Both spellings have to end up as one zero hash in their position. The absent toBlock must stay
  // empty rather than become -1.
  ASSERT_FALSE(FromJson(*support::ParseJson("{\"topics\":[null,[null]],\"fromBlock\":\"pending\"}"), crit));
  EXPECT_EQ(crit.Topics, (std::vector<std::vector<common::Hash>>{{common::Hash{}}, {common::Hash{}}}));
  EXPECT_EQ(crit.FromBlock, -2);
  EXPECT_FALSE(crit.ToBlock);
}

TEST(CriteriaTest, MatchesLogsAndBlooms) {
  auto log = [](const common::Address& addr, uint64_t block, std::vector<common::Hash> topics) {
    auto l = std::make_shared<core::types::Log>();
    l->Address = addr;
    l->BlockNumber = block;
    l->Topics = std::move(topics);
    return l;
  };
  const auto a = testutil::kEmitterA, b = testutil::kEmitterB;
  // The logs differ in topic count on purpose: 2, 2, 1 and 0. Two wildcard positions therefore
  // select only logs 0 and 1, although wildcards match any topic.
  const std::vector<core::types::LogPtr> logs = {
      log(a, 1, {Topic(1), Topic(2)}),  // 0
      log(b, 2, {Topic(3), Topic(2)}),  // 1
      log(a, 3, {Topic(1)}),            // 2
      log(b, 4, {}),                    // 3
  };
  const common::Hash any{};
  struct Case {
    const char* name;
    std::optional<int64_t> from, to;
    std::vector<common::Address> addresses;
    std::vector<std::vector<common::Hash>> topics;
    std::vector<size_t> want;
  } cases[] = {
      {"everything", {}, {}, {}, {}, {0, 1, 2, 3}},
      {"block range", 2, 3, {}, {}, {1, 2}},
      {"negative bounds are open", -1, -2, {}, {}, {0, 1, 2, 3}},
      {"address list", {}, {}, {b}, {}, {1, 3}},
      {"first topic", {}, {}, {}, {{Topic(1)}}, {0, 2}},
      {"wildcard then a topic", {}, {}, {}, {{any}, {Topic(2)}}, {0, 1}},
      {"alternatives", {}, {}, {}, {{Topic(3), Topic(1)}}, {0, 1, 2}},
      {"more positions than topics", {}, {}, {}, {{any}, {any}}, {0, 1}},
      {"empty position matches nothing", {}, {}, {}, {{}}, {}},
      {"all of them", 1, 1, {a}, {{Topic(1)}, {Topic(2)}}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = FilterLogs(logs, c.from, c.to, c.addresses, c.topics);
    std::vector<size_t> idx;
    // FilterLogs returns the same pointers it was given, so comparing pointers turns each result
    // back into its index and also shows the order.
    for (const auto& l : got) idx.push_back(std::find(logs.begin(), logs.end(), l) - logs.begin());
    EXPECT_EQ(idx, c.want);

    // The bloom of the matching logs never rules their block out.
    for (size_t i : c.want) {
      // The bloom covers one log alone, so no other log's bits can help it pass.
      auto bloom = core::types::LogsBloom({logs[i]});
      EXPECT_TRUE(BloomFilter(bloom, c.addresses, c.topics)) << i;
    }
  }
  const auto bloom = core::types::LogsBloom({logs[0]});
  using Addrs = std::vector<common::Address>;
  using Topics = std::vector<std::vector<common::Hash>>;
  // The bloom holds address A and topics 1 and 2. B and topic 9 are absent, so these are refused,
  // and an empty position is refused whatever the bloom holds.
  EXPECT_FALSE(BloomFilter(bloom, Addrs{b}, Topics{}));
  EXPECT_FALSE(BloomFilter(bloom, Addrs{}, Topics{{Topic(9)}}));
  EXPECT_FALSE(BloomFilter(bloom, Addrs{}, Topics{{}}));
  // One present alternative per list is enough: A passes for the addresses, the wildcard position
  // is skipped, and topic 2 passes where topic 9 does not.
  EXPECT_TRUE(BloomFilter(bloom, Addrs{b, a}, Topics{{any}, {Topic(9), Topic(2)}}));
}

}  // namespace
}  // namespace tarncore::eth::filters
