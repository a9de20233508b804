// SecureTrie: a Trie whose keys are replaced by their Keccak-256, so that
// paths stay short and balanced whatever keys users choose. The unhashed
// keys (preimages) written since the last commit are kept in a cache and
// stored under "secure-key-" + hashed key on commit, so GetKey can answer
// later.
//
// A copy shares the trie's nodes but starts with an empty preimage cache.
#pragma once

#include <unordered_map>

#include "tarncore/trie/iterator.h"
#include "tarncore/trie/trie.h"

namespace tarncore::trie {

class SecureTrie {
 public:
  // db is required (nullptr stops the process) and must outlive the trie.
  static support::Result<SecureTrie> New(const common::Hash& root, ethdb::Database* db, uint16_t cachelimit);

  SecureTrie(const SecureTrie& o) : trie_(o.trie_) {}
  SecureTrie& operator=(const SecureTrie& o) {
    trie_ = o.trie_;
    sec_key_cache_.clear();
    return *this;
  }
  SecureTrie(SecureTrie&&) = default;
  SecureTrie& operator=(SecureTrie&&) = default;

  support::Result<std::optional<Bytes>> TryGet(BytesView key);
  support::Error TryUpdate(BytesView key, BytesView value);
  support::Error TryDelete(BytesView key);
  std::optional<Bytes> Get(BytesView key);
  void Update(BytesView key, BytesView value);
  void Delete(BytesView key);

  // The unhashed key of a hashed key, from the cache or the database.
  std::optional<Bytes> GetKey(BytesView hashed_key) const;

  common::Hash Hash() const { return trie_.Hash(); }
  Bytes Root() const { return trie_.Root(); }
  // Writes the cached preimages, then the trie's changed nodes.
  support::Result<common::Hash> CommitTo(ethdb::Putter& w);
  support::Result<common::Hash> Commit();

  NodeIterator NewNodeIterator(BytesView start) const { return NodeIterator(trie_, start); }
  const Trie& trie() const { return trie_; }

 private:
  explicit SecureTrie(Trie t) : trie_(std::move(t)) {}
  Trie trie_;
  std::unordered_map<common::Hash, Bytes> sec_key_cache_;
};

}  // namespace tarncore::trie
