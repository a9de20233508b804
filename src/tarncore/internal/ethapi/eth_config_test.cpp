#include "tarncore/internal/ethapi/eth_config.h"

#include <gtest/gtest.h>

#include "support/json.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::internal::ethapi {
namespace {

using support::BigInt;
using support::JsonValue;

core::types::Header Head(uint64_t number, uint64_t time) {
  core::types::Header h;
  h.Number = BigInt::FromUint64(number);
  h.Time = BigInt::FromUint64(time);
  return h;
}

const JsonValue& At(const JsonValue& v, std::string_view key) {
  const JsonValue* found = v.Find(key);
  EXPECT_NE(found, nullptr) << key;
  static const JsonValue null;
  return found != nullptr ? *found : null;
}

std::string Text(const JsonValue& v, std::string_view key) { return At(v, key).text(); }

const BlockTimeFn kNoBlocks = [](uint64_t) -> std::optional<uint64_t> { return std::nullopt; };

// The fork id is EIP-2124's checksum over the genesis hash and the forks
// passed: the published values of the main network's first forks.
TEST(EthConfig, ForkIdCountsTheForksPassed) {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  c.HomesteadBlock = BigInt(1'150'000);
  c.DAOForkBlock = BigInt(1'920'000);
  const Genesis mainnet{params::MainNetGenesisHash(), 0};
  const struct {
    uint64_t head;
    params::Fork fork;
    const char* want;
  } cases[] = {
      {0, params::Fork::Frontier, "0xfc64ec04"},
      {1'150'000, params::Fork::Homestead, "0x97c2c34c"},
      {1'920'000, params::Fork::Homestead, "0x91d1f948"},
  };
  for (const auto& c_ : cases) {
    const std::string text = EthConfig(c, mainnet, Head(c_.head, 0), c_.fork, kNoBlocks);
    auto doc = support::ParseJson(text);
    ASSERT_TRUE(doc);
    EXPECT_EQ(Text(At(*doc, "current"), "forkId"), c_.want) << c_.head;
  }
}

// A chain through Prague from the start with Osaka at time 100, its head
// before it: Prague now, Osaka next and last, each with its contracts and
// blob schedule (the genesis file's where it gives one).
TEST(EthConfig, CurrentNextAndLastOfATimedSchedule) {
  params::ChainConfig c;
  c.ChainId = BigInt(1337);
  for (params::BlockNumber* n : {&c.HomesteadBlock, &c.EIP150Block, &c.EIP155Block, &c.EIP158Block,
                                 &c.ByzantiumBlock, &c.ConstantinopleBlock, &c.PetersburgBlock, &c.IstanbulBlock,
                                 &c.BerlinBlock, &c.LondonBlock})
    *n = BigInt(0);
  c.TerminalTotalDifficulty = BigInt(0);
  c.ShanghaiTime = c.CancunTime = c.PragueTime = 0;
  c.OsakaTime = 100;
  c.BlobSchedule = R"({"prague": {"target": 7, "max": 11, "baseFeeUpdateFraction": 123}})";
  const std::string text = EthConfig(c, {common::Hash(), 0}, Head(5, 50), params::Fork::Prague, kNoBlocks);
  auto doc = support::ParseJson(text);
  ASSERT_TRUE(doc);
  const JsonValue& current = At(*doc, "current");
  EXPECT_EQ(Text(current, "activationTime"), "0");
  EXPECT_EQ(Text(current, "chainId"), "0x539");
  EXPECT_EQ(At(current, "blobSchedule").Serialize(), R"({"baseFeeUpdateFraction":123,"max":11,"target":7})");
  const JsonValue& precompiles = At(current, "precompiles");
  EXPECT_EQ(precompiles.size(), 17u);
  EXPECT_EQ(Text(precompiles, "ECREC"), "0x0000000000000000000000000000000000000001");
  EXPECT_EQ(Text(precompiles, "BLS12_MAP_FP2_TO_G2"), "0x0000000000000000000000000000000000000011");
  EXPECT_EQ(precompiles.Find("P256VERIFY"), nullptr);
  EXPECT_EQ(At(current, "systemContracts").Serialize(),
            R"({"BEACON_ROOTS_ADDRESS":"0x000f3df6d732807ef1319fb7b8bb8522d0beac02",)"
            R"("HISTORY_STORAGE_ADDRESS":"0x0000f90827f1c53a10cb7a02335b175320002935"})");
  // The keys are in alphabetical order.
  EXPECT_EQ(current.keys(), (std::vector<std::string>{"activationTime", "blobSchedule", "chainId", "forkId",
                                                      "precompiles", "systemContracts"}));

  const JsonValue& next = At(*doc, "next");
  EXPECT_EQ(Text(next, "activationTime"), "100");
  EXPECT_EQ(Text(At(next, "precompiles"), "P256VERIFY"), "0x0000000000000000000000000000000000000100");
  EXPECT_EQ(At(next, "blobSchedule").Serialize(), R"({"baseFeeUpdateFraction":5007716,"max":9,"target":6})");
  EXPECT_NE(Text(next, "forkId"), Text(current, "forkId"));
  EXPECT_EQ(At(*doc, "last").Serialize(), next.Serialize());
}

// A chain scheduled by block numbers: the head's rule set began at the time
// of its first block; before Cancun there is no blob schedule and no system
// contract; a later fork has no time, so nothing is next.
TEST(EthConfig, ForksByNumber) {
  params::ChainConfig c;
  c.ChainId = BigInt(5);
  for (params::BlockNumber* n : {&c.HomesteadBlock, &c.EIP150Block, &c.EIP155Block, &c.EIP158Block,
                                 &c.ByzantiumBlock, &c.ConstantinopleBlock, &c.PetersburgBlock, &c.IstanbulBlock})
    *n = BigInt(0);
  c.BerlinBlock = BigInt(4);
  c.LondonBlock = BigInt(9);
  const BlockTimeFn times = [](uint64_t n) -> std::optional<uint64_t> { return 1000 + n; };
  const std::string text = EthConfig(c, {common::Hash(), 0}, Head(6, 1006), params::Fork::Berlin, times);
  auto doc = support::ParseJson(text);
  ASSERT_TRUE(doc);
  const JsonValue& current = At(*doc, "current");
  EXPECT_EQ(Text(current, "activationTime"), "1004");
  EXPECT_EQ(current.Find("blobSchedule"), nullptr);
  EXPECT_EQ(current.Find("systemContracts"), nullptr);
  EXPECT_EQ(At(current, "precompiles").size(), 9u);
  EXPECT_TRUE(At(*doc, "next").is_null());
  EXPECT_TRUE(At(*doc, "last").is_null());
}

}  // namespace
}  // namespace tarncore::internal::ethapi
