// A small metrics registry: named counters, meters (event counts and sums),
// timers, gauges and histograms, for monitoring only.
//
// Collection is off unless Enable() is called at start-up; while off, the
// registering functions hand back shared no-op instruments, so hot paths pay
// one predictable branch. All instruments are thread-safe and lock-free.
//
// A name may carry labels after the family name, as Labelled() writes them:
// "rpc/requests{method=\"eth_call\",transport=\"http\"}". Readers that show
// a tree split names at '/'; the text exposition keeps the labels.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace support::metrics {

// Whether metrics are collected (set once at start-up, before use).
bool Enabled();
void Enable(bool on);

// What a meter's summed sizes or a histogram's values measure.
enum class Unit { kNone, kBytes, kNanoseconds };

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

// A value that goes up and down (a queue's length, the head's number).
class Gauge {
 public:
  void Set(int64_t v) { value_.store(v, std::memory_order_relaxed); }
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Observations counted into fixed buckets: bucket i holds the values at most
// bounds[i] (and above bounds[i-1]); one more bucket holds the rest.
class Histogram {
 public:
  explicit Histogram(std::span<const int64_t> bounds);

  void Observe(int64_t v) {
    size_t i = 0;
    while (i < bounds_.size() && v > bounds_[i]) ++i;
    counts_[i].fetch_add(1, std::memory_order_relaxed);
    sum_.fetch_add(v, std::memory_order_relaxed);
  }
  void Update(std::chrono::nanoseconds d) { Observe(d.count()); }

  std::span<const int64_t> Bounds() const { return bounds_; }
  // Per-bucket counts (not cumulative), the overflow bucket last.
  std::vector<uint64_t> Counts() const;
  int64_t Sum() const { return sum_.load(std::memory_order_relaxed); }

 private:
  const std::vector<int64_t> bounds_;
  const std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<int64_t> sum_{0};
};

// Bucket bounds for the common cases: durations from 10 µs to 10 s (in
// nanoseconds), small counts (transactions in a block) and gas amounts.
std::span<const int64_t> DurationBuckets();
std::span<const int64_t> CountBuckets();
std::span<const int64_t> GasBuckets();

// Registered instruments live until the process ends. Registering a name
// twice returns the first instrument. When metrics are off these return a
// shared instrument that nobody reads. help is one line for readers.
Counter* NewRegisteredCounter(const std::string& name, std::string_view help = {});
Meter* NewRegisteredMeter(const std::string& name, Unit unit = Unit::kBytes, std::string_view help = {});
Timer* NewRegisteredTimer(const std::string& name, std::string_view help = {});
Gauge* NewRegisteredGauge(const std::string& name, std::string_view help = {});
Histogram* NewRegisteredHistogram(const std::string& name, std::span<const int64_t> bounds, Unit unit,
                                  std::string_view help = {});

// name with labels appended, values escaped as the text exposition wants
// (backslash, double quote, line feed).
std::string Labelled(std::string_view name, std::initializer_list<std::pair<std::string_view, std::string_view>> labels);

// What one instrument reads at a moment.
struct Reading {
  enum class Kind { kCounter, kMeter, kTimer, kGauge, kHistogram };
  Kind kind = Kind::kCounter;
  int64_t count = 0;  // the counter's or gauge's value, the meter's events, the timer's updates, the histogram's observations
  int64_t total = 0;  // the meter's summed sizes, the timer's nanoseconds, the histogram's sum; 0 otherwise
  Unit unit = Unit::kNone;
  std::string help;
  std::vector<int64_t> bounds;    // a histogram's
  std::vector<uint64_t> buckets;  // a histogram's per-bucket counts, overflow last
};

// Every registered instrument's reading by name, for debugging endpoints and
// the text exposition.
std::map<std::string, Reading> Snapshot();

}  // namespace support::metrics
