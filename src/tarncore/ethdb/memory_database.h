// MemDatabase: a Database in memory, for tests and genesis computations.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

#include "tarncore/ethdb/database.h"

namespace tarncore::ethdb {

class MemDatabase final : public Database {
 public:
  // Stores a copy of value; never fails.
  support::Error Put(BytesView key, BytesView value) override;
  support::Error Set(BytesView key, BytesView value) { return Put(key, value); }
  // ErrNotFound when absent.
  support::Result<Bytes> Get(BytesView key) const override;
  // Never fails, also for an absent key.
  support::Error Delete(BytesView key) override;
  void Close() override {}
  std::unique_ptr<Batch> NewBatch() override;
  // Each step sees the store as it is then (there is no snapshot).
  std::unique_ptr<Iterator> NewIteratorFrom(BytesView start) const override;

  std::vector<Bytes> Keys() const;
  size_t Len() const;

 private:
  friend class MemBatch;
  friend class MemIterator;
  mutable std::shared_mutex lock_;
  std::map<std::string, Bytes, std::less<>> db_;  // guarded by lock_
};

}  // namespace tarncore::ethdb
