/*
 * Hashes each key before handing it to the inner trie, and remembers the original key under its
 * hash. Updates fill that cache, deletes remove from it, and a commit writes it out before the
 * trie's nodes and empties it. Lookups by hashed key try the cache first and then the database.
 */
#include "tarncore/trie/secure_trie.h"

#include <cstring>

#include "support/panic.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace tarncore::trie {
namespace {

common::Hash HashKey(BytesView key) { return common::Hash(crypto::sha3::Keccak256(key)); }

Bytes SecureKey(BytesView hashed) {
  Bytes k(kSecureKeyPrefix.size() + hashed.size());
  std::memcpy(k.data(), kSecureKeyPrefix.data(), kSecureKeyPrefix.size());
  if (!hashed.empty()) std::memcpy(k.data() + kSecureKeyPrefix.size(), hashed.data(), hashed.size());
  return k;
}

}  // namespace

support::Result<SecureTrie> SecureTrie::New(const common::Hash& root, ethdb::Database* db, uint16_t cachelimit) {
  if (db == nullptr) support::Panic("NewSecure called with nil database");
  auto t = Trie::New(root, db);
  if (!t) return support::Fail(t.error());
  t->SetCacheLimit(cachelimit);
  return SecureTrie(std::move(*t));
}

support::Result<std::optional<Bytes>> SecureTrie::TryGet(BytesView key) { return trie_.TryGet(HashKey(key)); }

support::Error SecureTrie::TryUpdate(BytesView key, BytesView value) {
  const common::Hash hk = HashKey(key);
  // The key is remembered only once the trie has taken the update, so a failed call leaves the
  // cache as it was.
  if (support::Error err = trie_.TryUpdate(hk, value)) return err;
  sec_key_cache_[hk] = Bytes(key.begin(), key.end());
  return {};
}

support::Error SecureTrie::TryDelete(BytesView key) {
  const common::Hash hk = HashKey(key);
  sec_key_cache_.erase(hk);
  return trie_.TryDelete(hk);
}

std::optional<Bytes> SecureTrie::Get(BytesView key) { return trie_.Get(HashKey(key)); }

void SecureTrie::Update(BytesView key, BytesView value) {
  const common::Hash hk = HashKey(key);
  trie_.Update(hk, value);
  sec_key_cache_[hk] = Bytes(key.begin(), key.end());
}

void SecureTrie::Delete(BytesView key) {
  const common::Hash hk = HashKey(key);
  sec_key_cache_.erase(hk);
  trie_.Delete(hk);
}

std::optional<Bytes> SecureTrie::GetKey(BytesView hashed_key) const {
  // An input of any other length cannot match a cached hash, so it goes straight to the database
  // lookup.
  if (hashed_key.size() == common::HashLength) {
    if (auto it = sec_key_cache_.find(common::BytesToHash(hashed_key)); it != sec_key_cache_.end()) return it->second;
  }
  auto v = trie_.db()->Get(SecureKey(hashed_key));
  if (!v) return std::nullopt;
  return std::move(*v);
}

support::Result<common::Hash> SecureTrie::CommitTo(ethdb::Putter& w) {
  // A failed Put returns before the cache is cleared, so a later commit writes all of these keys
  // again.
  for (const auto& [hk, key] : sec_key_cache_) {
    if (support::Error err = w.Put(SecureKey(hk), key)) return support::Fail(err);
  }
  sec_key_cache_.clear();
  return trie_.CommitTo(w);
}

// The dereference relies on New, which stops the process on a null database.
support::Result<common::Hash> SecureTrie::Commit() { return CommitTo(*trie_.db()); }

}  // namespace tarncore::trie
