#include "tarncore/consensus/misc/misc.h"
#include "tarncore/consensus/misc/eip1559.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {
namespace {

using support::BigInt;

// EIP-1559's base fee: the initial fee at the fork block, then up or down
// by at most an eighth around the target of half the limit (up by at least
// 1); the fork block's limit is measured from twice its parent's.
TEST(Eip1559, BaseFeeFromTheParent) {
  params::ChainConfig c;
  c.LondonBlock = BigInt(5);
  const BigInt gwei(1'000'000'000);
  struct Case {
    int64_t number, limit, used;
    std::optional<BigInt> fee;
    BigInt want;
  };
  const Case cases[] = {
      {4, 10'000'000, 9'000'000, std::nullopt, gwei},      // the fork block's parent
      {5, 10'000'000, 5'000'000, gwei, gwei},              // at the target
      {5, 10'000'000, 10'000'000, gwei, BigInt(1'125'000'000)},  // full: +1/8
      {5, 10'000'000, 0, gwei, BigInt(875'000'000)},             // empty: -1/8
      {5, 10'000'000, 4'000'000, gwei, BigInt(975'000'000)},
      {5, 10'000'000, 5'000'001, BigInt(7), BigInt(8)},  // the smallest rise is 1
      {5, 10'000'000, 0, BigInt(7), BigInt(7)},          // 7/8 rounds to no fall
  };
  for (const Case& k : cases) {
    const ParentFees p{BigInt(k.number), BigInt(k.limit), BigInt(k.used), k.fee};
    EXPECT_EQ(CalcBaseFee(c, p), k.want) << k.number << " " << k.used;
    EXPECT_TRUE(VerifyEip1559BaseFee(c, p, k.want).IsNil());
  }
  const ParentFees fork_parent{BigInt(4), BigInt(10'000'000), BigInt(0), std::nullopt};
  EXPECT_EQ(ParentGasLimit(c, fork_parent), BigInt(20'000'000));
  EXPECT_EQ(ParentGasLimit(c, {BigInt(5), BigInt(10'000'000), BigInt(0), gwei}), BigInt(10'000'000));
  EXPECT_EQ(VerifyEip1559BaseFee(c, fork_parent, std::nullopt).Text(), "header is missing baseFee");
  EXPECT_EQ(VerifyEip1559BaseFee(c, fork_parent, BigInt(1)).Text(),
            "invalid baseFee: have 1, want 1000000000, parentBaseFee 0, parentGasUsed 0");
}

TEST(Misc, DaoExtraDataInTheForkRange) {
  params::ChainConfig pro = params::MainnetChainConfig();
  params::ChainConfig con = pro;
  con.DAOForkSupport = false;
  const std::span<const uint8_t> dao(params::DAOForkBlockExtra);
  const std::vector<uint8_t> other = {1, 2, 3};
  struct Case {
    const params::ChainConfig* config;
    int64_t number;
    std::span<const uint8_t> extra;
    const char* want;  // nullptr: accepted
  };
  const Case cases[] = {
      {&pro, 1919999, other, nullptr},
      {&pro, 1920000, other, "bad DAO pro-fork extra-data"},
      {&pro, 1920009, other, "bad DAO pro-fork extra-data"},
      {&pro, 1920010, other, nullptr},
      {&pro, 1920000, dao, nullptr},
      {&con, 1920005, dao, "bad DAO no-fork extra-data"},
      {&con, 1920005, other, nullptr},
      {&params::TestnetChainConfig(), 5, other, nullptr},  // no DAO fork block
  };
  for (const auto& c : cases) {
    auto err = VerifyDAOHeaderExtraData(*c.config, BigInt(c.number), c.extra);
    EXPECT_EQ(err ? err.Text() : "ok", c.want ? c.want : "ok") << c.number;
  }
  EXPECT_EQ(VerifyDAOHeaderExtraData(pro, BigInt(1920000), other), ErrBadProDAOExtra);
}

TEST(Misc, Eip150ForkHash) {
  const params::ChainConfig& main = params::MainnetChainConfig();
  const BigInt at(2463000);
  EXPECT_TRUE(VerifyForkHashes(main, at, main.EIP150Hash, false).IsNil());
  EXPECT_TRUE(VerifyForkHashes(main, at, common::Hash(), true).IsNil());
  EXPECT_TRUE(VerifyForkHashes(main, BigInt(2463001), common::Hash(), false).IsNil());
  EXPECT_EQ(VerifyForkHashes(main, at, common::Hash(), false).Text(),
            "homestead gas reprice fork: have 0x" + std::string(64, '0') +
                ", want 0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0");
  // A zero configured hash means no comparison.
  EXPECT_TRUE(VerifyForkHashes(params::AllProtocolChanges(), BigInt(0), common::HexToHash("0x01"), false).IsNil());
}

}  // namespace
}  // namespace tarncore::consensus::misc
