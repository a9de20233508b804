/*
 * Holds writes in memory over another database until Commit sends them down in one batch. Reads
 * look at the pending entries first and then at the database below. An entry without a value marks
 * a deletion, both here and in SetBatch, whose writes reach the set only on its own Write.
 */
#include "tarncore/ethdb/write_set.h"

#include <vector>

namespace tarncore::ethdb {
namespace {

std::string_view AsKey(BytesView key) { return {reinterpret_cast<const char*>(key.data()), key.size()}; }
BytesView AsBytes(std::string_view key) { return {reinterpret_cast<const uint8_t*>(key.data()), key.size()}; }

// A batch over a set: its writes move into the set when written.
class SetBatch final : public Batch {
 public:
  explicit SetBatch(WriteSet& set) : set_(set) {}
  support::Error Put(BytesView key, BytesView value) override {
    writes_.emplace_back(std::string(AsKey(key)), Bytes(value.begin(), value.end()));
    size_ += key.size() + value.size();
    return {};
  }
  support::Error Delete(BytesView key) override {
    writes_.emplace_back(std::string(AsKey(key)), std::nullopt);
    size_ += key.size();
    return {};
  }
  support::Error Write() override {
    for (const auto& [k, v] : writes_) {
      // Each entry takes the set's lock by itself, so readers of the set may see a batch partly
      // applied.
      if (support::Error err = v ? set_.Put(AsBytes(k), *v) : set_.Delete(AsBytes(k))) return err;
    }
    return {};
  }
  size_t ValueSize() const override { return size_; }

 private:
  WriteSet& set_;
  std::vector<std::pair<std::string, std::optional<Bytes>>> writes_;
  size_t size_ = 0;
};

}  // namespace

support::Error WriteSet::Put(BytesView key, BytesView value) {
  std::lock_guard l(mu_);
  writes_.insert_or_assign(std::string(AsKey(key)), Bytes(value.begin(), value.end()));
  return {};
}

support::Result<Bytes> WriteSet::Get(BytesView key) const {
  {
    std::lock_guard l(mu_);
    if (auto it = writes_.find(AsKey(key)); it != writes_.end()) {
      // A pending deletion must answer here; falling through would bring back the value still
      // stored below.
      if (!it->second) return support::Fail(ErrNotFound);
      return *it->second;
    }
  }
  return db_.Get(key);
}

support::Error WriteSet::Delete(BytesView key) {
  std::lock_guard l(mu_);
  // Records the deletion instead of erasing the entry, since Commit must pass it on to the
  // database below.
  writes_.insert_or_assign(std::string(AsKey(key)), std::nullopt);
  return {};
}

std::unique_ptr<Batch> WriteSet::NewBatch() { return std::make_unique<SetBatch>(*this); }

support::Error WriteSet::Commit() {
  std::lock_guard l(mu_);
  if (writes_.empty()) return {};
  auto batch = db_.NewBatch();
  for (const auto& [k, v] : writes_) {
    if (support::Error err = v ? batch->Put(AsBytes(k), *v) : batch->Delete(AsBytes(k))) return err;
  }
  if (support::Error err = batch->Write()) return err;
  // Reached only after a successful write, so a failed Commit keeps its entries and can be tried
  // again.
  writes_.clear();
  return {};
}

size_t WriteSet::Len() const {
  std::lock_guard l(mu_);
  return writes_.size();
}

}  // namespace tarncore::ethdb
