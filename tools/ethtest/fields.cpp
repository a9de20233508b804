/*
 * Converts JSON field values to numbers, addresses and bytes, and supplies the log hash, block
 * hashes and chain configurations that the tests refer to. The converters substitute a default for
 * text they cannot parse instead of reporting an error.
 */
#include "ethtest/fields.h"

#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "support/hex.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/rlp/codec.h"

namespace ethtest {

using tarncore::params::ChainConfig;

// Unparsable text yields a default-constructed number, so a caller cannot tell it from a field
// holding that value.
support::BigInt Big(const rapidjson::Value& v) { return ParseNumber(Str(v)).value_or(support::BigInt()); }

tarncore::common::Address Addr(const rapidjson::Value& v) {
  tarncore::common::Address a;
  if (auto b = LenientHex(Str(v))) a.SetBytes(*b);
  return a;
}

std::vector<uint8_t> Bytes(const rapidjson::Value& v) { return LenientHex(Str(v)).value_or(std::vector<uint8_t>{}); }

// Hashes the RLP encoding of the whole list, so the order of the logs matters.
std::string LogsHash(const std::vector<tarncore::core::types::LogPtr>& logs) {
  auto enc = tarncore::rlp::EncodeToBytes(logs);
  return "0x" + support::HexEncode(tarncore::crypto::Keccak256(*enc));
}

// The input is the decimal text, not the binary number: block 12 hashes the two characters 1 and
// 2.
tarncore::common::Hash FilledBlockHash(uint64_t number) {
  const std::string text = std::to_string(number);
  return tarncore::common::Hash(tarncore::crypto::Keccak256(support::AsBytes(text)));
}

// Built once, on first use. Each configuration starts as a copy of an earlier one and adds its own
// fork, so the order of these steps matters: EIP158 also carries the Homestead and EIP150 blocks.
// The transition networks set their fork at block 5, so blocks 0 to 4 run under the older rules.
const std::map<std::string, ChainConfig>& Networks() {
  static const std::map<std::string, ChainConfig> networks = [] {
    const support::BigInt zero(0), five(5);
    ChainConfig frontier;
    frontier.ChainId = support::BigInt(1);
    ChainConfig homestead = frontier;
    homestead.HomesteadBlock = zero;
    ChainConfig eip150 = homestead;
    eip150.EIP150Block = zero;
    ChainConfig eip158 = eip150;
    eip158.EIP155Block = zero;
    eip158.EIP158Block = zero;
    ChainConfig to_homestead = frontier;
    to_homestead.HomesteadBlock = five;
    ChainConfig to_dao = homestead;
    to_dao.DAOForkBlock = five;
    to_dao.DAOForkSupport = true;
    return std::map<std::string, ChainConfig>{{"Frontier", frontier},
                                              {"Homestead", homestead},
                                              {"EIP150", eip150},
                                              {"EIP158", eip158},
                                              {"FrontierToHomesteadAt5", to_homestead},
                                              {"HomesteadToDaoAt5", to_dao}};
  }();
  return networks;
}

}  // namespace ethtest
