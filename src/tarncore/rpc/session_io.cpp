/*
 * Queues one connection's outgoing messages in order and within a bound, and spaces out reports of
 * refused connections. Add tells its caller when to start a write; the writer then sends Front and
 * calls Pop, repeating while Pop returns true. One mutex guards the queue, its byte count and both
 * flags.
 */
#include "tarncore/rpc/session_io.h"

namespace tarncore::rpc {

WriteQueue::Push WriteQueue::Add(std::string message) {
  std::lock_guard lock(mu_);
  if (closed_) return Push::kClosed;
  // The message being written may be of any size; what waits behind it is
  // bounded, except a single message waiting alone.
  const bool in_write = writing_ && !queue_.empty();
  const size_t waiting = queue_.size() - (in_write ? 1 : 0);
  const size_t waiting_bytes = bytes_ - (in_write ? queue_.front().size() : 0);
  // With max_bytes_ 100 and a 500-byte write running, a 300-byte message is queued because nothing
  // waits; one more byte makes 301 and is refused.
  if (waiting > 0 && waiting_bytes + message.size() > max_bytes_) return Push::kFull;
  bytes_ += message.size();
  queue_.push_back(std::move(message));
  if (writing_) return Push::kQueued;
  writing_ = true;
  return Push::kStartWrite;
}

size_t WriteQueue::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

// The reference stays valid after unlocking: appending to a deque moves no element, and Close
// keeps the front during a write.
const std::string& WriteQueue::Front() {
  std::lock_guard lock(mu_);
  return queue_.front();
}

bool WriteQueue::Pop() {
  std::lock_guard lock(mu_);
  if (!queue_.empty()) {
    bytes_ -= queue_.front().size();
    queue_.pop_front();
  }
  writing_ = !queue_.empty() && !closed_;
  return writing_;
}

void WriteQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Keep the front: a running write may still be reading it.
  while (queue_.size() > (writing_ ? 1u : 0u)) {
    bytes_ -= queue_.back().size();
    queue_.pop_back();
  }
}

}  // namespace tarncore::rpc

namespace tarncore::rpc {

ConnLimit::ConnLimit(size_t max, std::string_view endpoint)
    : max_(max),
      open_gauge_(support::metrics::NewRegisteredGauge(support::metrics::Labelled("rpc/connections", {{"endpoint", endpoint}}),
                                                       "Open JSON-RPC connections, by endpoint kind.")),
      refused_(support::metrics::NewRegisteredCounter(
          support::metrics::Labelled("rpc/connections_refused", {{"endpoint", endpoint}}),
          "JSON-RPC connections refused at the endpoint's cap.")) {}

bool RefusalLog::Due(size_t& unsaid) {
  const auto now = std::chrono::steady_clock::now();
  // A zero last_ means nothing was logged yet. Refusals at 0, 3, 7 and 12 seconds give true,
  // false, false, true, the last with unsaid 2.
  if (last_ != std::chrono::steady_clock::time_point{} && now - last_ < std::chrono::seconds(10)) {
    ++unsaid_;
    return false;
  }
  last_ = now;
  unsaid = std::exchange(unsaid_, 0);
  return true;
}

}  // namespace tarncore::rpc
