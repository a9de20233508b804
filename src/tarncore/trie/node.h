// Trie nodes.
//
// Nodes are immutable once made and shared by pointer: an update copies the
// nodes on its path, hashing produces copies carrying their hash, so any
// older root (and every copy of a Trie) stays valid and may be read from
// another thread.
//
//   FullNode   branch: 16 children by key nibble, slot 16 for a value
//   ShortNode  extension (Val is a node) or leaf (Key ends with the
//              terminator and Val is a ValueNode); Key is in hex nibbles
//   HashNode   a reference to a node stored in the database under its hash
//   ValueNode  a stored value
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarncore/common/types.h"
#include "tarncore/trie/encoding.h"

namespace tarncore::trie {

using Bytes = std::vector<uint8_t>;

struct NodeFlag {
  common::Hash hash{};
  bool has_hash = false;  // the cached hash is known
  uint16_t gen = 0;       // cache generation of creation or last copy
  bool dirty = false;     // not yet written to the database
};

class Node {
 public:
  enum class Kind : uint8_t { kFull, kShort, kHash, kValue };
  explicit Node(Kind k) : kind(k) {}
  const Kind kind;
};
using NodePtr = std::shared_ptr<const Node>;

class FullNode final : public Node {
 public:
  FullNode() : Node(Kind::kFull) {}
  std::array<NodePtr, 17> Children;
  NodeFlag flags;
};

class ShortNode final : public Node {
 public:
  ShortNode(Nibbles key, NodePtr val, NodeFlag f) : Node(Kind::kShort), Key(std::move(key)), Val(std::move(val)), flags(f) {}
  Nibbles Key;
  NodePtr Val;
  NodeFlag flags;
};

class HashNode final : public Node {
 public:
  explicit HashNode(const common::Hash& h) : Node(Kind::kHash), hash(h) {}
  common::Hash hash;
};

class ValueNode final : public Node {
 public:
  explicit ValueNode(Bytes v) : Node(Kind::kValue), value(std::move(v)) {}
  Bytes value;
};

inline const FullNode& AsFull(const NodePtr& n) { return static_cast<const FullNode&>(*n); }
inline const ShortNode& AsShort(const NodePtr& n) { return static_cast<const ShortNode&>(*n); }
inline const HashNode& AsHash(const NodePtr& n) { return static_cast<const HashNode&>(*n); }
inline const ValueNode& AsValue(const NodePtr& n) { return static_cast<const ValueNode&>(*n); }

// The cache flags of a node (HashNode and ValueNode have none: nullptr).
const NodeFlag* FlagsOf(const NodePtr& n);

}  // namespace tarncore::trie
