// TxSet: the hashes of the pool's local transactions, each remembered for
// two hours after it was last added.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "tarncore/common/types.h"

namespace tarncore::core {

class TxSet {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::hours kDuration{2};

  // Records hash as added at now, then forgets, oldest first, every entry
  // added before now − kDuration (unless added again since).
  void Add(const common::Hash& hash, Clock::time_point now);
  bool Contains(const common::Hash& hash) const { return set_.contains(hash); }
  size_t size() const { return set_.size(); }

 private:
  struct Entry {
    common::Hash hash;
    Clock::time_point added;
    uint64_t seq;
  };
  // hash → sequence number of its newest entry in order_.
  std::unordered_map<common::Hash, uint64_t> set_;
  std::deque<Entry> order_;  // oldest first
  uint64_t next_seq_ = 0;
};

}  // namespace tarncore::core
