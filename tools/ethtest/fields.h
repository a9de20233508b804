// Readers of the vectors' field values (lenient hex and decimal, as the
// README describes), and the hashes the kinds compare with.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/log.h"
#include "tarncore/params/config.h"

namespace ethtest {

// A number (0 when absent or unreadable).
support::BigInt Big(const rapidjson::Value& v);
// An address (zero when absent or unreadable).
tarncore::common::Address Addr(const rapidjson::Value& v);
// A byte string (empty when absent or unreadable).
std::vector<uint8_t> Bytes(const rapidjson::Value& v);

// "0x" + Keccak-256 of the RLP list of the logs.
std::string LogsHash(const std::vector<tarncore::core::types::LogPtr>& logs);
// The ancestor hash the VM and state tests were filled with: Keccak-256 of
// the block number in decimal.
tarncore::common::Hash FilledBlockHash(uint64_t number);

// The rule sets of the vectors' network names that this runner builds:
// Frontier to Osaka (ConstantinopleFix is Petersburg, Paris merged from
// block 0, the later forks from time 0) and the transitions
// FrontierToHomesteadAt5, HomesteadToDaoAt5, EIP158ToByzantiumAt5,
// ByzantiumToConstantinopleFixAt5, BerlinToLondonAt5,
// ArrowGlacierToParisAtDiffC0000, ParisToShanghaiAtTime15k and
// ShanghaiToCancunAtTime15k. Which of them a chain configuration may
// schedule is the configuration's own matter (ChainConfig::CheckSupported):
// the runner judges every rule set it knows.
const std::map<std::string, tarncore::params::ChainConfig>& Networks();

// A network name of the vectors: its rules when they are built, null when
// the name is known but its rules are not (its cases are counted as
// skipped); known is false for a name the vectors do not use.
struct Network {
  bool known = false;
  const tarncore::params::ChainConfig* config = nullptr;

  // The rules of a block of this network at number and time; past the merge
  // when the network merges from its start (terminal total difficulty 0).
  tarncore::params::Rules RulesAt(const support::BigInt& number, uint64_t time) const;
  bool MergedFromStart() const;
};
Network FindNetwork(std::string_view name);
// The place of a network name in the order of the rule sets (unknown names
// last), for reports.
int NetworkRank(std::string_view name);

}  // namespace ethtest
