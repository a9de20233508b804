// Values of any shape: RawValue (one item kept encoded) and Value (an item
// decoded into nested byte strings and lists).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::rlp {

// One complete encoded item, copied unchanged in both directions.
struct RawValue {
  Bytes bytes;

  static constexpr std::string_view kTypeName = "rlp.RawValue";
  size_t RlpLength() const { return bytes.size(); }
  void EncodeRLP(Writer& w) const { w.AppendRaw(bytes); }
  support::Error DecodeRLP(Stream& s);
  friend bool operator==(const RawValue&, const RawValue&) = default;
};

// Any item: a byte string or a list of items. Decoding refuses lists nested
// more than kMaxDepth deep (ErrNestingTooDeep), so hostile input cannot
// exhaust the stack.
struct Value {
  static constexpr size_t kMaxDepth = 1024;

  bool is_list = false;
  Bytes bytes;              // when !is_list
  std::vector<Value> list;  // when is_list

  static Value String(Bytes b) { return Value{false, std::move(b), {}}; }
  static Value List(std::vector<Value> items) { return Value{true, {}, std::move(items)}; }

  static constexpr std::string_view kTypeName = "interface {}";
  size_t RlpLength() const;
  void EncodeRLP(Writer& w) const;
  support::Error DecodeRLP(Stream& s);
  friend bool operator==(const Value&, const Value&) = default;
};

}  // namespace tarncore::rlp
