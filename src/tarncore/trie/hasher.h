// Hasher: computes node hashes bottom-up; Committer also writes dirty nodes.
//
// A child appears in its parent's encoding as its own encoding when that is
// shorter than 32 bytes (embedded), else as the RLP string of its Keccak-256
// (a Ref holds either form). Hashes are kept in the nodes' hash caches, so an
// unchanged subtree is neither re-encoded nor re-hashed.
//
// Hashing changes no node's content and allocates nothing per node. A commit
// makes clean copies of the dirty nodes (the old ones stay valid for other
// trie copies), and replaces clean subtrees untouched for `cachelimit`
// commits by their hash so they leave memory.
#pragma once

#include <cstdint>

#include "support/result.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/trie/node.h"

namespace tarncore::trie {

class Hasher {
 public:
  // The root hash (always a Keccak-256, even for a short root encoding).
  // REQUIRES: root != nullptr.
  common::Hash HashRoot(const NodePtr& root);

  struct CommitResult {
    common::Hash hash;
    NodePtr cached;  // the new root: clean copies of the written nodes
  };
  // Writes every dirty node into w. The first write error is returned.
  support::Result<CommitResult> CommitRoot(const NodePtr& root, ethdb::Putter& w, uint16_t cachegen,
                                           uint16_t cachelimit);

  static int64_t CacheUnloads();

 private:
  struct Ref {
    uint8_t len = 0;
    uint8_t bytes[33];
  };
  struct Out {
    Ref ref;
    NodePtr cached;
  };
  Ref Hash(const NodePtr& n, bool force);
  support::Result<Out> Commit(const NodePtr& n, bool force);
  // Encodes n's hashed form into buf_ with the children's refs.
  void EncodeShort(const ShortNode& n, const Ref* child);
  void EncodeFull(const FullNode& n, const Ref* children);
  // The encoding in buf_ (after its header is put in front).
  std::span<const uint8_t> Finish();
  static Ref HashRef(const common::Hash& h);

  ethdb::Putter* w_ = nullptr;
  uint16_t cachegen_ = 0;
  uint16_t cachelimit_ = 0;
  Bytes buf_;  // scratch for one node's encoding, reused
};

}  // namespace tarncore::trie
