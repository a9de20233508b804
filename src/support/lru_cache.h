// LruCache: a bounded map that forgets the least recently used entry.
// Thread-safe; values are copied in and out.
#pragma once

#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace support {

template <class K, class V, class Hash = std::hash<K>>
class LruCache {
 public:
  explicit LruCache(size_t capacity) : capacity_(capacity) {}
  LruCache(const LruCache&) = delete;
  LruCache& operator=(const LruCache&) = delete;

  // Inserts or replaces; returns true when an older entry was evicted.
  bool Add(const K& key, V value) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return false;
    }
    order_.emplace_front(key, std::move(value));
    index_[key] = order_.begin();
    if (index_.size() <= capacity_) return false;
    index_.erase(order_.back().first);
    order_.pop_back();
    return true;
  }

  // The value under key, marking it most recently used; when there is none,
  // make() is added first, under the cache's lock, so two callers never add
  // two values for one key.
  template <class Make>
  V GetOrAdd(const K& key, Make&& make) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.splice(order_.begin(), order_, it->second);
      return it->second->second;
    }
    order_.emplace_front(key, make());
    index_[key] = order_.begin();
    V value = order_.front().second;
    if (index_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
    return value;
  }

  // The value, marking it most recently used.
  std::optional<V> Get(const K& key) {
    std::lock_guard lock(mu_);
    auto it = index_.find(key);
    if (it == index_.end()) return std::nullopt;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  bool Contains(const K& key) const {
    std::lock_guard lock(mu_);
    return index_.contains(key);
  }

  void Remove(const K& key) {
    std::lock_guard lock(mu_);
    if (auto it = index_.find(key); it != index_.end()) {
      order_.erase(it->second);
      index_.erase(it);
    }
  }

  void Purge() {
    std::lock_guard lock(mu_);
    order_.clear();
    index_.clear();
  }

  // Every entry, most recently used first.
  std::vector<std::pair<K, V>> Items() const {
    std::lock_guard lock(mu_);
    return {order_.begin(), order_.end()};
  }
  size_t Len() const {
    std::lock_guard lock(mu_);
    return index_.size();
  }

 private:
  using Entry = std::pair<K, V>;
  const size_t capacity_;
  mutable std::mutex mu_;
  std::list<Entry> order_;  // most recent first; guarded by mu_
  std::unordered_map<K, typename std::list<Entry>::iterator, Hash> index_;  // guarded by mu_
};

}  // namespace support
