// Hasher: computes node hashes bottom-up, optionally writing dirty nodes.
//
// For every node it produces the node's reference as its parent encodes it
// (the node's own encoding when shorter than 32 bytes, else the RLP string
// of its Keccak-256) and the cached form: a copy carrying the hash (and,
// after a write, marked clean). Unchanged, already hashed subtrees are not
// visited; clean subtrees older than the cache limit are replaced by their
// hash so they leave memory.
#pragma once

#include <cstdint>

#include "support/result.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/trie/node.h"

namespace tarncore::trie {

class Hasher {
 public:
  Hasher(uint16_t cachegen, uint16_t cachelimit) : cachegen_(cachegen), cachelimit_(cachelimit) {}

  struct RootResult {
    common::Hash hash;
    NodePtr cached;
  };
  // Hashes the root (always a Keccak-256, even for a short encoding). With a
  // writer, dirty nodes are written and the first write error is returned.
  // REQUIRES: root != nullptr.
  support::Result<RootResult> HashRoot(const NodePtr& root, ethdb::Putter* w);

  static int64_t CacheUnloads();

 private:
  // A child's reference inside its parent's encoding: an embedded encoding
  // (< 32 bytes) or 0xa0 followed by the 32-byte hash.
  struct Ref {
    uint8_t len = 0;
    uint8_t bytes[33];
  };
  struct Out {
    Ref ref;
    NodePtr cached;
  };
  support::Result<Out> HashNode(const NodePtr& n, ethdb::Putter* w, bool force);
  // Encodes n's hashed form into buf_ (children already referenced).
  void EncodeShort(const ShortNode& n, const Ref* child);
  void EncodeFull(const FullNode& n, const Ref* children);
  // Turns the encoding in buf_ into a reference; stores it when w is set.
  support::Result<Ref> Store(const NodeFlag* flags, ethdb::Putter* w, bool force, common::Hash* hash_out);

  const uint16_t cachegen_;
  const uint16_t cachelimit_;
  Bytes buf_;  // scratch for one node's encoding, reused
};

}  // namespace tarncore::trie
