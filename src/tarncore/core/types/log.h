// Log: an event emitted by a contract (LOG0..LOG4).
//
// Consensus RLP: [Address, Topics, Data]. The remaining fields are filled by
// the state database when the log is added (block and transaction position)
// and are stored only in the storage form.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarncore/common/types.h"
#include "support/error.h"
#include "tarncore/rlp/codec.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

struct Log {
  // Consensus fields.
  common::Address Address;
  std::vector<common::Hash> Topics;
  std::vector<uint8_t> Data;
  // Derived fields, filled when the log is recorded.
  uint64_t BlockNumber = 0;
  common::Hash TxHash;
  uint32_t TxIndex = 0;
  common::Hash BlockHash;
  uint32_t Index = 0;
  // Set when a chain reorganisation drops the log; never stored.
  bool Removed = false;

  // "log: %x %x %x %x %d %x %d": address, topics, data, transaction hash,
  // transaction index, block hash, index.
  std::string String() const;

  // JSON: "address", "topics", "data", "blockNumber", "transactionHash",
  // "transactionIndex", "blockHash", "logIndex" and "removed".
  std::string MarshalJSON() const;
  // Reads the same form. "blockNumber", "blockHash" and "removed" are
  // optional; the others are required ("missing required field 'address'
  // for Log", ...). The log is replaced only on success.
  support::Error UnmarshalJSON(std::string_view json);

  static constexpr std::string_view kTypeName = "types.Log";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("Address", self.Address);
    f("Topics", self.Topics);
    f("Data", self.Data);
  }
};

// Logs are shared, immutable once recorded.
using LogPtr = std::shared_ptr<Log>;

void ToJson(support::JsonWriter& w, const Log& log);
// A null pointer writes null.
void ToJson(support::JsonWriter& w, const LogPtr& log);
// Log::UnmarshalJSON of a parsed value; out is unchanged on error. Reading a
// LogPtr makes a new log.
support::Error FromJson(const support::JsonValue& v, Log& out);
support::Error FromJson(const support::JsonValue& v, LogPtr& out);

// The stored form of a log: the consensus fields, then BlockNumber, TxHash,
// TxIndex, BlockHash and Index. Removed is never stored.
struct LogForStorage {
  Log log;

  static constexpr std::string_view kTypeName = "types.rlpStorageLog";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("Address", self.log.Address);
    f("Topics", self.log.Topics);
    f("Data", self.log.Data);
    f("BlockNumber", self.log.BlockNumber);
    f("TxHash", self.log.TxHash);
    f("TxIndex", self.log.TxIndex);
    f("BlockHash", self.log.BlockHash);
    f("Index", self.log.Index);
  }
};

}  // namespace tarncore::core::types

namespace tarncore::rlp {

// A shared log encodes in consensus form; decoding makes a new one.
template <>
struct Codec<core::types::LogPtr> {
  static std::string Name() { return "*types.Log"; }
  static size_t Length(const core::types::LogPtr& v) { return rlp::Length(*v); }
  static void Append(Writer& w, const core::types::LogPtr& v) { rlp::Append(w, *v); }
  static support::Error Decode(Stream& s, core::types::LogPtr& v) {
    auto log = std::make_shared<core::types::Log>();
    if (auto err = Codec<core::types::Log>::Decode(s, *log)) return err;
    v = std::move(log);
    return {};
  }
};

}  // namespace tarncore::rlp
