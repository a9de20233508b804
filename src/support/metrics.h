// A small metrics registry: named counters, meters (event counts and sums)
// and timers, for monitoring only.
//
// Collection is off unless Enable() is called at start-up; while off, the
// registering functions hand back shared no-op instruments, so hot paths pay
// one predictable branch. All instruments are thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace support::metrics {

// Whether metrics are collected (set once at start-up, before use).
bool Enabled();
void Enable(bool on);

class Counter {
 public:
  void Inc(int64_t n = 1) { count_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> count_{0};
};

// Marks events with a size (bytes read, items written).
class Meter {
 public:
  void Mark(int64_t n) {
    events_.fetch_add(1, std::memory_order_relaxed);
    total_.fetch_add(n, std::memory_order_relaxed);
  }
  int64_t Events() const { return events_.load(std::memory_order_relaxed); }
  int64_t Total() const { return total_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> events_{0};
  std::atomic<int64_t> total_{0};
};

class Timer {
 public:
  void Update(std::chrono::nanoseconds d) {
    count_.fetch_add(1, std::memory_order_relaxed);
    total_ns_.fetch_add(d.count(), std::memory_order_relaxed);
  }
  int64_t Count() const { return count_.load(std::memory_order_relaxed); }
  std::chrono::nanoseconds Total() const { return std::chrono::nanoseconds(total_ns_.load()); }

 private:
  std::atomic<int64_t> count_{0};
  std::atomic<int64_t> total_ns_{0};
};

// Registered instruments live until the process ends. Registering a name
// twice returns the first instrument. When metrics are off these return a
// shared instrument that nobody reads.
Counter* NewRegisteredCounter(const std::string& name);
Meter* NewRegisteredMeter(const std::string& name);
Timer* NewRegisteredTimer(const std::string& name);

// What one instrument reads at a moment.
struct Reading {
  enum class Kind { kCounter, kMeter, kTimer };
  Kind kind = Kind::kCounter;
  int64_t count = 0;  // the counter's value, the meter's events, the timer's updates
  int64_t total = 0;  // the meter's summed sizes, the timer's nanoseconds; 0 for a counter
};

// Every registered instrument's reading by name, for debugging endpoints.
std::map<std::string, Reading> Snapshot();

}  // namespace support::metrics
