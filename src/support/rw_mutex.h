// RwMutex: a reader-writer lock that prefers writers. Once a writer waits,
// new readers queue behind it, so a steady stream of readers (RPC queries)
// cannot starve a writer (block import). Meets the SharedMutex requirements,
// so std::shared_lock and std::unique_lock work with it. Not recursive.
#pragma once

#include <condition_variable>
#include <mutex>

namespace support {

class RwMutex {
 public:
  RwMutex() = default;
  RwMutex(const RwMutex&) = delete;
  RwMutex& operator=(const RwMutex&) = delete;

  void lock() {
    std::unique_lock l(mu_);
    ++writers_waiting_;
    cv_.wait(l, [&] { return !writer_ && readers_ == 0; });
    --writers_waiting_;
    writer_ = true;
  }
  bool try_lock() {
    std::lock_guard l(mu_);
    if (writer_ || readers_ > 0) return false;
    writer_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard l(mu_);
      writer_ = false;
    }
    cv_.notify_all();
  }

  void lock_shared() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !writer_ && writers_waiting_ == 0; });
    ++readers_;
  }
  bool try_lock_shared() {
    std::lock_guard l(mu_);
    if (writer_ || writers_waiting_ > 0) return false;
    ++readers_;
    return true;
  }
  void unlock_shared() {
    bool last;
    {
      std::lock_guard l(mu_);
      last = --readers_ == 0;
    }
    if (last) cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  size_t readers_ = 0;
  size_t writers_waiting_ = 0;
  bool writer_ = false;
};

}  // namespace support
