// WorkerPool: a fixed set of threads running queued jobs in order of
// submission. The queue itself is unbounded; callers bound what they submit
// (each stream connection limits its requests in flight).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tarncore::rpc {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one).
  explicit WorkerPool(size_t threads);
  // Runs the jobs already queued, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a job. Thread-safe. Jobs must not throw.
  void Submit(std::function<void()> job);

  size_t size() const { return threads_.size(); }

 private:
  void Run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                    // guarded by mu_
  std::vector<std::jthread> threads_;
};

}  // namespace tarncore::rpc
