#include "tarncore/consensus/ethash/ethash.h"

#include <gtest/gtest.h>

#include <map>

#include "tarncore/consensus/ethash/difficulty.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::consensus::ethash {
namespace {

using support::BigInt;

// A chain of headers kept in a map, enough for the header and uncle rules.
class FakeChain final : public ChainReader {
 public:
  explicit FakeChain(params::ChainConfig config) : config_(std::move(config)) {}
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
  std::optional<types::Header> GetHeaderByNumber(uint64_t) const override { return std::nullopt; }
  std::optional<BigInt> GetTd(const common::Hash& hash, uint64_t number) const override {
    BigInt td;
    for (auto b = GetBlock(hash, number); b; b = b->NumberU64() == 0 ? nullptr : GetBlock(b->ParentHash(), b->NumberU64() - 1)) {
      td += b->Difficulty();
    }
    return td;
  }
  types::BlockPtr GetBlock(const common::Hash& hash, uint64_t number) const override {
    auto it = blocks_.find(hash);
    if (it == blocks_.end() || it->second->NumberU64() != number) return nullptr;
    return it->second;
  }

 private:
  params::ChainConfig config_;
  std::map<common::Hash, types::BlockPtr> blocks_;
};

params::ChainConfig Homestead() {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  return c;
}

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
  h.Difficulty = CalcDifficulty(config, h.Time, parent);
  h.GasLimit = parent.GasLimit;
  h.UncleHash = types::EmptyUncleHash;
  return h;
}

TEST(DifficultyTest, FollowsTheRuleOfTheChildsNumber) {
  const ParentInfo parent{BigInt(1000), BigInt(99), BigInt(2048000)};
  // Frontier: up by parent/2048 under 13 seconds, down from 13 on.
  EXPECT_EQ(CalcDifficultyFrontier(BigInt(1012), parent, 13), BigInt(2049000));
  EXPECT_EQ(CalcDifficultyFrontier(BigInt(1013), parent, 13), BigInt(2047000));
  // Homestead: 1 − (Δt / 10) steps of parent/2048, at most 99 down.
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(1009), parent), BigInt(2049000));
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(1025), parent), BigInt(2047000));
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(100000), parent), BigInt(2048000 - 99 * 1000));
  // Never below the minimum; the bomb adds 2^(period − 2) from period 2.
  const ParentInfo low{BigInt(1000), BigInt(199998), BigInt(131072)};
  EXPECT_EQ(CalcDifficultyHomestead(BigInt(2000), low), BigInt(131072));
  const ParentInfo bomb{BigInt(1000), BigInt(199999), BigInt(131072)};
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
  parent.Number = BigInt(11'599'999);
  parent.Time = BigInt(1000);
  parent.Difficulty = BigInt(2048000);
  parent.UncleHash = types::EmptyUncleHash;
  const BigInt time(1008), base(2049000);
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(1).Lsh(24));  // period 26
  c.ArrowGlacierBlock = BigInt(0);
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(128));  // period 9
  c.GrayGlacierBlock = BigInt(0);
  EXPECT_EQ(CalcDifficulty(c, time, parent), base + BigInt(1));  // period 2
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
  orphan.ParentHash = common::Hash();
  EXPECT_EQ(engine->VerifyHeader(chain, orphan, true), ErrUnknownAncestor);

  // A batch: results arrive in order, a header's parent may be in the batch.
  const types::Header a = Child(config, genesis);
  types::Header b = Child(config, a);
  types::Header bad = Child(config, b);
  bad.Number = BigInt(7);
  auto v = engine->VerifyHeaders(chain, {a, b, bad}, {true, true, true});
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
  EXPECT_EQ(engine->VerifyUncles(chain, *with({uncle, uncle, uncle})), ErrTooManyUncles);
  types::Header sibling = Child(config, one);  // a child of the block's own parent
  sibling.Time += BigInt(1);
  sibling.Difficulty = CalcDifficulty(config, sibling.Time, one);
  EXPECT_EQ(engine->VerifyUncles(chain, *with({sibling})), ErrDanglingUncle);

  ethdb::MemDatabase db;
  auto state = core::state::StateDB::New(common::Hash(), &db);
  ASSERT_TRUE(state);
  types::Header h = two;
  h.Coinbase.SetBytes(std::vector<uint8_t>{0xbb});
  auto block = engine->Finalize(chain, h, **state, {}, {uncle}, {}, std::nullopt);
  const BigInt reward = FrontierBlockReward();
  EXPECT_EQ((*state)->GetBalance(h.Coinbase), reward + reward.Quo(BigInt(32)));
  EXPECT_EQ((*state)->GetBalance(uncle.Coinbase), (reward * BigInt(7)).Quo(BigInt(8)));
  EXPECT_EQ(block->Root(), (*state)->IntermediateRoot(false));
}

}  // namespace
}  // namespace tarncore::consensus::ethash
