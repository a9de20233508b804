// Trie: the Merkle Patricia trie, an authenticated map from byte keys to
// byte values whose root hash commits to the whole content.
//
// Nodes are loaded from the database on demand by hash, keep their hash once
// computed, and are dropped from memory again when they have been clean for
// `cachelimit` commits. Only dirty nodes are written by CommitTo.
//
// A Trie is used by one thread at a time; copies share nodes (which never
// change) and may be used by different threads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "support/result.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/trie/node.h"

namespace tarncore::trie {

using ethdb::BytesView;

// Keccak-256 of the RLP of an empty string: the root of the empty trie.
extern const common::Hash kEmptyRoot;
// Database key prefix of the preimages of secure-trie keys.
inline constexpr std::string_view kSecureKeyPrefix = "secure-key-";

// A node that should be in the database is not.
class MissingNodeError final : public support::ErrorDetail {
 public:
  MissingNodeError(common::Hash root, common::Hash node, size_t prefix_len, size_t suffix_len)
      : RootHash(root), NodeHash(node), PrefixLen(prefix_len), SuffixLen(suffix_len) {}
  // "Missing trie node %064x".
  std::string Text() const override;
  common::Hash RootHash;
  common::Hash NodeHash;
  size_t PrefixLen;  // nibbles consumed before the missing node
  size_t SuffixLen;  // nibbles remaining
};

class Trie {
 public:
  // An empty trie without a database.
  Trie() = default;

  // Opens the trie at root in db. A zero root or kEmptyRoot gives an empty
  // trie; any other root needs db (nullptr then stops the process) and is
  // loaded at once: MissingNodeError when absent. db must outlive the trie.
  static support::Result<Trie> New(const common::Hash& root, ethdb::Database* db);

  // The value under key, or nullopt. Errors only when a node cannot load.
  support::Result<std::optional<Bytes>> TryGet(BytesView key);
  // Inserts or replaces; an empty value deletes.
  support::Error TryUpdate(BytesView key, BytesView value);
  // Removes key; a missing key is no error.
  support::Error TryDelete(BytesView key);

  // As the Try variants, but log "Unhandled trie error: %v" instead.
  std::optional<Bytes> Get(BytesView key);
  void Update(BytesView key, BytesView value);
  void Delete(BytesView key);

  // The root hash; computes missing hashes and writes nothing.
  common::Hash Hash() const;
  Bytes Root() const {
    const common::Hash h = Hash();
    return Bytes(h.begin(), h.end());
  }

  // Writes every changed node into w; returns the root hash. On error the
  // root is unchanged.
  support::Result<common::Hash> CommitTo(ethdb::Putter& w);
  // CommitTo the trie's own database (none: the process stops).
  support::Result<common::Hash> Commit();

  void SetCacheLimit(uint16_t generations) { cachelimit_ = generations; }

  // For iterators and the secure trie.
  const NodePtr& root_node() const { return root_; }
  ethdb::Database* db() const { return db_; }
  const common::Hash& original_root() const { return original_root_; }
  // Loads the node stored under hash (prefix_len: key nibbles consumed so
  // far, suffix_len: nibbles left; both for MissingNodeError).
  support::Result<NodePtr> ResolveHash(const common::Hash& hash, size_t prefix_len, size_t suffix_len) const;

  // Process-wide counters of loaded and dropped nodes.
  static int64_t CacheMisses();
  static int64_t CacheUnloads();

 private:
  struct Changed {
    bool dirty;
    NodePtr node;
  };
  struct Got {
    std::optional<Bytes> value;
    NodePtr node;
    bool did_resolve;
  };
  NodeFlag NewFlag() const;
  support::Result<Got> TryGetAt(const NodePtr& n, std::span<const uint8_t> key, size_t pos);
  support::Result<Changed> Insert(const NodePtr& n, size_t prefix_len, std::span<const uint8_t> key, NodePtr value);
  support::Result<Changed> Remove(const NodePtr& n, size_t prefix_len, std::span<const uint8_t> key);

  NodePtr root_;
  ethdb::Database* db_ = nullptr;
  common::Hash original_root_{};
  uint16_t cachegen_ = 0;
  uint16_t cachelimit_ = 0;
};

}  // namespace tarncore::trie
