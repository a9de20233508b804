/*
 * Supplies one process-wide steady clock, through which the pool reads time and sleeps until a
 * deadline or a stop request.
 */
#include "tarncore/core/tx_pool_clock.h"

#include <condition_variable>
#include <mutex>

namespace tarncore::core {

namespace {

class SystemClock final : public TxPoolClock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  bool WaitUntil(std::stop_token stop, time_point deadline) override {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    // wait_until returns the predicate's final value, so false from it means the deadline came
    // first.
    return !cv.wait_until(lock, stop, deadline, [&] { return stop.stop_requested(); });
  }
};

}  // namespace

std::shared_ptr<TxPoolClock> SystemTxPoolClock() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace tarncore::core
