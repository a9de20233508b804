#include "tarncore/internal/ethapi/deadlines.h"

namespace tarncore::internal::ethapi {

Deadlines::~Deadlines() {
  if (thread_.joinable()) {
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
}

Deadlines::Entry Deadlines::At(Clock::time_point at, std::function<void()> cancel) {
  std::lock_guard g(mu_);
  const uint64_t id = ++next_id_;
  pending_.emplace(id, Pending{at, std::move(cancel)});
  const auto queued = queue_.emplace(at, id);
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }
  // The thread sleeps until the earliest deadline; only a new earliest one
  // needs it awake. Calls share one time limit, so nearly every new
  // deadline is later than those queued, and a call costs no wake-up.
  if (queued == queue_.begin()) cv_.notify_all();
  return Entry(this, id);
}

Deadlines::Entry::~Entry() {
  std::lock_guard g(owner_->mu_);
  if (auto it = owner_->pending_.find(id_); it != owner_->pending_.end()) {
    // Entries may share one time, so the id picks the right one out of the equal range.
    auto [lo, hi] = owner_->queue_.equal_range(it->second.at);
    for (auto q = lo; q != hi; ++q) {
      if (q->second == id_) {
        owner_->queue_.erase(q);
        break;
      }
    }
    owner_->pending_.erase(it);
  }
  owner_->fired_.erase(id_);
}

bool Deadlines::Entry::Fired() const {
  std::lock_guard g(owner_->mu_);
  return owner_->fired_.contains(id_);
}

void Deadlines::Run(std::stop_token stop) {
  std::unique_lock lk(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      cv_.wait(lk, stop, [&] { return !queue_.empty(); });
      continue;
    }
    const auto next = queue_.begin()->first;
    if (Clock::now() < next) {
      // Sleeping towards 10 s, the thread wakes early for a new entry at 5 s; the loop then reads
      // the queue afresh.
      cv_.wait_until(lk, stop, next, [&] { return !queue_.empty() && queue_.begin()->first < next; });
      continue;
    }
    const uint64_t id = queue_.begin()->second;
    queue_.erase(queue_.begin());
    auto it = pending_.find(id);
    auto cancel = std::move(it->second.cancel);
    pending_.erase(it);
    fired_[id] = true;
    // Run under mu_: the entry's owner cannot release it (and free what
    // cancel refers to) while it runs. cancel only sets flags.
    cancel();
  }
}

}  // namespace tarncore::internal::ethapi
