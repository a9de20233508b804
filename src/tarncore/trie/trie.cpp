/*
 * Walks and rebuilds a tree of immutable nodes along the nibbles of a key. Public calls turn the
 * key into nibbles ending in the terminator 16, recurse from root_, and install the returned node
 * as the new root only on success, so an error leaves the trie as it was. Changes copy the nodes
 * on the path and share the rest, which keeps copies of a trie independent. Hash nodes are
 * placeholders that ResolveHash loads when a walk reaches them. CommitTo hands the tree to the
 * hasher and then advances the generation stamped on new and loaded nodes.
 */
#include "tarncore/trie/trie.h"

#include <atomic>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/panic.h"
#include "tarncore/log/logger.h"
#include "tarncore/trie/hasher.h"
#include "tarncore/trie/node_codec.h"

namespace tarncore::trie {
namespace {

std::atomic<int64_t> cache_misses{0};

Nibbles Concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  Nibbles out;
  out.reserve(a.size() + b.size());
  out.insert(out.end(), a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  return out;
}


// Does not return, so the switch-based walks below can end in it without a return value.
[[noreturn]] void InvalidNode(const NodePtr& n) {
  support::Panic(support::GoFormat("%s: invalid node: %v", "trie.Node", static_cast<int>(n->kind)));
}

}  // namespace

const common::Hash kEmptyRoot = common::HexToHash("56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");

std::string MissingNodeError::Text() const {
  return support::GoFormat("Missing trie node %064x", NodeHash);
}

// Gives null for value and hash nodes, which have no flags. The pointer refers into the node
// itself, so it is valid only while the node is alive.
const NodeFlag* FlagsOf(const NodePtr& n) {
  if (n == nullptr) return nullptr;
  switch (n->kind) {
    case Node::Kind::kFull: return &AsFull(n).flags;
    case Node::Kind::kShort: return &AsShort(n).flags;
    default: return nullptr;
  }
}

int64_t Trie::CacheMisses() { return cache_misses.load(); }
int64_t Trie::CacheUnloads() { return Hasher::CacheUnloads(); }

support::Result<Trie> Trie::New(const common::Hash& root, ethdb::Database* db) {
  Trie t;
  t.db_ = db;
  t.original_root_ = root;
  // For a zero or empty root, root_ stays null, which is how an empty trie is represented
  // throughout.
  if (!root.IsZero() && root != kEmptyRoot) {
    if (db == nullptr) support::Panic("trie.New: cannot use existing root without a database");
    auto node = t.ResolveHash(root, 0, 0);
    if (!node) return support::Fail(node.error());
    t.root_ = std::move(*node);
  }
  return t;
}

// Marks a node created by a change. It starts from a fresh NodeFlag instead of the replaced
// node's, because anything cached for the old content no longer applies.
NodeFlag Trie::NewFlag() const {
  NodeFlag f;
  f.dirty = true;
  f.gen = cachegen_;
  return f;
}

support::Result<NodePtr> Trie::ResolveHash(const common::Hash& hash, size_t prefix_len, size_t suffix_len) const {
  // Counted before the lookup, so failed loads are included. Relaxed order is enough for a counter
  // that guards no other data.
  cache_misses.fetch_add(1, std::memory_order_relaxed);
  auto enc = db_ != nullptr ? db_->Get(hash) : support::Result<Bytes>(support::Fail(ethdb::ErrNotFound));
  // A missing database, a failed Get and an empty record all end as MissingNodeError. It reports
  // the root the trie was opened at, not the current one.
  if (!enc || enc->empty()) {
    return support::Fail(support::Error(std::make_shared<MissingNodeError>(original_root_, hash, prefix_len, suffix_len)));
  }
  auto node = DecodeNode(&hash, *enc, cachegen_);
  // Bytes that are present but do not decode stop the process; callers see an error only for nodes
  // that could not be fetched.
  if (!node) {
    support::Panic(support::GoFormat("node %x: %v", hash, node.error()));
  }
  return std::move(*node);
}

// --- lookup ---

support::Result<std::optional<Bytes>> Trie::TryGet(BytesView key) {
  const Nibbles hex = KeybytesToHex(key);
  auto got = TryGetAt(root_, hex, 0);
  if (!got) return support::Fail(got.error());
  // Keeping the rebuilt path means the next read of this key need not load the same nodes again.
  // Without a load the root is left untouched.
  if (got->did_resolve) root_ = got->node;
  return std::move(got->value);
}

// Returns the value together with the node that should stand in place of n. did_resolve tells each
// caller on the way up whether something below was loaded, and so whether it must copy itself to
// hold the loaded child.
support::Result<Trie::Got> Trie::TryGetAt(const NodePtr& n, std::span<const uint8_t> key, size_t pos) {
  if (n == nullptr) return Got{std::nullopt, nullptr, false};
  switch (n->kind) {
    case Node::Kind::kValue: return Got{AsValue(n).value, n, false};
    case Node::Kind::kShort: {
      const auto& sn = AsShort(n);
      // The length test comes first because std::equal would otherwise read past the end of key.
      // The subtraction cannot wrap, as pos never exceeds the key's length.
      if (key.size() - pos < sn.Key.size() || !std::equal(sn.Key.begin(), sn.Key.end(), key.begin() + pos)) {
        return Got{std::nullopt, n, false};
      }
      auto r = TryGetAt(sn.Val, key, pos + sn.Key.size());
      if (!r) return r;
      if (r->did_resolve) {
        // The content is the same, only loaded further, so the flags are kept and just the
        // generation is renewed. NewFlag here would mark the node dirty and have it written again.
        NodeFlag f = sn.flags;
        f.gen = cachegen_;
        r->node = std::make_shared<ShortNode>(sn.Key, r->node, f);
      } else {
        r->node = n;
      }
      return r;
    }
    case Node::Kind::kFull: {
      const auto& fn = AsFull(n);
      auto r = TryGetAt(fn.Children[key[pos]], key, pos + 1);
      if (!r) return r;
      if (r->did_resolve) {
        auto copy = std::make_shared<FullNode>(fn);
        copy->flags.gen = cachegen_;
        copy->Children[key[pos]] = r->node;
        r->node = std::move(copy);
      } else {
        r->node = n;
      }
      return r;
    }
    case Node::Kind::kHash: {
      // The position does not advance: a hash node stands for the node at this same place and
      // consumes no nibbles.
      auto child = ResolveHash(AsHash(n).hash, pos, key.size() - pos);
      if (!child) return support::Fail(child.error());
      auto r = TryGetAt(*child, key, pos);
      if (!r) return r;
      r->did_resolve = true;
      return r;
    }
  }
  InvalidNode(n);
}

// --- update ---

support::Error Trie::TryUpdate(BytesView key, BytesView value) {
  if (value.empty()) return TryDelete(key);
  const Nibbles hex = KeybytesToHex(key);
  auto r = Insert(root_, 0, hex, std::make_shared<ValueNode>(Bytes(value.begin(), value.end())));
  if (!r) return r.error();
  root_ = std::move(r->node);
  return {};
}

// Returns the node to put in place of n and whether anything changed. When nothing did, parents
// return their own node, so pointers and cached hashes survive all the way to the root.
support::Result<Trie::Changed> Trie::Insert(const NodePtr& n, size_t prefix_len,
                                            std::span<const uint8_t> key, NodePtr value) {
  // The key is used up, so this is where the value itself belongs. An equal value counts as no
  // change and spares the path from being rebuilt and rehashed.
  if (key.empty()) {
    if (n != nullptr && n->kind == Node::Kind::kValue && AsValue(n).value == AsValue(value).value) {
      return Changed{false, n};
    }
    return Changed{true, std::move(value)};
  }
  if (n == nullptr) {
    return Changed{true, std::make_shared<ShortNode>(Nibbles(key.begin(), key.end()), std::move(value), NewFlag())};
  }
  switch (n->kind) {
    case Node::Kind::kShort: {
      const auto& sn = AsShort(n);
      // For a short key 1 2 3 and a key 1 2 5 16, m is 2: the nodes part at nibbles 3 and 5 below
      // a shared 1 2.
      const size_t m = PrefixLen(key, sn.Key);
      if (m == sn.Key.size()) {
        auto r = Insert(sn.Val, prefix_len + m, key.subspan(m), std::move(value));
        if (!r) return r;
        if (!r->dirty) return Changed{false, n};
        return Changed{true, std::make_shared<ShortNode>(sn.Key, std::move(r->node), NewFlag())};
      }
      // Branch out where the keys diverge.
      auto branch = std::make_shared<FullNode>();
      branch->flags = NewFlag();
      const std::span<const uint8_t> sk(sn.Key);
      // Both sides are inserted into nothing, which gives a short node for the remaining nibbles,
      // or the bare child when none remain. With "dog" stored and "doge" added, m is 6: "puppy"
      // goes directly into slot 16, and slot 6 gets a short node with key 5 16.
      auto old_side = Insert(nullptr, prefix_len + m + 1, sk.subspan(m + 1), sn.Val);
      if (!old_side) return old_side;
      branch->Children[sn.Key[m]] = std::move(old_side->node);
      auto new_side = Insert(nullptr, prefix_len + m + 1, key.subspan(m + 1), std::move(value));
      if (!new_side) return new_side;
      branch->Children[key[m]] = std::move(new_side->node);
      // With no common prefix the branch stands alone, since a short node with an empty key would
      // be meaningless.
      if (m == 0) return Changed{true, std::move(branch)};
      return Changed{true, std::make_shared<ShortNode>(Nibbles(key.begin(), key.begin() + static_cast<long>(m)),
                                                       std::move(branch), NewFlag())};
    }
    case Node::Kind::kFull: {
      const auto& fn = AsFull(n);
      auto r = Insert(fn.Children[key[0]], prefix_len + 1, key.subspan(1), std::move(value));
      if (!r) return r;
      if (!r->dirty) return Changed{false, n};
      // The node may be shared with copies of the trie, so the change goes into a copy.
      auto copy = std::make_shared<FullNode>(fn);
      copy->flags = NewFlag();
      copy->Children[key[0]] = std::move(r->node);
      return Changed{true, std::move(copy)};
    }
    case Node::Kind::kHash: {
      auto rn = ResolveHash(AsHash(n).hash, prefix_len, key.size());
      if (!rn) return support::Fail(rn.error());
      auto r = Insert(*rn, prefix_len, key, std::move(value));
      if (!r) return r;
      if (!r->dirty) return Changed{false, *rn};
      return r;
    }
    // Not reachable with a well-formed key: the terminator is the last nibble, so no key goes on
    // past a value.
    case Node::Kind::kValue: break;
  }
  InvalidNode(n);
}

// --- delete ---

support::Error Trie::TryDelete(BytesView key) {
  const Nibbles hex = KeybytesToHex(key);
  auto r = Remove(root_, 0, hex);
  if (!r) return r.error();
  root_ = std::move(r->node);
  return {};
}

// Mirrors Insert, but must also restore the canonical shape after a removal. The root hash depends
// on the shape, so a leftover one-child branch or two short nodes in a row would give a different
// root for the same content.
support::Result<Trie::Changed> Trie::Remove(const NodePtr& n, size_t prefix_len,
                                            std::span<const uint8_t> key) {
  if (n == nullptr) return Changed{false, nullptr};
  switch (n->kind) {
    case Node::Kind::kShort: {
      const auto& sn = AsShort(n);
      const size_t m = PrefixLen(key, sn.Key);
      if (m < sn.Key.size()) return Changed{false, n};  // not in the trie
      // The whole remaining key, terminator included, matched this node, so it is the leaf to
      // drop.
      if (m == key.size()) return Changed{true, nullptr};
      auto r = Remove(sn.Val, prefix_len + sn.Key.size(), key.subspan(sn.Key.size()));
      if (!r) return r;
      if (!r->dirty) return Changed{false, n};
      if (r->node != nullptr && r->node->kind == Node::Kind::kShort) {
        // Two short nodes in a row merge into one.
        const auto& child = AsShort(r->node);
        // After removing "doge" next to "dog", the branch below has become a short node with key
        // 16. Joined to 6 4 6 f 6 7 it is again the single leaf for "dog".
        return Changed{true, std::make_shared<ShortNode>(Concat(sn.Key, child.Key), child.Val, NewFlag())};
      }
      return Changed{true, std::make_shared<ShortNode>(sn.Key, std::move(r->node), NewFlag())};
    }
    case Node::Kind::kFull: {
      const auto& fn = AsFull(n);
      auto r = Remove(fn.Children[key[0]], prefix_len + 1, key.subspan(1));
      if (!r) return r;
      if (!r->dirty) return Changed{false, n};
      auto copy = std::make_shared<FullNode>(fn);
      copy->flags = NewFlag();
      copy->Children[key[0]] = std::move(r->node);
      // Ends as -1 for no child, -2 for two or more, or else the index of the only child.
      int pos = -1;
      for (int i = 0; i < 17; ++i) {
        if (copy->Children[i] != nullptr) {
          if (pos == -1) {
            pos = i;
          } else {
            pos = -2;
            break;
          }
        }
      }
      if (pos >= 0) {
        // One child left: the branch becomes a short node.
        const auto p = static_cast<uint8_t>(pos);
        // Slot 16 holds a value, not a subtree, so it needs no merging and becomes a leaf with key
        // 16.
        if (pos != 16) {
          NodePtr child = copy->Children[p];
          // The remaining child must be loaded to learn its kind, because a short node has to be
          // merged. Deleting one key can therefore fail on a missing sibling that is not on the
          // key's own path.
          if (child->kind == Node::Kind::kHash) {
            auto loaded = ResolveHash(AsHash(child).hash, prefix_len + 1, 0);
            if (!loaded) return support::Fail(loaded.error());
            child = std::move(*loaded);
          }
          if (child->kind == Node::Kind::kShort) {
            const auto& cs = AsShort(child);
            return Changed{true, std::make_shared<ShortNode>(Concat(std::span<const uint8_t>(&p, 1), cs.Key), cs.Val,
                                                             NewFlag())};
          }
        }
        // For a child that is not a short node, the original reference is used, so a sibling
        // loaded only for inspection stays a hash node in the tree.
        return Changed{true, std::make_shared<ShortNode>(Nibbles{p}, copy->Children[p], NewFlag())};
      }
      return Changed{true, std::move(copy)};
    }
    case Node::Kind::kValue: return Changed{true, nullptr};
    case Node::Kind::kHash: {
      auto rn = ResolveHash(AsHash(n).hash, prefix_len, key.size());
      if (!rn) return support::Fail(rn.error());
      auto r = Remove(*rn, prefix_len, key);
      if (!r) return r;
      if (!r->dirty) return Changed{false, *rn};
      return r;
    }
  }
  InvalidNode(n);
}

// --- logging variants ---

std::optional<Bytes> Trie::Get(BytesView key) {
  auto r = TryGet(key);
  // Callers get nullopt both for an absent key and for a failed load; only TryGet tells them
  // apart.
  if (!r) {
    tarncore::log::Error(support::GoFormat("Unhandled trie error: %v", r.error()));
    return std::nullopt;
  }
  return std::move(*r);
}

void Trie::Update(BytesView key, BytesView value) {
  if (support::Error err = TryUpdate(key, value)) tarncore::log::Error(support::GoFormat("Unhandled trie error: %v", err));
}

void Trie::Delete(BytesView key) {
  if (support::Error err = TryDelete(key)) tarncore::log::Error(support::GoFormat("Unhandled trie error: %v", err));
}

// --- hashing ---

common::Hash Trie::Hash() const {
  if (root_ == nullptr) return kEmptyRoot;
  return Hasher().HashRoot(root_);
}

support::Result<common::Hash> Trie::CommitTo(ethdb::Putter& w) {
  if (root_ == nullptr) return kEmptyRoot;
  auto r = Hasher().CommitRoot(root_, w, cachegen_, cachelimit_);
  if (!r) return support::Fail(r.error());
  // The hasher returns the tree to keep in memory. The generation moves on only after a successful
  // commit of a non-empty trie, so nodes touched later count as newer.
  root_ = std::move(r->cached);
  ++cachegen_;
  return r->hash;
}

support::Result<common::Hash> Trie::Commit() {
  if (db_ == nullptr) support::Panic("Commit called on trie with nil database");
  return CommitTo(*db_);
}

}  // namespace tarncore::trie
