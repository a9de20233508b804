// TxPoolClock: where the transaction pool reads the time and waits for its
// expiry pass. The system clock serves the node; tests drive a manual one.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace tarncore::core {

class TxPoolClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~TxPoolClock() = default;
  virtual time_point Now() = 0;
  // Waits until Now() reaches deadline; false when stop was requested
  // first.
  virtual bool WaitUntil(std::stop_token stop, time_point deadline) = 0;
};

// The monotonic system clock. Thread-safe.
std::shared_ptr<TxPoolClock> SystemTxPoolClock();

}  // namespace tarncore::core
