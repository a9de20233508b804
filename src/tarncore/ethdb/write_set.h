// WriteSet: writes collected over a database and applied in one atomic batch.
//
// Reads see the set's own puts and deletes over the store, so code that
// reads back what it wrote (a read-merge-write, a "write unless present")
// behaves as if it wrote to the store directly. Nothing reaches the store
// before Commit, which applies every write at once: a process killed before
// or during Commit leaves the store as it was.
//
// A nested batch (NewBatch) lands in the set when written. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "tarncore/ethdb/database.h"

namespace tarncore::ethdb {

class WriteSet final : public Database {
 public:
  // db must outlive the set.
  explicit WriteSet(Database& db) : db_(db) {}

  support::Error Put(BytesView key, BytesView value) override;
  support::Result<Bytes> Get(BytesView key) const override;
  support::Error Delete(BytesView key) override;
  void Close() override {}
  std::unique_ptr<Batch> NewBatch() override;

  // Applies every write in one batch of the store and empties the set.
  support::Error Commit();
  // Writes collected and not yet committed.
  size_t Len() const;

 private:
  Database& db_;
  mutable std::mutex mu_;
  std::map<std::string, std::optional<Bytes>, std::less<>> writes_;  // guarded by mu_; nullopt deletes
};

}  // namespace tarncore::ethdb
