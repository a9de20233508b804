// TxSet: the hashes of the pool's local transactions, each remembered for
// two hours after it was last added, and forgotten at once when its
// transaction leaves the pool: the mark only matters while the transaction
// is pooled, and a node that takes a thousand transactions a second would
// otherwise hold millions of hashes.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "tarncore/common/types.h"

namespace tarncore::core {

class TxSet {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kDuration{2};

  // Records hash as added at now, then forgets, oldest first, every entry
  // added before now − kDuration (unless added again since).
  void Add(const common::Hash& hash, Clock::time_point now);
  // Forgets hash; an unknown one is ignored.
  void Remove(const common::Hash& hash);
  bool Contains(const common::Hash& hash) const { return set_.contains(hash); }
  size_t size() const { return set_.size(); }
  // Every hash remembered, in no particular order.
  std::vector<common::Hash> Hashes() const;

 private:
  struct Entry {
    common::Hash hash;
    Clock::time_point added;
  };
  // hash → sequence number of its one entry in order_.
  std::unordered_map<common::Hash, uint64_t> set_;
  std::map<uint64_t, Entry> order_;  // by sequence number: oldest first
  uint64_t next_seq_ = 0;
};

}  // namespace tarncore::core
