// Trie nodes.
//
// Nodes are immutable once made and shared by pointer: an update copies the
// nodes on its path and a commit makes clean copies, so any older root (and
// every copy of a Trie) stays valid and may be read from another thread. The
// one thing filled in later is a node's hash cache (see HashCache).
//
//   FullNode   branch: 16 children by key nibble, slot 16 for a value
//   ShortNode  extension (Val is a node) or leaf (Key ends with the
//              terminator and Val is a ValueNode); Key is in hex nibbles
//   HashNode   a reference to a node stored in the database under its hash
//   ValueNode  a stored value
#pragma once

#include <array>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <span>
#include <cstdint>
#include <memory>
#include <vector>

#include "tarncore/common/types.h"
#include "tarncore/trie/encoding.h"

namespace tarncore::trie {

using Bytes = std::vector<uint8_t>;

// A node's hash, computed at most once and then kept. The hash is a pure
// function of the node's (immutable) content, so filling it in later does
// not change the node as readers see it; the write is published atomically
// so trie copies on other threads may fill or read it concurrently.
class HashCache {
 public:
  HashCache() = default;
  explicit HashCache(const common::Hash& h) : state_(kReady), hash_(h) {}
  HashCache(const HashCache& o) {
    common::Hash h;
    if (o.Get(&h)) {
      hash_ = h;
      state_.store(kReady, std::memory_order_relaxed);
    }
  }
  // Only on a node not yet shared.
  HashCache& operator=(const HashCache& o) {
    common::Hash h;
    const bool known = o.Get(&h);
    hash_ = h;
    state_.store(known ? kReady : kNone, std::memory_order_relaxed);
    return *this;
  }

  bool Get(common::Hash* out) const {
    if (state_.load(std::memory_order_acquire) != kReady) return false;
    *out = hash_;
    return true;
  }
  bool Known() const { return state_.load(std::memory_order_acquire) == kReady; }
  // Keeps the first hash stored; a concurrent second store is dropped.
  void Set(const common::Hash& h) const {
    uint8_t expected = kNone;
    if (state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
      hash_ = h;
      state_.store(kReady, std::memory_order_release);
    }
  }

 private:
  static constexpr uint8_t kNone = 0, kWriting = 1, kReady = 2;
  mutable std::atomic<uint8_t> state_{kNone};
  mutable common::Hash hash_{};
};

struct NodeFlag {
  HashCache hash;       // the node's hash, once known
  uint16_t gen = 0;     // cache generation of creation or last copy
  bool dirty = false;   // not yet written to the database
};

// A short node's key in nibbles. Keys of up to 66 nibbles (every secure-trie
// key: 64 and the terminator) are kept inline, saving an allocation and a
// pointer chase per node; longer ones go to the heap.
class NibbleKey {
 public:
  NibbleKey() = default;
  NibbleKey(std::span<const uint8_t> n) { Assign(n); }  // NOLINT: implicit
  NibbleKey(const Nibbles& n) : NibbleKey(std::span<const uint8_t>(n)) {}  // NOLINT
  NibbleKey(const NibbleKey& o) { Assign(o); }
  NibbleKey& operator=(const NibbleKey& o) {
    if (this != &o) Assign(o);
    return *this;
  }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const uint8_t* data() const { return heap_ ? heap_.get() : inline_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t operator[](size_t i) const { return data()[i]; }
  uint8_t back() const { return data()[size_ - 1]; }
  operator std::span<const uint8_t>() const { return {data(), size_}; }  // NOLINT
  friend bool operator==(const NibbleKey& a, const NibbleKey& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr size_t kInline = 66;
  void Assign(std::span<const uint8_t> n) {
    size_ = static_cast<uint32_t>(n.size());
    uint8_t* dst = inline_;
    if (n.size() > kInline) {
      heap_ = std::make_unique<uint8_t[]>(n.size());
      dst = heap_.get();
    } else {
      heap_.reset();
    }
    if (!n.empty()) std::memcpy(dst, n.data(), n.size());
  }

  uint32_t size_ = 0;
  uint8_t inline_[kInline];
  std::unique_ptr<uint8_t[]> heap_;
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
  ShortNode(NibbleKey key, NodePtr val, const NodeFlag& f)
      : Node(Kind::kShort), Key(std::move(key)), Val(std::move(val)), flags(f) {}
  NibbleKey Key;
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
