// Pieces shared by the socket transports, free of any I/O library: the
// bounded queue of outgoing messages of one connection, the gate through
// which other threads reach an endpoint's I/O threads, and the count of an
// endpoint's open connections against its cap.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "support/metrics.h"

namespace tarncore::rpc {

// Outgoing messages of one connection, written one at a time in order.
// Thread-safe.
class WriteQueue {
 public:
  enum class Push {
    kStartWrite,  // queued, and no write is running: the caller starts one
    kQueued,      // queued behind a running write
    kFull,        // refused: the peer does not read; close the connection
    kClosed,      // refused: the connection is closed
  };

  // max_bytes bounds what waits behind the message being written: that one
  // may be of any size, and so may a single message waiting alone behind
  // it; anything more that would pass max_bytes is refused (kFull).
  explicit WriteQueue(size_t max_bytes) : max_bytes_(max_bytes) {}

  Push Add(std::string message);
  // The message being written. REQUIRES: a write is running.
  const std::string& Front();
  // The running write finished; returns whether another should start.
  bool Pop();
  // Refuses further messages and drops the queued ones not yet started.
  void Close();
  // Bytes queued, the one being written included.
  size_t Bytes() const;

 private:
  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::deque<std::string> queue_;  // guarded by mu_; front is being written
  size_t bytes_ = 0;               // guarded by mu_
  bool writing_ = false;           // guarded by mu_
  bool closed_ = false;            // guarded by mu_
};

// Lets threads outside an endpoint hand work to its I/O threads only while
// the endpoint runs. Stop closes the gate before the I/O context goes away.
class PostGate {
 public:
  // Runs fn (which posts to the I/O context) unless the gate is closed;
  // returns whether it ran.
  template <class Fn>
  bool Run(Fn&& fn) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    fn();
    return true;
  }
  void Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }

 private:
  std::mutex mu_;
  bool closed_ = false;  // guarded by mu_
};

// Counts an endpoint's open connections against a cap. Each connection
// holds a Slot for its whole life. Thread-safe; must outlive its slots.
// The open connections and the refusals are also metered
// ("rpc/connections", "rpc/connections_refused", by endpoint kind).
class ConnLimit {
 public:
  class Slot {
   public:
    Slot() = default;
    Slot(Slot&& other) noexcept : limit_(std::exchange(other.limit_, nullptr)) {}
    Slot& operator=(Slot&& other) noexcept {
      if (this != &other) {
        Release();
        limit_ = std::exchange(other.limit_, nullptr);
      }
      return *this;
    }
    ~Slot() { Release(); }

   private:
    friend ConnLimit;
    explicit Slot(ConnLimit* limit) : limit_(limit) {}
    void Release() {
      if (limit_ != nullptr) {
        limit_->open_.fetch_sub(1, std::memory_order_relaxed);
        limit_->open_gauge_->Add(-1);
      }
      limit_ = nullptr;
    }
    ConnLimit* limit_ = nullptr;
  };

  // max 0: no cap. endpoint labels the metrics ("http", "ws", "ipc").
  explicit ConnLimit(size_t max, std::string_view endpoint = "other");

  // A slot for one more connection. When max are open, make_room (if
  // given) may close one for it: the slot is then granted past the cap,
  // which the closing connection gives back. nullopt otherwise.
  std::optional<Slot> TryAcquire(const std::function<bool()>& make_room = nullptr) {
    size_t n = open_.load(std::memory_order_relaxed);
    do {
      if (max_ != 0 && n >= max_) {
        if (make_room && make_room()) {
          open_.fetch_add(1, std::memory_order_relaxed);
          break;
        }
        refused_->Inc();
        return std::nullopt;
      }
    } while (!open_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed));
    open_gauge_->Add(1);
    return Slot(this);
  }
  // Whether nine tenths of the cap are open: idle connections then get
  // shorter time-outs.
  bool Near() const { return max_ != 0 && open_.load(std::memory_order_relaxed) * 10 >= max_ * 9; }
  size_t max() const { return max_; }

 private:
  const size_t max_;
  std::atomic<size_t> open_{0};
  support::metrics::Gauge* const open_gauge_;
  support::metrics::Counter* const refused_;
};

// Says, at most once every 10 seconds, that connections are being refused;
// used on one endpoint's accepting handler only.
class RefusalLog {
 public:
  // Whether to log this refusal; if so, unsaid is set to the refusals not
  // logged since the last one that was.
  bool Due(size_t& unsaid);

 private:
  std::chrono::steady_clock::time_point last_{};
  size_t unsaid_ = 0;
};

}  // namespace tarncore::rpc
