/*
 * Turns the JSON text of test vectors into numbers, addresses and byte strings, and their network
 * names into chain rule sets. The readers report no error: a value that cannot be read becomes
 * zero or empty. The rule sets sit in one table that is built on first use and never changed
 * afterwards, and FindNetwork hands out pointers into it. A second list of names gives the report
 * order and also settles whether a name without rules is still a known one.
 */
#include "ethtest/fields.h"

#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "support/hex.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/rlp/codec.h"

namespace ethtest {

using tarncore::params::ChainConfig;

// A result of 0 does not tell a real zero from unreadable text. Code that must tell them apart
// calls ParseNumber itself and tests the optional, as the difficulty kind does.
support::BigInt Big(const rapidjson::Value& v) { return ParseNumber(Str(v)).value_or(support::BigInt()); }

tarncore::common::Address Addr(const rapidjson::Value& v) {
  tarncore::common::Address a;
  if (auto b = LenientHex(Str(v))) a.SetBytes(*b);
  return a;
}

std::vector<uint8_t> Bytes(const rapidjson::Value& v) { return LenientHex(Str(v)).value_or(std::vector<uint8_t>{}); }

std::string LogsHash(const std::vector<tarncore::core::types::LogPtr>& logs) {
  auto enc = tarncore::rlp::EncodeToBytes(logs);
  return "0x" + support::HexEncode(tarncore::crypto::Keccak256(*enc));
}

tarncore::common::Hash FilledBlockHash(uint64_t number) {
  // The decimal digits are hashed as text, not as a number: block 10 hashes the two characters "1"
  // and "0".
  const std::string text = std::to_string(number);
  return tarncore::common::Hash(tarncore::crypto::Keccak256(support::AsBytes(text)));
}

const std::map<std::string, ChainConfig>& Networks() {
  // A function-local static is built on the first call, so it does not depend on the order in
  // which other files' statics are initialised. The map is const, so pointers to its values stay
  // valid after FindNetwork returns them.
  static const std::map<std::string, ChainConfig> networks = [] {
    const support::BigInt zero(0), five(5);
    // Each rule set is a copy of an earlier one plus its own change, so the order of these
    // statements matters. A field set on a configuration before it is copied reaches all its
    // descendants; one set after the copy does not.
    ChainConfig frontier;
    frontier.ChainId = support::BigInt(1);
    ChainConfig homestead = frontier;
    homestead.HomesteadBlock = zero;
    ChainConfig eip150 = homestead;
    eip150.EIP150Block = zero;
    ChainConfig eip158 = eip150;
    eip158.EIP155Block = zero;
    eip158.EIP158Block = zero;
    ChainConfig byzantium = eip158;
    byzantium.ByzantiumBlock = zero;
    ChainConfig constantinople = byzantium;
    constantinople.ConstantinopleBlock = zero;
    ChainConfig petersburg = constantinople;
    petersburg.PetersburgBlock = zero;
    ChainConfig istanbul = petersburg;
    istanbul.IstanbulBlock = zero;
    ChainConfig berlin = istanbul;
    berlin.BerlinBlock = zero;
    ChainConfig london = berlin;
    london.LondonBlock = zero;
    // Copied from berlin, not london: blocks 0 to 4 keep the Berlin rules and block 5 is the first
    // under London. The other transitions likewise start from the rule set before the fork.
    ChainConfig to_london = berlin;
    to_london.LondonBlock = five;
    ChainConfig paris = london;
    // This zero is what MergedFromStart looks for. Shanghai and the later sets inherit it through
    // the copies.
    paris.TerminalTotalDifficulty = zero;
    ChainConfig shanghai = paris;
    shanghai.ShanghaiTime = 0;
    ChainConfig cancun = shanghai;
    cancun.CancunTime = 0;
    ChainConfig prague = cancun;
    prague.PragueTime = 0;
    ChainConfig osaka = prague;
    osaka.OsakaTime = 0;
    ChainConfig to_paris = london;
    to_paris.ArrowGlacierBlock = zero;
    // 0xC0000 is 786432. As it is not zero, MergedFromStart is false for this network.
    to_paris.TerminalTotalDifficulty = support::BigInt(0xC0000);
    ChainConfig to_shanghai = paris;
    // Compared with a block's timestamp, not its number, unlike the transitions at block 5.
    to_shanghai.ShanghaiTime = 15'000;
    ChainConfig to_cancun = shanghai;
    to_cancun.CancunTime = 15'000;
    ChainConfig to_homestead = frontier;
    to_homestead.HomesteadBlock = five;
    ChainConfig to_dao = homestead;
    to_dao.DAOForkBlock = five;
    to_dao.DAOForkSupport = true;
    ChainConfig to_byzantium = eip158;
    to_byzantium.ByzantiumBlock = five;
    ChainConfig to_petersburg = byzantium;
    // Both forks start at the same block, so no block runs under Constantinople without
    // Petersburg.
    to_petersburg.ConstantinopleBlock = five;
    to_petersburg.PetersburgBlock = five;
    return std::map<std::string, ChainConfig>{{"Frontier", frontier},
                                              {"Homestead", homestead},
                                              {"EIP150", eip150},
                                              {"EIP158", eip158},
                                              {"Byzantium", byzantium},
                                              {"Constantinople", constantinople},
                                              {"ConstantinopleFix", petersburg},
                                              {"Istanbul", istanbul},
                                              {"Berlin", berlin},
                                              {"London", london},
                                              {"Paris", paris},
                                              {"Shanghai", shanghai},
                                              {"Cancun", cancun},
                                              {"Prague", prague},
                                              {"Osaka", osaka},
                                              {"BerlinToLondonAt5", to_london},
                                              {"ArrowGlacierToParisAtDiffC0000", to_paris},
                                              {"ParisToShanghaiAtTime15k", to_shanghai},
                                              {"ShanghaiToCancunAtTime15k", to_cancun},
                                              {"FrontierToHomesteadAt5", to_homestead},
                                              {"HomesteadToDaoAt5", to_dao},
                                              {"EIP158ToByzantiumAt5", to_byzantium},
                                              {"ByzantiumToConstantinopleFixAt5", to_petersburg}};
  }();
  return networks;
}

namespace {
// Every network name of the vectors, in the order of the rule sets.
constexpr std::string_view kNetworkOrder[] = {
    "Frontier", "Homestead", "EIP150", "EIP158", "Byzantium", "Constantinople", "ConstantinopleFix", "Istanbul",
    "Berlin", "London", "Paris", "Shanghai", "Cancun", "Prague", "Osaka", "FrontierToHomesteadAt5",
    "HomesteadToDaoAt5", "HomesteadToEIP150At5", "EIP158ToByzantiumAt5", "ByzantiumToConstantinopleFixAt5",
    "BerlinToLondonAt5", "ArrowGlacierToParisAtDiffC0000", "ParisToShanghaiAtTime15k", "ShanghaiToCancunAtTime15k"};
}  // namespace

Network FindNetwork(std::string_view name) {
  // Three results are possible. "London" gives known with rules; "HomesteadToEIP150At5" is in
  // kNetworkOrder but not in the table, so it gives known with a null config; a name in neither
  // gives false and null.
  const auto it = Networks().find(std::string(name));
  if (it != Networks().end()) return {true, &it->second};
  return {NetworkRank(name) < static_cast<int>(std::size(kNetworkOrder)), nullptr};
}

bool Network::MergedFromStart() const {
  return config != nullptr && config->TerminalTotalDifficulty && config->TerminalTotalDifficulty->Sign() == 0;
}

tarncore::params::Rules Network::RulesAt(const support::BigInt& number, uint64_t time) const {
  // Reads config without a test, so callers must first make sure that it is not null.
  return config->Rules(number, time, MergedFromStart());
}

int NetworkRank(std::string_view name) {
  for (size_t i = 0; i < std::size(kNetworkOrder); ++i)
    if (kNetworkOrder[i] == name) return static_cast<int>(i);
  // One past the last rank, 24 for the present list. FindNetwork relies on this value to recognise
  // a name that is not listed.
  return static_cast<int>(std::size(kNetworkOrder));
}

}  // namespace ethtest
