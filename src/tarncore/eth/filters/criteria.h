// FilterCriteria: which logs a query or a subscription wants, its JSON form,
// and the two tests every search applies: one log against the criteria, and
// a block's bloom against them (to skip blocks without reading receipts).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/error.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/log.h"

namespace support {
class JsonValue;
}

namespace tarncore::eth::filters {

struct FilterCriteria {
  // Block bounds; -1 is "latest", -2 "pending", absent reads as "latest".
  std::optional<int64_t> FromBlock;
  std::optional<int64_t> ToBlock;
  // Any of these addresses; empty: any address.
  std::vector<common::Address> Addresses;
  // One entry per topic position, each a list of alternatives. The zero
  // hash matches any topic; a position without alternatives matches none.
  std::vector<std::vector<common::Hash>> Topics;
};

// Reads {"fromBlock", "toBlock", "address", "topics"} (names fold case).
// "address" is one address or an array of them; each "topics" element is
// null (any topic), a topic, or an array of topics and nulls. Errors:
//   "invalid address: %v", "invalid address at index %d: %v",
//   "non-string address at index %d", "invalid addresses in query",
//   "invalid topic(s)", a hex decoding error, and
//   "hex has invalid length %d after decoding" for a value of another size.
support::Error FromJson(const support::JsonValue& v, FilterCriteria& out);

// The logs that lie within [from, to] (a missing or negative bound is
// open), come from one of addresses (when any are given) and match topics
// position by position, in their order.
std::vector<core::types::LogPtr> FilterLogs(std::span<const core::types::LogPtr> logs,
                                            std::optional<int64_t> from, std::optional<int64_t> to,
                                            std::span<const common::Address> addresses,
                                            std::span<const std::vector<common::Hash>> topics);

// Whether a block with this bloom may hold a matching log: one of the
// addresses (when any are given) and, for every topic position, one
// alternative (or the wildcard) are in the bloom.
bool BloomFilter(const core::types::Bloom& bloom, std::span<const common::Address> addresses,
                 std::span<const std::vector<common::Hash>> topics);

// BloomFilter with the bits of every address and topic hashed once, for a
// search that tests many blocks against the same criteria.
class BloomQuery {
 public:
  BloomQuery(std::span<const common::Address> addresses, std::span<const std::vector<common::Hash>> topics);
  bool Matches(const core::types::Bloom& bloom) const;

 private:
  std::vector<core::types::Bloom> addresses_;
  // Positions with the wildcard among their alternatives match any bloom
  // and are left out; an empty position matches none.
  std::vector<std::vector<core::types::Bloom>> topics_;
};

}  // namespace tarncore::eth::filters
