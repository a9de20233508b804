/*
 * Forwards each operation to the underlying database with the prefix put before the key. Batches
 * wrap a batch of that database in the same way, so their writes reach it only on Write.
 */
#include "tarncore/ethdb/table.h"

namespace tarncore::ethdb {
namespace {

class TableBatch final : public Batch {
 public:
  TableBatch(std::unique_ptr<Batch> batch, std::string prefix) : batch_(std::move(batch)), prefix_(std::move(prefix)) {}
  support::Error Put(BytesView key, BytesView value) override {
    // The joined key is a local buffer, alive only during the call, so the inner batch has to copy
    // it.
    Bytes k(prefix_.begin(), prefix_.end());
    k.insert(k.end(), key.begin(), key.end());
    return batch_->Put(k, value);
  }
  support::Error Delete(BytesView key) override {
    Bytes k(prefix_.begin(), prefix_.end());
    k.insert(k.end(), key.begin(), key.end());
    return batch_->Delete(k);
  }
  support::Error Write() override { return batch_->Write(); }
  size_t ValueSize() const override { return batch_->ValueSize(); }

 private:
  std::unique_ptr<Batch> batch_;
  const std::string prefix_;
};

}  // namespace

// Prefix "ab" and key "c" give "abc", as do prefix "a" and key "bc". Tables sharing a database
// therefore need prefixes of which none begins another.
Bytes Table::Prefixed(BytesView key) const {
  Bytes k;
  k.reserve(prefix_.size() + key.size());
  k.insert(k.end(), prefix_.begin(), prefix_.end());
  k.insert(k.end(), key.begin(), key.end());
  return k;
}

support::Error Table::Put(BytesView key, BytesView value) { return db_.Put(Prefixed(key), value); }
support::Result<Bytes> Table::Get(BytesView key) const { return db_.Get(Prefixed(key)); }
support::Error Table::Delete(BytesView key) { return db_.Delete(Prefixed(key)); }
std::unique_ptr<Batch> Table::NewBatch() { return std::make_unique<TableBatch>(db_.NewBatch(), prefix_); }

std::unique_ptr<Database> NewTable(Database& db, std::string prefix) {
  return std::make_unique<Table>(db, std::move(prefix));
}

}  // namespace tarncore::ethdb
