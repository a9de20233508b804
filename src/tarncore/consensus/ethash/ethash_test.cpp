/*
 * Runs the fake-seal engine and the difficulty rules on tiny chains built by hand. Helpers make a
 * config, a genesis header and valid children; the tests then change a field and compare the error
 * text, or check balances and state roots after Finalize. FakeChain takes the place of the
 * database, so a header's parent has to be added to it, or precede the header in a batch, before
 * the engine can judge the header. A child stores its parent's hash, so the parent must be final
 * before the child is made.
 */
#include "tarncore/consensus/ethash/ethash.h"

#include <gtest/gtest.h>

#include <map>

#include "tarncore/consensus/ethash/difficulty.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::consensus::ethash {
namespace {

using support::BigInt;

// A chain of headers kept in a map, enough for the header and uncle rules.
class FakeChain final : public ChainReader {
 public:
  explicit FakeChain(params::ChainConfig config) : config_(std::move(config)) {}
  // Keyed by hash, so rival blocks of one height can be held side by side.
  void Add(types::BlockPtr b) { blocks_[b->Hash()] = std::move(b); }

  const params::ChainConfig& Config() const override { return config_; }
  types::Header CurrentHeader() const override { return {}; }
  std::optional<types::Header> GetHeader(const common::Hash& hash, uint64_t number) const override {
    auto b = GetBlock(hash, number);
    if (!b) return std::nullopt;
    return b->GetHeader();
  }
  std::optional<types::Header> GetHeaderByHash(const common::Hash& hash) const override {
    auto it = blocks_.find(hash);
    if (it == blocks_.end()) return std::nullopt;
    return it->second->GetHeader();
  }
  // Always nullopt, so a rule that looked for ancestors by height alone would not find them.
  std::optional<types::Header> GetHeaderByNumber(uint64_t) const override { return std::nullopt; }
  // Sums difficulties from the block itself down to number 0. The walk also ends at a gap: an
  // unknown block gives 0 and not nullopt, and a missing ancestor gives a partial sum, so a test
  // must add the whole ancestry first.
  std::optional<BigInt> GetTd(const common::Hash& hash, uint64_t number) const override {
    BigInt td;
    for (auto b = GetBlock(hash, number); b;
         b = b->NumberU64() == 0 ? nullptr : GetBlock(b->ParentHash(), b->NumberU64() - 1)) {
      td += b->Difficulty();
    }
    return td;
  }
  // Hash and number must agree; a stored block asked for under another number counts as not found.
  types::BlockPtr GetBlock(const common::Hash& hash, uint64_t number) const override {
    auto it = blocks_.find(hash);
    if (it == blocks_.end() || it->second->NumberU64() != number) return nullptr;
    return it->second;
  }

 private:
  params::ChainConfig config_;
  std::map<common::Hash, types::BlockPtr> blocks_;
};

// The forks not set here stay unscheduled, so blocks follow the Homestead difficulty rule and earn
// the 5 ether reward.
params::ChainConfig Homestead() {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  return c;
}

// UncleHash keeps its default, which is not the hash of an empty uncle list. Under the Byzantium
// rule such a parent counts as having uncles, which raises its child's difficulty by one step.
types::Header Genesis() {
  types::Header h;
  h.Number = BigInt(0);
  h.Time = BigInt(1000);
  h.Difficulty = BigInt(131072);
  h.GasLimit = BigInt(4712388);
  return h;
}

// A valid child of parent, 10 seconds later.
types::Header Child(const params::ChainConfig& config, const types::Header& parent) {
  types::Header h;
  h.ParentHash = parent.Hash();
  h.Number = parent.Number + BigInt(1);
  h.Time = parent.Time + BigInt(10);
  // Depends on the Time set above, so a test that moves Time and still wants a valid header
  // computes this again. A Homestead child of the genesis gets 1 − 10/10 = 0 steps and keeps
  // 131072.
  h.Difficulty = CalcDifficulty(config, h.Time, parent);
  h.GasLimit = parent.GasLimit;
  h.UncleHash = types::EmptyUncleHash;
  return h;
}

TEST(DifficultyTest, FollowsTheRuleOfTheChildsNumber) {
  // The fields are time, number and difficulty. One step is 2048000 / 2048 = 1000.
  const ParentInfo parent{BigInt(1000), BigInt(99), BigInt(2048000)};
  // Frontier: up by parent/2048 under 13 seconds, down from 13 on.
  EXPECT_EQ(CalcDifficultyFrontier(BigInt(1012), parent, 13), BigInt(2049000));
  EXPECT_EQ(CalcDifficultyFrontier(BigInt(1013), parent, 13), BigInt(2047000));
  // Homestead: 1 − (Δt / 10) steps of parent/2048, at most 99 down.
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(1009), parent), BigInt(2049000));
  // 25 / 10 = 2 in whole numbers, so 1 − 2 = −1 step.
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(1025), parent), BigInt(2047000));
  // 99000 seconds would give 1 − 9900 steps, which the limit cuts to −99.
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(100000), parent), BigInt(2048000 - 99 * 1000));
  // Never below the minimum; the bomb adds 2^(period − 2) from period 2.
  const ParentInfo low{BigInt(1000), BigInt(199998), BigInt(131072)};
  // A fall of 99 steps of 64 would pass below 131072, so the minimum holds. The child is block
  // 199999, still in period 1, so the bomb adds nothing.
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(2000), low), BigInt(131072));
  const ParentInfo bomb{BigInt(1000), BigInt(199999), BigInt(131072)};
  // The child is block 200000, in period 2, and the bomb adds 2^0 = 1. The result lies above the
  // minimum because the bomb is added after the minimum is applied.
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(2000), bomb), BigInt(131072 + 1));
  EXPECT_EQ(CalcDifficultyFrontier(BigInt(2000), bomb, 13), BigInt(131072 + 1));
}

// Each glacier moves the bomb further back where its key is scheduled:
// 9M blocks (Muir Glacier), 10.7M (Arrow Glacier), 11.4M (Gray Glacier).
TEST(DifficultyTest, GlaciersDelayTheBomb) {
  params::ChainConfig c;
  c.HomesteadBlock = c.EIP150Block = c.EIP155Block = c.EIP158Block = BigInt(0);
  c.ByzantiumBlock = c.ConstantinopleBlock = c.PetersburgBlock = c.MuirGlacierBlock = BigInt(0);
  types::Header parent;
  // The child is block 11,600,000. Less the three delays that leaves 2,600,000, 900,000 and
  // 200,000 blocks, hence periods 26, 9 and 2 of 100,000 blocks and bombs of 2^24, 2^7 and 2^0.
  parent.Number = BigInt(11'599'999);
  parent.Time = BigInt(1000);
  parent.Difficulty = BigInt(2048000);
  // Without this the parent would count as having uncles and the child would rise by two steps,
  // not one.
  parent.UncleHash = types::EmptyUncleHash;
  // 8 seconds give 1 − 8/9 = 1 step of 1000 up, so whatever exceeds base is the bomb alone.
  const BigInt time(1008), base(2049000);
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(1).Lsh(24));  // period 26
  c.ArrowGlacierBlock = BigInt(0);
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(128));  // period 9
  c.GrayGlacierBlock = BigInt(0);
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(1));  // period 2
  // The key is compared with the child's number, 11,600,000, so a fork one block later leaves the
  // Arrow Glacier delay in force.
  c.GrayGlacierBlock = BigInt(11'600'001);  // not yet
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(128));
}

TEST(EthashTest, HeaderRules) {
  const params::ChainConfig config = Homestead();
  FakeChain chain(config);
  const types::Header genesis = Genesis();
  chain.Add(types::NewBlockWithHeader(genesis));
  const auto engine = Ethash::NewFaker();

  struct Case {
    const char* name;
    std::function<void(types::Header&)> change;
    std::string want;  // empty: accepted
  };
  // The texts also pin the order of the checks: "same time" leaves a difficulty that no longer
  // fits its time, yet the timestamp is reported. The gas limit must move by less than 4712388 /
  // 1024 = 4601, so a step of 4601 fails and 4600 passes.
  const std::vector<Case> cases = {
      {"valid", [](types::Header&) {}, ""},
      {"extra 32 bytes", [](types::Header& h) { h.Extra.assign(32, 1); }, ""},
      {"extra 33 bytes", [](types::Header& h) { h.Extra.assign(33, 1); }, "extra-data too long: 33 > 32"},
      {"same time", [&](types::Header& h) { h.Time = genesis.Time; }, "timestamp equals parent's"},
      {"future", [](types::Header& h) { h.Time = BigInt(4000000000LL); }, "block in the future"},
      {"difficulty", [](types::Header& h) { h.Difficulty += BigInt(1); },
       "invalid difficulty: have 131073, want 131072"},
      {"gas used", [](types::Header& h) { h.GasUsed = h.GasLimit + BigInt(1); },
       "invalid gasUsed: have 4712389, gasLimit 4712388"},
      {"gas limit step", [](types::Header& h) { h.GasLimit += BigInt(4601); },
       "invalid gas limit: have 4716989, want 4712388 += 4601"},
      {"gas limit just inside", [](types::Header& h) { h.GasLimit += BigInt(4600); }, ""},
  };
  for (const Case& c : cases) {
    types::Header h = Child(config, genesis);
    c.change(h);
    EXPECT_EQ(engine->VerifyHeader(chain, h, true).IsNil() ? "" : engine->VerifyHeader(chain, h, true).Text(),
              c.want)
        << c.name;
  }
  types::Header orphan = Child(config, genesis);
  // No block is stored under the zero hash, so the parent lookup fails.
  orphan.ParentHash = common::Hash();
  EXPECT_EQ(engine->VerifyHeader(chain, orphan, true), ErrUnknownAncestor);

  // A batch: results arrive in order, a header's parent may be in the batch.
  const types::Header a = Child(config, genesis);
  types::Header b = Child(config, a);
  types::Header bad = Child(config, b);
  // Changed after ParentHash was set, so the link to b still holds and the numbering rule is what
  // fails.
  bad.Number = BigInt(7);
  auto v = engine->VerifyHeaders(chain, {a, b, bad}, {true, true, true});
  // Each Recv takes the next result, so these three lines must follow the order of the batch.
  EXPECT_TRUE(v->Results().Recv()->IsNil());
  EXPECT_TRUE(v->Results().Recv()->IsNil());
  EXPECT_EQ(*v->Results().Recv(), ErrInvalidNumber);
}

TEST(EthashTest, UnclesAndRewards) {
  const params::ChainConfig config = Homestead();
  FakeChain chain(config);
  const types::Header genesis = Genesis();
  chain.Add(types::NewBlockWithHeader(genesis));
  const types::Header one = Child(config, genesis);
  chain.Add(types::NewBlockWithHeader(one));
  types::Header uncle = Child(config, genesis);
  uncle.Coinbase.SetBytes(std::vector<uint8_t>{0xaa});
  // The later time and the other coinbase give the uncle a hash different from that of one, making
  // it a rival of block 1 and not the ancestor itself.
  uncle.Time += BigInt(1);
  uncle.Difficulty = CalcDifficulty(config, uncle.Time, genesis);
  const types::Header two = Child(config, one);
  auto with = [&](std::vector<types::Header> uncles) {
    return types::NewBlock(two, {}, uncles, {});
  };
  const auto engine = Ethash::NewFaker();
  EXPECT_TRUE(engine->VerifyUncles(chain, *with({uncle})).IsNil());
  EXPECT_EQ(engine->VerifyUncles(chain, *with({uncle, uncle})), ErrDuplicateUncle);
  EXPECT_EQ(engine->VerifyUncles(chain, *with({one})), ErrUncleIsAncestor);
  // Three equal uncles report the count and not the duplicate, so the count is checked first.
  EXPECT_EQ(engine->VerifyUncles(chain, *with({uncle, uncle, uncle})), ErrTooManyUncles);
  types::Header sibling = Child(config, one);  // a child of the block's own parent
  sibling.Time += BigInt(1);
  sibling.Difficulty = CalcDifficulty(config, sibling.Time, one);
  // An uncle has to branch off before the block's parent; one built on that parent is refused
  // although its parent is an ancestor.
  EXPECT_EQ(engine->VerifyUncles(chain, *with({sibling})), ErrDanglingUncle);

  // Declared before state, which is given a pointer to it, so that it is destroyed after state.
  ethdb::MemDatabase db;
  auto state = core::state::StateDB::New(common::Hash(), &db);
  ASSERT_TRUE(state);
  // Finalize takes the header by non-const reference, so it works on a copy and two stays as it
  // was.
  types::Header h = two;
  h.Coinbase.SetBytes(std::vector<uint8_t>{0xbb});
  auto block = engine->Finalize(chain, h, **state, {}, {uncle}, {}, std::nullopt);
  const BigInt reward = FrontierBlockReward();
  // 5 + 5/32 = 5.15625 ether for including one uncle.
  EXPECT_EQ((*state)->GetBalance(h.Coinbase), reward + reward.Quo(BigInt(32)));
  // Uncle number 1 in block 2 earns (1 + 8 − 2) / 8 = 7/8 of the reward, 4.375 ether.
  EXPECT_EQ((*state)->GetBalance(uncle.Coinbase), (reward * BigInt(7)).Quo(BigInt(8)));
  // False because EIP158 is not scheduled here, so empty accounts are not removed from the state.
  EXPECT_EQ(block->Root(), (*state)->IntermediateRoot(false));
}

// A London chain that merges at twice the genesis difficulty: block 1 is the
// terminal proof-of-work block, block 2 the first past the merge.
params::ChainConfig MergingLondon() {
  params::ChainConfig c = Homestead();
  c.EIP150Block = c.EIP155Block = c.EIP158Block = c.ByzantiumBlock = c.ConstantinopleBlock = c.PetersburgBlock =
      c.IstanbulBlock = c.BerlinBlock = c.LondonBlock = BigInt(0);
  // The genesis total of 131072 is below 262144, so block 1 is still proof of work. Its own 131136
  // lifts the total to 262208, which puts block 2 past the merge.
  c.TerminalTotalDifficulty = BigInt(2 * 131072);
  return c;
}

types::Header LondonChild(const params::ChainConfig& config, const types::Header& parent, bool pos) {
  types::Header h = Child(config, parent);
  h.BaseFee = core::types::NextBaseFee(config, parent);
  // Must come after Child, which fills in a proof-of-work difficulty.
  if (pos) h.Difficulty = BigInt();
  return h;
}

TEST(EthashTest, PostMergeHeaderRules) {
  const params::ChainConfig config = MergingLondon();
  FakeChain chain(config);
  types::Header genesis = Genesis();
  // Starts the fee sequence the cases rely on. Every block is empty, so the fee falls by an eighth
  // each time: 1,000,000,000, then 875,000,000, then 765,625,000.
  genesis.BaseFee = BigInt(1'000'000'000);
  chain.Add(types::NewBlockWithHeader(genesis));
  const types::Header terminal = LondonChild(config, genesis, false);
  chain.Add(types::NewBlockWithHeader(terminal));
  const auto engine = Ethash::NewFaker();
  auto verify = [&](const types::Header& h) {
    const support::Error err = engine->VerifyHeader(chain, h, true);
    return err ? err.Text() : "";
  };

  // Before the terminal total difficulty a block must be proof of work.
  EXPECT_EQ(verify(LondonChild(config, genesis, true)), "invalid difficulty: have 0, want 131136");
  struct Case {
    const char* name;
    std::function<void(types::Header&)> change;
    std::string want;  // empty: accepted
  };
  // Each case changes a valid block 2. The far-off time passes because the future check is not
  // applied past the merge. The proof-of-work case computes 131136 again, since terminal has no
  // uncles and 1 − 10/9 = 0 steps.
  const std::vector<Case> cases = {
      {"valid", [](types::Header&) {}, ""},
      {"randomness in the mix digest", [](types::Header& h) { h.MixDigest[0] = 7; }, ""},
      {"any time after the parent's", [](types::Header& h) { h.Time = BigInt::FromUint64(UINT64_MAX); }, ""},
      {"proof of work", [&](types::Header& h) { h.Difficulty = CalcDifficulty(config, h.Time, terminal); },
       "invalid difficulty: have 131136, want 0"},
      {"nonce", [](types::Header& h) { h.Nonce = types::EncodeNonce(1); }, "invalid nonce: have 1, want 0"},
      {"uncle hash", [](types::Header& h) { h.UncleHash = common::Hash(); },
       "invalid uncle hash: have 0000000000000000000000000000000000000000000000000000000000000000, want "
       "1dcc4de8dec75d7aab85b567b6ccd41ad312451b948a7413f0a142fd40d49347"},
      {"extra 33 bytes", [](types::Header& h) { h.Extra.assign(33, 1); }, "extra-data too long: 33 > 32"},
      {"base fee", [](types::Header& h) { *h.BaseFee += BigInt(1); },
       "invalid baseFee: have 765625001, want 765625000, parentBaseFee 875000000, parentGasUsed 0"},
      {"withdrawals root before Shanghai", [](types::Header& h) { h.WithdrawalsHash = types::EmptyRootHash; },
       "invalid withdrawalsHash: have 56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421, expected nil"},
      {"blob gas before Cancun", [](types::Header& h) { h.BlobGasUsed = 0; },
       "invalid blobGasUsed: have 0, expected nil"},
  };
  for (const Case& c : cases) {
    types::Header h = LondonChild(config, terminal, true);
    c.change(h);
    EXPECT_EQ(verify(h), c.want) << c.name;
  }

  // A batch carries the total difficulty from header to header.
  const types::Header first_pos = LondonChild(config, terminal, true);
  // Neither this header nor first_pos is in the chain yet, so their parents can only be found in
  // the batch.
  const types::Header second_pos = LondonChild(config, first_pos, true);
  auto v = engine->VerifyHeaders(chain, {terminal, first_pos, second_pos}, {true, true, true});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(v->Results().Recv()->IsNil()) << i;
  types::Header late_pow = LondonChild(config, first_pos, false);
  // Any nonzero difficulty would do, as the rule past the merge wants exactly 0.
  late_pow.Difficulty = BigInt(131072);
  v = engine->VerifyHeaders(chain, {first_pos, late_pow}, {true, true});
  EXPECT_TRUE(v->Results().Recv()->IsNil());
  EXPECT_EQ(v->Results().Recv()->Text(), "invalid difficulty: have 131072, want 0");

  // Past the merge there are no uncles and no reward; withdrawals are
  // credited in gwei, and one of 0 touches its account.
  chain.Add(types::NewBlockWithHeader(first_pos));
  // The parent first_pos has to be stored by now: for an unknown block FakeChain reports a total
  // of 0, which is short of the terminal one.
  EXPECT_EQ(engine->VerifyUncles(chain, *types::NewBlock(second_pos, {}, {terminal}, {})), ErrUnclesAfterMerge);
  ethdb::MemDatabase db;
  auto state = core::state::StateDB::New(common::Hash(), &db);
  ASSERT_TRUE(state);
  types::Header h = second_pos;
  h.Coinbase.SetBytes(std::vector<uint8_t>{0xbb});
  const common::Address to = common::HexToAddress("0x00000000000000000000000000000000000000aa");
  // The entries for one address add up: 3 + 4 = 7 gwei, or 7,000,000,000 wei. The entry of 0 names
  // the coinbase, whose balance then also shows that no reward was paid.
  const types::Withdrawals withdrawals = {{0, 1, to, 3}, {1, 1, to, 4}, {2, 2, h.Coinbase, 0}};
  auto block = engine->Finalize(chain, h, **state, {}, {}, {}, withdrawals);
  EXPECT_EQ((*state)->GetBalance(to), BigInt(7'000'000'000));
  EXPECT_EQ((*state)->GetBalance(h.Coinbase), BigInt());
  EXPECT_EQ(block->Withdrawals(), withdrawals);
  // Finalize sets this root from the list; second_pos carried none.
  EXPECT_EQ(block->header().WithdrawalsHash, types::DeriveSha(withdrawals));
  // True because EIP158 is active: the coinbase is touched but empty, so it is left out of the
  // state.
  EXPECT_EQ(block->Root(), (*state)->IntermediateRoot(true));
}

}  // namespace
}  // namespace tarncore::consensus::ethash
