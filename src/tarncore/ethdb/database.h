// The key-value store interface under the chain, the state and the trie.
//
// Keys and values are byte strings. Implementations: LDBDatabase (LevelDB on
// disk), MemDatabase (in memory), and Table (a prefixed view of another
// database). All are safe for use from several threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/result.h"

namespace tarncore::ethdb {

using Bytes = std::vector<uint8_t>;
using BytesView = std::span<const uint8_t>;

// MemDatabase's answer for an absent key.
inline constexpr support::ErrorDef ErrNotFound{"not found"};
// LDBDatabase's answer for an absent key.
inline constexpr support::ErrorDef ErrLevelDBNotFound{"leveldb: not found"};

// The writing half: a database or a batch (the trie commits into either).
class Putter {
 public:
  virtual ~Putter() = default;
  virtual support::Error Put(BytesView key, BytesView value) = 0;
};

// The reading half.
class Getter {
 public:
  virtual ~Getter() = default;
  // The value, or an error when absent (callers treat any error as absent).
  virtual support::Result<Bytes> Get(BytesView key) const = 0;
};

// Collects puts and deletes and applies them at once, atomically.
class Batch : public Putter {
 public:
  virtual support::Error Delete(BytesView key) = 0;
  virtual support::Error Write() = 0;
  // Bytes of keys and values put so far (for flushing large batches).
  virtual size_t ValueSize() const = 0;
};

// Forward iteration in key order. Key and Value stay valid until the next
// call of Next. An iterator must be destroyed before its store is closed.
class Iterator {
 public:
  virtual ~Iterator() = default;
  // Advances; false at the end. The first call moves to the first key.
  virtual bool Next() = 0;
  virtual BytesView Key() const = 0;
  virtual BytesView Value() const = 0;
};

class Database : public Putter, public Getter {
 public:
  virtual support::Error Delete(BytesView key) = 0;
  virtual void Close() = 0;
  virtual std::unique_ptr<Batch> NewBatch() = 0;
  // The keys from start on, for a reader that walks a range in one pass
  // instead of one Get per key. Null when the store cannot iterate: the
  // reader then falls back to Get.
  virtual std::unique_ptr<Iterator> NewIteratorFrom(BytesView /*start*/) const { return nullptr; }
};

}  // namespace tarncore::ethdb
