/*
 * Checks the chain configuration from several sides: its JSON and text forms, the rule set and gas
 * table chosen for a block, the order of the forks, and whether a stored configuration may be
 * replaced by a new one. Most tests take a predefined network or parse a small JSON document, copy
 * it, change one or two fields and compare the outcome on both sides of a fork's boundary. Error
 * messages are mostly compared as whole strings, so rewording one breaks a test here. The last
 * test covers constants of the protocol parameters instead.
 */
#include "tarncore/params/config.h"

#include <gtest/gtest.h>

#include <functional>

#include "tarncore/params/protocol_params.h"

namespace tarncore::params {
namespace {

using support::BigInt;

// Comparing the JSON alone would miss a field that MarshalJSON forgets, since both sides would
// omit it. The text form and the direct comparisons are a second look at the values. Ethash has no
// parameters, so its presence is enough.
void ExpectSameConfig(const ChainConfig& a, const ChainConfig& b) {
  EXPECT_EQ(a.MarshalJSON(), b.MarshalJSON());
  EXPECT_EQ(a.String(), b.String());
  EXPECT_EQ(a.Clique, b.Clique);
  EXPECT_EQ(a.Ethash.has_value(), b.Ethash.has_value());
  EXPECT_EQ(a.FeeRecipient, b.FeeRecipient);
}

TEST(ChainConfig, JsonRoundTripsEveryPredefinedNetwork) {
  for (const ChainConfig* c : {&MainnetChainConfig(), &TestnetChainConfig(), &RinkebyChainConfig(),
                               &AllProtocolChanges(), &TestChainConfig()}) {
    auto back = ChainConfig::UnmarshalJSON(c->MarshalJSON());
    ASSERT_TRUE(back) << back.error().Text();
    ExpectSameConfig(*back, *c);
  }
  // The full text pins the key order, the omission of unscheduled forks, and that a number as
  // large as the Metropolis block is written with all its digits.
  EXPECT_EQ(MainnetChainConfig().MarshalJSON(),
            R"({"chainId":1,"homesteadBlock":1150000,"daoForkBlock":1920000,"daoForkSupport":true,)"
            R"("eip150Block":2463000,"eip150Hash":"0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0",)"
            R"("eip155Block":2675000,"eip158Block":2675000,"metropolisBlock":9223372036854775807,"ethash":{}})");
  EXPECT_EQ(RinkebyChainConfig().MarshalJSON().find(R"("clique":{"period":15,"epoch":30000})") != std::string::npos,
            true);
  // An empty configuration still writes two keys: the chain identifier as null and the hash as
  // zeros.
  EXPECT_EQ(ChainConfig{}.MarshalJSON(),
            R"({"chainId":null,"eip150Hash":"0x0000000000000000000000000000000000000000000000000000000000000000"})");
  // The fee recipient travels when set.
  ChainConfig paid = TestChainConfig();
  paid.FeeRecipient = common::HexToAddress("0x00000000000000000000000000000000000000fe");
  EXPECT_NE(paid.MarshalJSON().find(R"("feeRecipient":"0x00000000000000000000000000000000000000fe")"),
            std::string::npos);
  auto back = ChainConfig::UnmarshalJSON(paid.MarshalJSON());
  ASSERT_TRUE(back) << back.error().Text();
  ExpectSameConfig(*back, paid);
}

TEST(ChainConfig, JsonReading) {
  // One document covers four rules: "ChainID" matches "chainId" despite its case, a 30-digit
  // number that no 64-bit integer holds is kept exactly, null leaves the fork unset, and an
  // unknown key is skipped whatever its value.
  auto big = ChainConfig::UnmarshalJSON(
      R"({"ChainID": 123456789012345678901234567890, "homesteadBlock": null, "eip155Block": 10, "unknown": [1]})");
  ASSERT_TRUE(big) << big.error().Text();
  EXPECT_EQ(big->ChainId->String(), "123456789012345678901234567890");
  EXPECT_FALSE(big->HomesteadBlock.has_value());
  EXPECT_EQ(*big->EIP155Block, BigInt(10));

  struct Case {
    std::string_view json, want;
  };
  // Each document has a single fault and must give exactly the message beside it. The lengths in
  // the hex messages count digits after the prefix, so "0x12" has length 2 against 64 for a hash
  // and 40 for an address.
  for (const auto& c : {
           Case{R"({"chainId": "1"})", "json: cannot unmarshal string into Go struct field ChainConfig.ChainId of type *big.Int"},
           Case{R"({"daoForkSupport": 1})", "json: cannot unmarshal number into Go struct field ChainConfig.DAOForkSupport of type bool"},
           Case{R"({"eip150Hash": "0x12"})", "hex string has length 2, want 64 for Hash"},
           Case{R"({"feeRecipient": "0x12"})", "hex string has length 2, want 40 for Address"},
           Case{R"({"feeRecipient": 18})", "json: cannot unmarshal number into Go struct field ChainConfig.FeeRecipient of type common.Address"},
           Case{R"({"homesteadBlock": 1.5})", "math/big: cannot unmarshal \"1.5\" into a *big.Int"},
           Case{R"([1])", "json: cannot unmarshal array into Go value of type params.ChainConfig"},
       }) {
    auto r = ChainConfig::UnmarshalJSON(c.json);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().Text(), c.want);
  }
  // Malformed JSON only has to fail; the parser's wording is not fixed here.
  EXPECT_FALSE(ChainConfig::UnmarshalJSON("{"));
}

// Walks the main network's fork blocks. Time 0 and no merge are passed for every block because the
// forks in this table go by number.
TEST(ChainConfig, RuleFlagsPerBlock) {
  const ChainConfig& main = MainnetChainConfig();
  struct Case {
    int64_t block;
    bool homestead, dao, eip150, eip155, eip158;
    const GasTable* gas;
  };
  // A fork is in force in its own block: 1149999 is still without Homestead and 1150000 has it.
  // The DAO fork at 1920000 leaves the gas table alone, and the first rows show that the Homestead
  // table also serves the blocks before Homestead. At 2675000 EIP155 and EIP158 start together.
  const Case cases[] = {
      {0, false, false, false, false, false, &GasTableHomestead},
      {1149999, false, false, false, false, false, &GasTableHomestead},
      {1150000, true, false, false, false, false, &GasTableHomestead},
      {1920000, true, true, false, false, false, &GasTableHomestead},
      {2463000, true, true, true, false, false, &GasTableHomesteadGasRepriceFork},
      {2675000, true, true, true, true, true, &GasTableEIP158},
  };
  for (const auto& c : cases) {
    const BigInt n(c.block);
    const Rules r = main.Rules(n, 0, false);
    EXPECT_EQ(r.IsHomestead(), c.homestead) << c.block;
    EXPECT_EQ(main.IsDAOFork(n), c.dao) << c.block;
    EXPECT_EQ(r.IsEIP150(), c.eip150) << c.block;
    EXPECT_EQ(r.IsEIP155, c.eip155) << c.block;
    EXPECT_EQ(r.IsEIP158(), c.eip158) << c.block;
    EXPECT_FALSE(r.IsByzantium());
    EXPECT_EQ(r.ChainId, BigInt(1));
    EXPECT_EQ(main.GasTable(n), *c.gas) << c.block;
  }
  EXPECT_EQ(main.GasTable(std::nullopt), GasTableHomestead);
  // The metropolis key is compared, never a rule set.
  EXPECT_EQ(AllProtocolChanges().Rules(BigInt(0), 0, false).fork, Fork::EIP158);
  // Rules holds a plain number, so a configuration without a chain identifier yields 0 rather than
  // none.
  EXPECT_EQ(ChainConfig{}.Rules(BigInt(5), 0, false).ChainId, BigInt(0));
}

// In each step `stored` is what the database has and `updated` what is to replace it; the second
// argument is the head's height. The head's time stays 0, as these forks go by number.
TEST(ChainConfig, CompatibilityCheck) {
  ChainConfig stored = TestChainConfig();
  stored.EIP155Block = BigInt(10);
  stored.EIP158Block = BigInt(100);
  ChainConfig updated = stored;
  updated.EIP155Block = BigInt(20);

  // At head 5 neither 10 nor 20 has been reached, so the fork can still move. At head 15 the chain
  // has already run blocks under the stored rule from 10 on, and the rewind goes to the block
  // before it, 10 - 1 = 9.
  EXPECT_TRUE(stored.CheckCompatible(updated, 5, 0).IsNil());
  auto err = stored.CheckCompatible(updated, 15, 0);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "mismatching EIP155 fork block in database (have 10, want 20, rewindto 9)");
  EXPECT_EQ(err.As<ConfigCompatError>()->RewindTo, 9u);

  // Conflicts at two heights: the rewind goes to the lowest.
  updated = stored;
  updated.HomesteadBlock = BigInt(5);
  updated.EIP158Block = BigInt(200);
  stored.HomesteadBlock = BigInt(3);
  // At head 150 both forks conflict: EIP158 (100 against 200) alone would ask for a rewind to 99,
  // Homestead (3 against 5) for 2. Stopping at 99 would leave blocks 3 and 4 under the wrong
  // rules, so 2 is expected.
  err = stored.CheckCompatible(updated, 150, 0);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "mismatching Homestead fork block in database (have 3, want 5, rewindto 2)");

  // Past EIP158 a different chain identifier conflicts too.
  updated = stored;
  updated.ChainId = BigInt(2);
  // Both numbers in this message are the EIP158 block, not the chain identifiers, which is why
  // they are equal. At head 99 the fork has not started and the identifier may still change.
  EXPECT_EQ(stored.CheckCompatible(updated, 100, 0).Text(),
            "mismatching EIP158 chain ID in database (have 100, want 100, rewindto 99)");
  EXPECT_TRUE(stored.CheckCompatible(updated, 99, 0).IsNil());

  // A fork only one side schedules; none counts as unbounded.
  updated = stored;
  updated.MetropolisBlock = BigInt(0);
  // The fork starts at block 0 and there is nothing before it, so the rewind stays at 0 instead of
  // going below.
  EXPECT_EQ(stored.CheckCompatible(updated, 0, 0).Text(),
            "mismatching Metropolis fork block in database (have <nil>, want 0, rewindto 0)");

  // The support flag matters only past the DAO fork.
  stored = MainnetChainConfig();
  updated = stored;
  updated.DAOForkSupport = false;
  EXPECT_TRUE(stored.CheckCompatible(updated, 1919999, 0).IsNil());
  // Both sides schedule the fork at the same block, so only the flag differs; the conflict appears
  // exactly when the head reaches 1920000.
  EXPECT_EQ(stored.CheckCompatible(updated, 1920000, 0).Text(),
            "mismatching DAO fork support flag in database (have 1920000, want 1920000, rewindto 1919999)");
}

// The later forks: read and written only when set, resolved in order,
// refused when this version does not run them, checked for order and
// compatibility.
TEST(ChainConfig, LaterForks) {
  auto c = ChainConfig::UnmarshalJSON(
      R"({"chainId": 5, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0,)"
      R"( "byzantiumBlock": 1, "constantinopleBlock": 2, "petersburgBlock": 3, "istanbulBlock": 4,)"
      R"( "muirGlacierBlock": 5, "blobSchedule": {"cancun": {"target": 3}}})");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->CheckSupported().IsNil());
  EXPECT_TRUE(c->CheckForkOrder().IsNil());
  // The index is the block number. Block 5 has Muir Glacier, which moves only the difficulty bomb,
  // so the rule set remains Istanbul.
  const Fork want[] = {Fork::EIP158, Fork::Byzantium, Fork::Constantinople, Fork::Petersburg, Fork::Istanbul,
                       Fork::Istanbul};
  for (int n = 0; n < 6; ++n) EXPECT_EQ(c->Rules(BigInt(n), 0, false).fork, want[n]) << n;
  EXPECT_TRUE(c->Rules(BigInt(2), 0, false).IsConstantinople() && !c->Rules(BigInt(2), 0, false).IsPetersburg());
  // Compares addresses: the result must be the shared table itself, not an equal copy.
  EXPECT_EQ(&c->GasTable(BigInt(4)), &GasTableIstanbul);
  auto back = ChainConfig::UnmarshalJSON(c->MarshalJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->MarshalJSON(), c->MarshalJSON());
  // The searched text ends right after "cancun" because the object keeps the spacing of its
  // source, while the keys around it are written without spaces.
  EXPECT_NE(c->MarshalJSON().find(R"("istanbulBlock":4,"muirGlacierBlock":5,"blobSchedule":{"cancun")"),
            std::string::npos);

  // Prague and Osaka by time are taken, and run.
  auto later = ChainConfig::UnmarshalJSON(
      R"({"londonBlock": 0, "terminalTotalDifficulty": 0, "shanghaiTime": 0, "cancunTime": 0, "pragueTime": 10,)"
      R"( "osakaTime": 20})");
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->CheckSupported().IsNil()) << later->CheckSupported().Text();
  // Times 10 and 20 are exactly the scheduled values, so a timed fork is in force from a block
  // whose time equals its own. The earlier forks missing from this document do not hold back the
  // later ones.
  EXPECT_EQ(later->Rules(BigInt(1), 10, true).fork, Fork::Prague);
  EXPECT_EQ(later->Rules(BigInt(1), 20, true).fork, Fork::Osaka);
  auto bad_time = ChainConfig::UnmarshalJSON(R"({"shanghaiTime": -1})");
  ASSERT_FALSE(bad_time);
  EXPECT_EQ(bad_time.error().Text(),
            "json: cannot unmarshal number -1 into Go struct field ChainConfig.ShanghaiTime of type uint64");

  // Order: a later fork before an earlier one names both; the pre-Byzantium
  // forks keep any order a stored chain has.
  ChainConfig order = *c;
  order.PetersburgBlock = BigInt(1);
  EXPECT_EQ(order.CheckForkOrder().Text(),
            "fork petersburgBlock (block 1) is scheduled before fork constantinopleBlock (block 2)");
  order = *c;
  order.ByzantiumBlock.reset();  // a fork left out may be skipped
  EXPECT_TRUE(order.CheckForkOrder().IsNil());
  // Homestead at 9 lies after forks at 0 to 5 and is still accepted.
  order.HomesteadBlock = BigInt(9);
  EXPECT_TRUE(order.CheckForkOrder().IsNil());
  order.ShanghaiTime = 10;
  order.CancunTime = 5;
  // This configuration has no terminal total difficulty either; the expected text shows that times
  // in the wrong order are reported ahead of that.
  EXPECT_EQ(order.CheckForkOrder().Text(), "fork cancunTime (time 5) is scheduled before fork shanghaiTime (time 10)");

  // Compatibility: a changed later fork below the head rewinds below it.
  ChainConfig updated = *c;
  updated.IstanbulBlock = BigInt(8);
  EXPECT_TRUE(c->CheckCompatible(updated, 3, 0).IsNil());
  // Head 6 is past the stored block 4 but not the new block 8, and that is enough for a conflict:
  // blocks 4 to 6 ran with Istanbul, which the new configuration denies them. At head 3 neither
  // block was reached.
  EXPECT_EQ(c->CheckCompatible(updated, 6, 0).Text(),
            "mismatching Istanbul fork block in database (have 4, want 8, rewindto 3)");
}

// Paris by terminal total difficulty, the later forks by block time on top
// of it: resolved from the block's number, time and place past the merge.
TEST(ChainConfig, MergeAndTimedForks) {
  auto c = ChainConfig::UnmarshalJSON(
      R"({"chainId": 7, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0,)"
      R"( "byzantiumBlock": 0, "constantinopleBlock": 0, "petersburgBlock": 0, "istanbulBlock": 0,)"
      R"( "berlinBlock": 0, "londonBlock": 0, "arrowGlacierBlock": 0, "grayGlacierBlock": 0,)"
      R"( "mergeNetsplitBlock": 0, "terminalTotalDifficulty": 0, "shanghaiTime": 100, "cancunTime": 200})");
  ASSERT_TRUE(c) << c.error().Text();
  EXPECT_TRUE(c->CheckSupported().IsNil());
  EXPECT_TRUE(c->CheckForkOrder().IsNil());
  // Set after both checks have run on the parsed value. The copies made below, the text form and
  // the JSON at the end of this test all carry this 300.
  c->PragueTime = 300;  // refused in a configuration, resolved all the same
  struct Case {
    uint64_t time;
    bool merged;
    Fork want;
  };
  // The merge flag comes before the clock: at time 500 an unmerged block stays at London although
  // all three times have passed, and a merged block at time 0 is already Paris. 99 and 100, then
  // 199 and 200, are the two sides of Shanghai and Cancun.
  for (const Case& k : {Case{50, false, Fork::London}, Case{500, false, Fork::London}, Case{0, true, Fork::Paris},
                        Case{99, true, Fork::Paris}, Case{100, true, Fork::Shanghai}, Case{199, true, Fork::Shanghai},
                        Case{200, true, Fork::Cancun}, Case{300, true, Fork::Prague}}) {
    EXPECT_EQ(c->ForkAt(BigInt(1), k.time, k.merged), k.want) << k.time << " " << k.merged;
    EXPECT_EQ(c->Rules(BigInt(1), k.time, k.merged).fork, k.want);
  }
  EXPECT_TRUE(c->IsLondon(BigInt(1)) && c->ForkByNumber(BigInt(1)) == Fork::London);
  // The forks up to Metropolis are printed even when unset, as <nil>. Muir Glacier is not
  // scheduled here and leaves no trace, so later forks appear only when set. With neither engine
  // configured the last entry reads unknown.
  EXPECT_EQ(c->String(),
            "{ChainID: 7 Homestead: 0 DAO: <nil> DAOSupport: false EIP150: 0 EIP155: 0 EIP158: 0 Metropolis: <nil> "
            "Byzantium: 0 Constantinople: 0 Petersburg: 0 Istanbul: 0 Berlin: 0 London: 0 ArrowGlacier: 0 "
            "GrayGlacier: 0 MergeNetsplit: 0 TerminalTotalDifficulty: 0 ShanghaiTime: 100 CancunTime: 200 "
            "PragueTime: 300 Engine: unknown}");

  // Without a terminal total difficulty nothing is past the merge.
  ChainConfig london = *c;
  london.TerminalTotalDifficulty.reset();
  // The caller says the block is merged and the time is past every timed fork, yet without the
  // terminal difficulty neither counts.
  EXPECT_EQ(london.ForkAt(BigInt(1), 1000, true), Fork::London);
  EXPECT_FALSE(london.IsPostMerge(BigInt(1000)));
  ChainConfig later = *c;
  later.TerminalTotalDifficulty = BigInt(0xc0000);
  // The parent's difficulty one below the limit is not enough, and equal to it is.
  EXPECT_FALSE(later.IsPostMerge(BigInt(0xbffff)));
  EXPECT_TRUE(later.IsPostMerge(BigInt(0xc0000)));

  // What the merge and the timed forks build on.
  struct OrderCase {
    std::function<void(ChainConfig&)> change;
    std::string want;
  };
  // Each change is applied to a fresh copy of the valid configuration. In the second case the two
  // glacier forks and the netsplit are removed because they sit at block 0 and would come before
  // London at 5, giving an ordering error instead of the one wanted.
  const OrderCase orders[] = {
      {[](ChainConfig& x) { x.LondonBlock.reset(); }, "fork terminalTotalDifficulty is set without londonBlock"},
      {[](ChainConfig& x) { x.LondonBlock = BigInt(5); x.ArrowGlacierBlock.reset(); x.GrayGlacierBlock.reset(); x.MergeNetsplitBlock.reset(); },
       "fork terminalTotalDifficulty 0 starts the chain merged: londonBlock must be 0, not 5"},
      {[](ChainConfig& x) { x.TerminalTotalDifficulty.reset(); },
       "fork shanghaiTime is set without terminalTotalDifficulty"},
      {[](ChainConfig& x) { x.MergeNetsplitBlock = BigInt(0); x.GrayGlacierBlock = BigInt(3); },
       "fork mergeNetsplitBlock (block 0) is scheduled before fork grayGlacierBlock (block 3)"},
  };
  for (const auto& o : orders) {
    ChainConfig x = *c;
    o.change(x);
    EXPECT_EQ(x.CheckForkOrder().Text(), o.want);
  }
  ChainConfig merging_later = *c;
  // With a difficulty above 0 the chain starts unmerged, so London may come at block 5. The three
  // forks after it move to 6 to keep the order; sharing one block is allowed.
  merging_later.TerminalTotalDifficulty = BigInt(0xc0000);
  merging_later.LondonBlock = BigInt(5);
  merging_later.ArrowGlacierBlock = merging_later.GrayGlacierBlock = merging_later.MergeNetsplitBlock = BigInt(6);
  EXPECT_TRUE(merging_later.CheckForkOrder().IsNil());

  // A timed fork is compared against the head's time and rewinds below it.
  ChainConfig updated = *c;
  updated.ShanghaiTime = 150;
  // All block forks agree, so height 1000 plays no part. At time 99 neither 100 nor 150 has come;
  // at 120 the stored Shanghai is in force and the new one is not, which gives 100 - 1 = 99 as the
  // rewind time.
  EXPECT_TRUE(c->CheckCompatible(updated, 1000, 99).IsNil());
  auto err = c->CheckCompatible(updated, 1000, 120);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "mismatching Shanghai fork timestamp in database (have time 100, want time 150, rewindto time 99)");
  const auto* compat = err.As<ConfigCompatError>();
  ASSERT_NE(compat, nullptr);
  EXPECT_TRUE(compat->ByTime());
  EXPECT_EQ(compat->RewindToTime, 99u);
  // A block fork below the head and a timed one: the rewind goes to the
  // conflict found first at the lowered head.
  updated.CancunTime.reset();
  // At time 250 the head is past the stored Shanghai (100) and Cancun (200), and both differ from
  // the new configuration. Cancun alone would give 199; the lower 99 has to be reported.
  EXPECT_EQ(c->CheckCompatible(updated, 1000, 250).Text(),
            "mismatching Shanghai fork timestamp in database (have time 100, want time 150, rewindto time 99)");
  updated = *c;
  updated.ArrowGlacierBlock = BigInt(10);
  // Only the Arrow Glacier block differs now, so the error is one by block number. The stored fork
  // is at 0 and the rewind cannot go below that.
  EXPECT_EQ(c->CheckCompatible(updated, 1000, 250).Text(),
            "mismatching Arrow Glacier fork block in database (have 0, want 10, rewindto 0)");

  auto back = ChainConfig::UnmarshalJSON(c->MarshalJSON());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->MarshalJSON(), c->MarshalJSON());
  EXPECT_NE(c->MarshalJSON().find(R"("terminalTotalDifficulty":0,"shanghaiTime":100,"cancunTime":200,"pragueTime":300)"),
            std::string::npos);
}

TEST(ChainConfig, TextForms) {
  EXPECT_EQ(MainnetChainConfig().String(),
            "{ChainID: 1 Homestead: 1150000 DAO: 1920000 DAOSupport: true EIP150: 2463000 EIP155: 2675000 "
            "EIP158: 2675000 Metropolis: 9223372036854775807 Engine: ethash}");
  // Shows which entries are printed for an empty configuration: those up to Metropolis and the
  // engine, with nothing for the later forks.
  EXPECT_EQ(ChainConfig{}.String(),
            "{ChainID: <nil> Homestead: <nil> DAO: <nil> DAOSupport: false EIP150: <nil> EIP155: <nil> EIP158: <nil> "
            "Metropolis: <nil> Engine: unknown}");
  EXPECT_EQ(RinkebyChainConfig().String().ends_with("Engine: clique}"), true);
}

TEST(ProtocolParams, Constants) {
  EXPECT_EQ(Version, "1.6.5-stable");
  EXPECT_EQ(std::string(DAOForkBlockExtra.begin(), DAOForkBlockExtra.end()), "dao-hard-fork");
  // The list is pinned by its first two entries and its last one.
  const auto& drain = DAODrainList();
  EXPECT_EQ(drain.front().Hex(), "0xd4fe7bc31cedb7bfb8a345f31e668033056b2728");
  EXPECT_EQ(drain[1].Hex(), "0xb3fb0e5aba0e20e5c49d252dfd30e102b171a425");
  EXPECT_EQ(drain.back().Hex(), "0x807640a13483f8ac783c557fcdf27be11ea4ac7a");
  // Works on a sorted copy because adjacent_find sees only neighbouring equals; sorting brings any
  // repeated address together, and reaching the end means there was none.
  std::vector<common::Address> sorted(drain.begin(), drain.end());
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "no duplicates";
  EXPECT_EQ(TargetGasLimit(), GenesisGasLimit);
}

}  // namespace
}  // namespace tarncore::params
