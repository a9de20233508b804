// Pieces shared by the socket transports, free of any I/O library: the
// bounded queue of outgoing messages of one connection, and the gate through
// which other threads reach an endpoint's I/O threads.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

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

}  // namespace tarncore::rpc
