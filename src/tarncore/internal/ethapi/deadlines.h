// Deadlines: one thread that runs cancellations when their time comes, so
// that a call with a time limit needs no thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarncore::internal::ethapi {

class Deadlines {
 public:
  using Clock = std::chrono::steady_clock;

  Deadlines() = default;
  // Stops and joins the thread; pending cancellations are dropped.
  ~Deadlines();
  Deadlines(const Deadlines&) = delete;
  Deadlines& operator=(const Deadlines&) = delete;

  // Runs cancel on the deadline thread at `at` unless the returned entry
  // is released first. cancel must not block. Thread-safe.
  class Entry {
   public:
    Entry(Deadlines* owner, uint64_t id) : owner_(owner), id_(id) {}
    ~Entry();
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // Whether the cancellation ran.
    bool Fired() const;

   private:
    Deadlines* owner_;
    uint64_t id_;
  };
  Entry At(Clock::time_point at, std::function<void()> cancel);

 private:
  struct Pending {
    Clock::time_point at;
    std::function<void()> cancel;
  };
  void Run(std::stop_token stop);

  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  std::map<uint64_t, Pending> pending_;   // guarded by mu_, by id
  std::multimap<Clock::time_point, uint64_t> queue_;  // guarded by mu_
  std::map<uint64_t, bool> fired_;        // guarded by mu_: ids that ran, until released
  uint64_t next_id_ = 0;                  // guarded by mu_
  std::jthread thread_;                   // started by the first At; last, so joined first
};

}  // namespace tarncore::internal::ethapi
