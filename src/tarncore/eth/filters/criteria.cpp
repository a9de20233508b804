/*
 * Reads filter criteria from JSON and tests them against logs and block blooms. FromJson fills the
 * fields one after another through the Read helpers, and addresses and topics pass through
 * DecodeFixed, which insists on their exact length. FilterLogs decides for a single log, while
 * BloomQuery can only rule a block out. Both follow one rule: alternatives within a position are
 * joined by or, positions by and; the zero hash matches any topic and an empty position matches
 * none.
 */
#include "tarncore/eth/filters/criteria.h"

#include <algorithm>

#include "support/go_format.h"
#include "support/json.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/rpc/types.h"

namespace tarncore::eth::filters {

namespace {

using support::Error;
using support::Errorf;

inline constexpr support::ErrorDef ErrInvalidTopics{"invalid topic(s)"};
inline constexpr support::ErrorDef ErrInvalidAddresses{"invalid addresses in query"};

// Decodes "0x" hex of exactly N bytes into out.
template <size_t N, class T>
Error DecodeFixed(const std::string& text, T& out) {
  auto bytes = common::hexutil::Decode(text);
  if (!bytes) return bytes.error();
  // The size must be checked before the copy, which writes as many bytes as were decoded: fewer
  // would leave part of out unset, more would run past its end.
  if (bytes->size() != N) return Errorf("hex has invalid length %d after decoding", bytes->size());
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return {};
}

Error DecodeAddress(const std::string& text, common::Address& out) {
  return DecodeFixed<common::AddressLength>(text, out);
}
Error DecodeTopic(const std::string& text, common::Hash& out) { return DecodeFixed<common::HashLength>(text, out); }

// An absent or null bound leaves out empty, which is distinct from the explicit tags: "latest" is
// stored as -1 and "pending" as -2.
Error ReadBlock(const support::JsonValue* v, std::optional<int64_t>& out) {
  if (v == nullptr || v->is_null()) return {};
  rpc::BlockNumber n;
  if (Error err = rpc::FromJson(*v, n)) return err;
  out = n.Int64();
  return {};
}

// Null, absence and an empty array all leave the list empty, which means any address. Duplicates
// are kept as given.
Error ReadAddresses(const support::JsonValue* v, std::vector<common::Address>& out) {
  if (v == nullptr || v->is_null()) return {};
  if (v->is_string()) {
    common::Address addr;
    if (Error err = DecodeAddress(v->text(), addr)) return Errorf("invalid address: %v", err);
    out.push_back(addr);
    return {};
  }
  if (!v->is_array()) return ErrInvalidAddresses;
  for (size_t i = 0; i < v->size(); ++i) {
    const auto& item = (*v)[i];
    if (!item.is_string()) return Errorf("non-string address at index %d", i);
    common::Address addr;
    if (Error err = DecodeAddress(item.text(), addr)) return Errorf("invalid address at index %d: %v", i, err);
    out.push_back(addr);
  }
  return {};
}

Error ReadTopics(const support::JsonValue* v, std::vector<std::vector<common::Hash>>& out) {
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_array()) return ErrInvalidTopics;
  // Gives each position its entry up front, so an empty array keeps its place as a position
  // without alternatives.
  out.resize(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    const auto& position = (*v)[i];
    if (position.is_null()) {
      out[i].push_back(common::Hash{});  // the wildcard
    } else if (position.is_string()) {
      common::Hash topic;
      if (Error err = DecodeTopic(position.text(), topic)) return err;
      out[i].push_back(topic);
    } else if (position.is_array()) {
      for (const auto& alt : position.items()) {
        // Starts as the zero hash, so a null alternative, which skips the decoding, is stored as
        // the wildcard.
        common::Hash topic;
        if (alt.is_string()) {
          if (Error err = DecodeTopic(alt.text(), topic)) return err;
        } else if (!alt.is_null()) {
          return ErrInvalidTopics;
        }
        out[i].push_back(topic);
      }
    } else {
      return ErrInvalidTopics;
    }
  }
  return {};
}

bool Includes(std::span<const common::Address> addresses, const common::Address& a) {
  return std::find(addresses.begin(), addresses.end(), a) != addresses.end();
}

}  // namespace

Error FromJson(const support::JsonValue& v, FilterCriteria& out) {
  if (!v.is_object()) return Error::New("invalid filter criteria: not an object");
  // Parsing into a local leaves out untouched when a later field fails, and on success replaces
  // whatever out held before.
  FilterCriteria c;
  if (Error err = ReadBlock(v.Find("fromBlock", true), c.FromBlock)) return err;
  if (Error err = ReadBlock(v.Find("toBlock", true), c.ToBlock)) return err;
  if (Error err = ReadAddresses(v.Find("address", true), c.Addresses)) return err;
  if (Error err = ReadTopics(v.Find("topics", true), c.Topics)) return err;
  out = std::move(c);
  return {};
}

std::vector<core::types::LogPtr> FilterLogs(std::span<const core::types::LogPtr> logs,
                                            std::optional<int64_t> from, std::optional<int64_t> to,
                                            std::span<const common::Address> addresses,
                                            std::span<const std::vector<common::Hash>> topics) {
  std::vector<core::types::LogPtr> ret;
  for (const auto& log : logs) {
    // The sign is tested before the cast: -1 as an unsigned number would exceed any block number
    // and drop every log.
    if (from && *from >= 0 && static_cast<uint64_t>(*from) > log->BlockNumber) continue;
    if (to && *to >= 0 && static_cast<uint64_t>(*to) < log->BlockNumber) continue;
    if (!addresses.empty() && !Includes(addresses, log->Address)) continue;
    // Keeps log->Topics[i] below in range. It also means that wildcards count: two wildcard
    // positions refuse a log with a single topic.
    if (topics.size() > log->Topics.size()) continue;
    bool match = true;
    for (size_t i = 0; i < topics.size() && match; ++i) {
      // An empty position has nothing to try, so any_of gives false and the log is dropped.
      match = std::any_of(topics[i].begin(), topics[i].end(),
                          [&](const common::Hash& t) { return t == common::Hash{} || t == log->Topics[i]; });
    }
    if (match) ret.push_back(log);
  }
  return ret;
}

bool BloomFilter(const core::types::Bloom& bloom, std::span<const common::Address> addresses,
                 std::span<const std::vector<common::Hash>> topics) {
  return BloomQuery(addresses, topics).Matches(bloom);
}

BloomQuery::BloomQuery(std::span<const common::Address> addresses,
                       std::span<const std::vector<common::Hash>> topics) {
  for (const auto& a : addresses) addresses_.push_back(core::types::Bloom9(a));
  for (const auto& position : topics) {
    // A bloom does not tell how many topics a log has, so a wildcard position cannot rule a block
    // out; FilterLogs checks the count later.
    if (std::any_of(position.begin(), position.end(), [](const common::Hash& t) { return t == common::Hash{}; })) {
      continue;
    }
    auto& bits = topics_.emplace_back();
    for (const auto& t : position) bits.push_back(core::types::Bloom9(t));
  }
}

// Different values can share bits, so true means only that a match is possible and the logs must
// still be tested. With neither addresses nor positions the answer is true for any bloom.
bool BloomQuery::Matches(const core::types::Bloom& bloom) const {
  auto in_bloom = [&](const core::types::Bloom& bits) { return bloom.Contains(bits); };
  if (!addresses_.empty() && std::none_of(addresses_.begin(), addresses_.end(), in_bloom)) return false;
  return std::all_of(topics_.begin(), topics_.end(),
                     [&](const auto& position) { return std::any_of(position.begin(), position.end(), in_bloom); });
}

}  // namespace tarncore::eth::filters
