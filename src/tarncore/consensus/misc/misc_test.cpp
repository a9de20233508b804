/*
 * Runs both header checks against the mainnet configuration and variants of it, comparing error
 * texts. The cases sit on the edges of each rule: just before, inside and just after the fork
 * range, and at and after the EIP150 block.
 */
#include "tarncore/consensus/misc/misc.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {
namespace {

using support::BigInt;

TEST(Misc, DaoExtraDataInTheForkRange) {
  params::ChainConfig pro = params::MainnetChainConfig();
  params::ChainConfig con = pro;
  // Only the fork's support flag differs, so both configurations share the fork block 1920000.
  con.DAOForkSupport = false;
  const std::span<const uint8_t> dao(params::DAOForkBlockExtra);
  const std::vector<uint8_t> other = {1, 2, 3};
  struct Case {
    const params::ChainConfig* config;
    int64_t number;
    std::span<const uint8_t> extra;
    const char* want;  // nullptr: accepted
  };
  // 1919999 and 1920010 are the nearest blocks outside the range, so an off-by-one at either end
  // fails here.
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
  // Compares with the error definition itself, which the text comparison in the loop does not
  // cover.
  EXPECT_EQ(VerifyDAOHeaderExtraData(pro, BigInt(1920000), other), ErrBadProDAOExtra);
}

TEST(Misc, Eip150ForkHash) {
  const params::ChainConfig& main = params::MainnetChainConfig();
  const BigInt at(2463000);
  EXPECT_TRUE(VerifyForkHashes(main, at, main.EIP150Hash, false).IsNil());
  // An uncle passes at the fork height even with a wrong hash.
  EXPECT_TRUE(VerifyForkHashes(main, at, common::Hash(), true).IsNil());
  EXPECT_TRUE(VerifyForkHashes(main, BigInt(2463001), common::Hash(), false).IsNil());
  // The zero hash prints as 64 zero digits.
  EXPECT_EQ(VerifyForkHashes(main, at, common::Hash(), false).Text(),
            "homestead gas reprice fork: have 0x" + std::string(64, '0') +
                ", want 0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0");
  // A zero configured hash means no comparison.
  EXPECT_TRUE(VerifyForkHashes(params::AllProtocolChanges(), BigInt(0), common::HexToHash("0x01"), false).IsNil());
}

}  // namespace
}  // namespace tarncore::consensus::misc
