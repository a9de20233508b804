#include "tarncore/core/tx_set.h"

namespace tarncore::core {

void TxSet::Add(const common::Hash& hash, Clock::time_point now) {
  const uint64_t seq = next_seq_++;
  set_[hash] = seq;
  order_.push_back(Entry{hash, now, seq});
  const Clock::time_point cutoff = now - kDuration;
  while (!order_.empty() && order_.front().added < cutoff) {
    const Entry& e = order_.front();
    // A hash added again later lives on under its newer entry.
    if (auto it = set_.find(e.hash); it != set_.end() && it->second == e.seq) set_.erase(it);
    order_.pop_front();
  }
}

}  // namespace tarncore::core
