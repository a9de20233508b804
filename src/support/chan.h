// Chan<T>: a queue between threads with the semantics of a Go channel.
//
// Capacity 0 is a rendezvous: Send returns only once a receiver has taken the
// value. Capacity n buffers up to n values; Send waits while the buffer is
// full. Close wakes every waiter: pending and later sends fail (return
// false), receivers drain what is buffered and then get std::nullopt.
//
// A Send may also be abandoned through a std::stop_token (used where Go would
// select between a send and a cancellation). All operations are thread-safe.
// Chan is neither copyable nor movable: share it by reference or shared_ptr.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace support {

template <class T>
class Chan {
 public:
  explicit Chan(size_t capacity = 0) : capacity_(capacity) {}
  Chan(const Chan&) = delete;
  Chan& operator=(const Chan&) = delete;

  size_t capacity() const { return capacity_; }

  // Blocks until the value is taken (capacity 0) or buffered. Returns false
  // if the channel is or becomes closed before that.
  bool Send(T value) { return Send(std::move(value), std::stop_token()); }

  // As Send, but also gives up (returning false) when stop is requested.
  bool Send(T value, std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (capacity_ > 0) {
      cv_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
      if (closed_ || items_.size() >= capacity_) return false;
      items_.push_back(Item{std::move(value), 0});
      ++sent_;
      cv_.notify_all();
      return true;
    }
    if (closed_) return false;
    const uint64_t ticket = ++offered_;
    items_.push_back(Item{std::move(value), ticket});
    cv_.notify_all();
    cv_.wait(lock, stop, [&] { return closed_ || taken_ >= ticket; });
    if (taken_ >= ticket) return true;
    Withdraw(ticket);
    return false;
  }

  // Sends only if that needs no waiting: a free buffer slot, or (capacity 0)
  // a receiver already waiting. Returns whether the value was sent.
  bool TrySend(T value) {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    if (capacity_ > 0) {
      if (items_.size() >= capacity_) return false;
      items_.push_back(Item{std::move(value), 0});
      ++sent_;
    } else {
      if (waiting_receivers_ <= items_.size()) return false;
      items_.push_back(Item{std::move(value), ++offered_});
    }
    cv_.notify_all();
    return true;
  }

  // Blocks for a value; std::nullopt once the channel is closed and drained.
  std::optional<T> Recv() { return RecvUntil(std::chrono::steady_clock::time_point::max()); }

  // As Recv, but gives up at the deadline (std::nullopt; check closed()).
  std::optional<T> RecvUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mu_);
    ++waiting_receivers_;
    cv_.notify_all();  // lets a TrySend see the waiting receiver
    if (deadline == std::chrono::steady_clock::time_point::max()) {
      cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
    } else {
      cv_.wait_until(lock, deadline, [&] { return closed_ || !items_.empty(); });
    }
    --waiting_receivers_;
    return TakeLocked();
  }

  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> timeout) {
    return RecvUntil(std::chrono::steady_clock::now() + timeout);
  }

  // Takes a value only if one is ready now.
  std::optional<T> TryRecv() {
    std::unique_lock lock(mu_);
    return TakeLocked();
  }

  // Closes the channel. Returns false if it was already closed.
  bool Close() {
    std::unique_lock lock(mu_);
    if (closed_) return false;
    closed_ = true;
    cv_.notify_all();
    return true;
  }

  bool closed() const {
    std::unique_lock lock(mu_);
    return closed_;
  }

  // Values buffered now (always 0 for a rendezvous channel at rest).
  size_t size() const {
    std::unique_lock lock(mu_);
    return capacity_ > 0 ? items_.size() : 0;
  }

  // Values sent so far: a buffered value counts once it is in the buffer, a
  // rendezvous value once a receiver has taken it. A receiver that counts
  // what it took knows it has caught up with every send that returned
  // before sent() was read once its count reaches that figure.
  uint64_t sent() const {
    std::unique_lock lock(mu_);
    return sent_;
  }

 private:
  struct Item {
    T value;
    uint64_t ticket;  // capacity 0: the sender's ticket; else 0
  };

  std::optional<T> TakeLocked() {
    if (items_.empty()) return std::nullopt;
    Item item = std::move(items_.front());
    items_.pop_front();
    if (capacity_ == 0) {
      taken_ = item.ticket;
      ++sent_;
    }
    cv_.notify_all();
    return std::optional<T>(std::move(item.value));
  }

  void Withdraw(uint64_t ticket) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (it->ticket == ticket) {
        items_.erase(it);
        return;
      }
    }
  }

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable_any cv_;
  // Guarded by mu_.
  std::deque<Item> items_;
  size_t waiting_receivers_ = 0;
  uint64_t offered_ = 0;  // last ticket handed to a rendezvous sender
  uint64_t taken_ = 0;    // last ticket taken by a receiver
  uint64_t sent_ = 0;     // see sent()
  bool closed_ = false;
};

}  // namespace support
