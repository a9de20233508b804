// Readers of the vectors' field values (lenient hex and decimal, as the
// README describes), and the hashes the kinds compare with.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <map>
#include <string>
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

// The rule sets of the vectors' network names in scope: Frontier, Homestead,
// EIP150, EIP158 and the transitions FrontierToHomesteadAt5 and
// HomesteadToDaoAt5.
const std::map<std::string, tarncore::params::ChainConfig>& Networks();

}  // namespace ethtest
