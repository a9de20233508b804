/*
 * Keeps the whole store in one sorted map behind a reader-writer lock. Batches queue their changes
 * privately and replay them into the map under one exclusive lock, while iterators hold no lock
 * between steps and find their place again by key. Both work directly on the map and lock of the
 * MemDatabase, which must outlive them.
 */
#include "tarncore/ethdb/memory_database.h"

#include <mutex>
#include <optional>

namespace tarncore::ethdb {
namespace {

// Borrows the bytes; the map's transparent comparator accepts such a view, so lookups need no
// temporary string.
std::string_view AsKey(BytesView key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }

}  // namespace

// Stays outside the unnamed namespace, as does MemIterator, because the friend declarations in
// MemDatabase name classes of the enclosing namespace.
class MemBatch final : public Batch {
 public:
  explicit MemBatch(MemDatabase* db) : db_(db) {}

  support::Error Put(BytesView key, BytesView value) override {
    std::unique_lock lock(lock_);
    writes_.emplace_back(std::string(AsKey(key)), Bytes(value.begin(), value.end()));
    size_ += key.size() + value.size();
    return {};
  }

  support::Error Delete(BytesView key) override {
    std::unique_lock lock(lock_);
    writes_.emplace_back(std::string(AsKey(key)), std::nullopt);
    size_ += key.size();
    return {};
  }

  support::Error Write() override {
    std::shared_lock lock(lock_);
    // Taken after the batch's own lock and held for the whole replay, so readers see all of the
    // batch or none of it.
    std::unique_lock db_lock(db_->lock_);
    // Replayed in the order of the calls, so the last one for a key wins: a put followed by a
    // delete leaves the key absent. The entries stay queued, and another Write replays them.
    for (const auto& [k, v] : writes_) {
      if (v) {
        db_->db_[k] = *v;
      } else {
        db_->db_.erase(k);
      }
    }
    return {};
  }

  size_t ValueSize() const override {
    std::shared_lock lock(lock_);
    return size_;
  }

 private:
  MemDatabase* db_;
  mutable std::shared_mutex lock_;
  std::vector<std::pair<std::string, std::optional<Bytes>>> writes_;  // guarded by lock_; nullopt deletes
  size_t size_ = 0;
};

support::Error MemDatabase::Put(BytesView key, BytesView value) {
  std::unique_lock lock(lock_);
  db_.insert_or_assign(std::string(AsKey(key)), Bytes(value.begin(), value.end()));
  return {};
}

support::Result<Bytes> MemDatabase::Get(BytesView key) const {
  std::shared_lock lock(lock_);
  auto it = db_.find(AsKey(key));
  if (it == db_.end()) return support::Fail(ErrNotFound);
  return it->second;
}

support::Error MemDatabase::Delete(BytesView key) {
  std::unique_lock lock(lock_);
  if (auto it = db_.find(AsKey(key)); it != db_.end()) db_.erase(it);
  return {};
}

std::unique_ptr<Batch> MemDatabase::NewBatch() { return std::make_unique<MemBatch>(this); }

// Copies each entry out under the lock, so writers may run between steps.
class MemIterator final : public Iterator {
 public:
  MemIterator(const MemDatabase& db, BytesView start) : db_(db), key_(AsKey(start)) {}

  bool Next() override {
    std::shared_lock lock(db_.lock_);
    // The first step may land on the start key itself; later ones need a strictly greater key.
    // With "a" and "c" stored and the iterator on "a", inserting "b" makes "b" next, and deleting
    // "a" does no harm, since only the copied key is used.
    auto it = started_ ? db_.db_.upper_bound(key_) : db_.db_.lower_bound(key_);
    started_ = true;
    if (it == db_.db_.end()) {
      valid_ = false;
      return false;
    }
    key_ = it->first;
    value_ = it->second;
    valid_ = true;
    return true;
  }
  // The views point into the iterator's own copies, which the next successful step overwrites.
  BytesView Key() const override {
    if (!valid_) return {};
    return {reinterpret_cast<const uint8_t*>(key_.data()), key_.size()};
  }
  BytesView Value() const override { return valid_ ? BytesView(value_) : BytesView(); }

 private:
  const MemDatabase& db_;
  std::string key_;  // the start key until the first step
  Bytes value_;
  bool started_ = false;
  bool valid_ = false;
};

std::unique_ptr<Iterator> MemDatabase::NewIteratorFrom(BytesView start) const {
  return std::make_unique<MemIterator>(*this, start);
}

// Returns copies in ascending byte order, the order of the map.
std::vector<Bytes> MemDatabase::Keys() const {
  std::shared_lock lock(lock_);
  std::vector<Bytes> keys;
  keys.reserve(db_.size());
  for (const auto& [k, v] : db_) keys.emplace_back(k.begin(), k.end());
  return keys;
}

size_t MemDatabase::Len() const {
  std::shared_lock lock(lock_);
  return db_.size();
}

}  // namespace tarncore::ethdb
