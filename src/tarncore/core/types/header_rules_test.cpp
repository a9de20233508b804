/*
 * Checks how a header's number, time and difficulty select the fork, for its own block and for the
 * one after it. Merging builds configurations that differ only in their terminal total difficulty,
 * and At builds headers with just the three fields that matter. The cases sit on or next to the
 * fork times 100 and 200, where an error of one second would show.
 */
#include "tarncore/core/types/header_rules.h"

#include <gtest/gtest.h>

#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

params::ChainConfig Merging(std::optional<BigInt> ttd) {
  params::ChainConfig c;
  c.ChainId = BigInt(9);
  // The block-numbered forks through London are all active from block 0, so only the merge and the
  // two fork times tell the cases apart.
  for (auto* b : {&c.HomesteadBlock, &c.EIP150Block, &c.EIP155Block, &c.EIP158Block, &c.ByzantiumBlock,
                  &c.ConstantinopleBlock, &c.PetersburgBlock, &c.IstanbulBlock, &c.BerlinBlock, &c.LondonBlock}) {
    *b = BigInt(0);
  }
  // An empty ttd makes a chain that never merges, while 0 makes one that is merged from the start.
  c.TerminalTotalDifficulty = std::move(ttd);
  c.ShanghaiTime = 100;
  c.CancunTime = 200;
  return c;
}

Header At(int64_t number, int64_t time, int64_t difficulty) {
  Header h;
  h.Number = BigInt(number);
  h.Time = BigInt(time);
  h.Difficulty = BigInt(difficulty);
  return h;
}

// A header is past the merge when its chain has a terminal total
// difficulty and it has no difficulty; its rules and signer follow.
TEST(HeaderRules, FromTheHeadersNumberTimeAndDifficulty) {
  const params::ChainConfig merged = Merging(BigInt(0)), later = Merging(BigInt(1'000'000)), never = Merging({});
  struct Case {
    const char* name;
    const params::ChainConfig* config;
    Header header;
    bool post_merge;
    params::Fork fork;
  };
  // The later and never rows use time 300, past both fork times, yet expect London when the block
  // isn't past the merge: time alone must not turn on Shanghai or Cancun.
  const Case cases[] = {
      {"merged from the start", &merged, At(1, 50, 0), true, params::Fork::Paris},
      {"at shanghaiTime", &merged, At(2, 100, 0), true, params::Fork::Shanghai},
      {"at cancunTime", &merged, At(3, 200, 0), true, params::Fork::Cancun},
      {"proof of work before a later merge", &later, At(4, 300, 131072), false, params::Fork::London},
      {"past a later merge", &later, At(5, 300, 0), true, params::Fork::Cancun},
      {"a chain that never merges", &never, At(6, 300, 0), false, params::Fork::London},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPostMerge(*c.config, c.header), c.post_merge) << c.name;
    EXPECT_EQ(HeaderRules(*c.config, c.header).fork, c.fork) << c.name;
    EXPECT_EQ(HeaderRules(*c.config, c.header).ChainId, BigInt(9)) << c.name;
    // The expected signer is the same in every row, from London to Cancun.
    EXPECT_TRUE(MakeSigner(*c.config, c.header)->Equal(*NewLondonSigner(BigInt(9)))) << c.name;
  }
  Header far = At(1, 0, 0);
  // 2^70 doesn't fit in 64 bits, so the time must saturate rather than be cut to its low bits,
  // which are 0 and would give Paris.
  far.Time = BigInt(1).Lsh(70);
  EXPECT_EQ(HeaderTime(far), UINT64_MAX);
  EXPECT_EQ(HeaderRules(merged, far).fork, params::Fork::Cancun);
}

// The next block: one higher, a second later at the earliest, past the merge
// when its parent is or the chain starts merged.
TEST(HeaderRules, NextBlockRules) {
  const params::ChainConfig merged = Merging(BigInt(0)), later = Merging(BigInt(1'000'000));
  // The next time is 99 + 1 = 100, exactly shanghaiTime. The parent's difficulty doesn't matter
  // because the terminal total difficulty is 0.
  EXPECT_EQ(NextBlockRules(merged, At(0, 99, 131072)).fork, params::Fork::Shanghai);  // a genesis with difficulty
  // 98 + 1 = 99 is one second short of shanghaiTime.
  EXPECT_EQ(NextBlockRules(merged, At(5, 98, 0)).fork, params::Fork::Paris);
  // Time 501 is past both forks, but a parent with difficulty on a chain that merges later keeps
  // the next block at London.
  EXPECT_EQ(NextBlockRules(later, At(5, 500, 131072)).fork, params::Fork::London);
  EXPECT_EQ(NextBlockRules(later, At(5, 500, 0)).fork, params::Fork::Cancun);
  EXPECT_TRUE(NextBlockRules(merged, At(5, 98, 0)).IsEIP155);
}

}  // namespace
}  // namespace tarncore::core::types
