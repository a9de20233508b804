/*
 * Keeps set_ and order_ in step, so that each hash has exactly one dated entry and expiry can work
 * from the front.
 */
#include "tarncore/core/tx_set.h"

namespace tarncore::core {

void TxSet::Add(const common::Hash& hash, Clock::time_point now) {
  const uint64_t seq = next_seq_++;
  if (auto [it, inserted] = set_.try_emplace(hash, seq); !inserted) {
    order_.erase(it->second);  // added again: it lives on under the new entry
    it->second = seq;
  }
  order_.emplace_hint(order_.end(), seq, Entry{hash, now});
  const Clock::time_point cutoff = now - kDuration;
  // An entry exactly kDuration old stays. Stopping at the first fresh entry relies on callers
  // passing times that do not go backwards.
  while (!order_.empty() && order_.begin()->second.added < cutoff) {
    set_.erase(order_.begin()->second.hash);
    order_.erase(order_.begin());
  }
}

void TxSet::Remove(const common::Hash& hash) {
  auto it = set_.find(hash);
  if (it == set_.end()) return;
  order_.erase(it->second);
  set_.erase(it);
}

std::vector<common::Hash> TxSet::Hashes() const {
  std::vector<common::Hash> out;
  out.reserve(set_.size());
  for (const auto& [hash, seq] : set_) out.push_back(hash);
  return out;
}

}  // namespace tarncore::core
