// AccessList (EIP-2930): the addresses and storage slots a transaction
// declares it will touch. They are charged up front in its intrinsic gas
// and start warm (EIP-2929).
//
// RLP: [[address, [storageKey, ...]], ...]
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tarncore/common/types.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

struct AccessTuple {
  common::Address Address;
  std::vector<common::Hash> StorageKeys;

  static constexpr std::string_view kTypeName = "types.AccessTuple";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("Address", self.Address);
    f("StorageKeys", self.StorageKeys);
  }
  friend bool operator==(const AccessTuple&, const AccessTuple&) = default;
};

using AccessList = std::vector<AccessTuple>;

// The number of storage keys over all entries.
inline size_t StorageKeyCount(const AccessList& list) {
  size_t n = 0;
  for (const auto& t : list) n += t.StorageKeys.size();
  return n;
}

// JSON: [{"address": "0x…", "storageKeys": ["0x…", …]}, …], both members
// required; out is unchanged on error.
support::Error FromJson(const support::JsonValue& v, AccessList& out);
void ToJson(support::JsonWriter& w, const AccessList& list);

}  // namespace tarncore::core::types
