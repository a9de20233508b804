// IoRunners: the threads that run one endpoint's I/O context, and with it the
// requests its connections read. Internal to this library: include only from
// .cpp files that already use Asio.
//
// One thread runs the context while that suffices, so a request read,
// executed and answered costs no hand-off between threads. More threads join,
// up to the endpoint's limit, while the running ones cannot keep up:
//   - every running thread has been inside one request for longer than
//     kStallAfter (a slow method, or one waiting for a lock), or
//   - together they were busy nearly all of the last few kPollIntervals,
//     and the machine has at least half a core idle (on a machine whose
//     cores are all in use another thread would only add hand-offs).
// Each extra thread leaves again once nothing is stalled and the load would
// fit on one thread fewer, or every core is kept busy. So a slow method holds one thread, never the
// endpoint, until `max_threads` of them are held at once.
//
// Handlers of one connection may therefore run on different threads, one
// after another or (when they are not on a strand) at once: connections keep
// their handlers on strands.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarncore::rpc {

class IoRunners {
  struct Slot;

 public:
  // How long a request may hold a thread before another joins.
  static constexpr auto kStallAfter = std::chrono::milliseconds(20);
  static constexpr auto kPollInterval = std::chrono::milliseconds(10);

  // REQUIRES: ioc outlives this object and has work to keep it running.
  IoRunners(boost::asio::io_context& ioc, size_t max_threads);
  // Stops and joins (see Stop).
  ~IoRunners();
  IoRunners(const IoRunners&) = delete;
  IoRunners& operator=(const IoRunners&) = delete;

  // Starts the first thread and the supervisor.
  void Start();
  // Stops the context and joins every thread. Idempotent.
  void Stop();

  // While alive, marks the calling thread, if it is a runner, as executing a
  // request. Cheap: a clock read and two atomic stores.
  class RequestScope {
   public:
    RequestScope();
    ~RequestScope();
    RequestScope(const RequestScope&) = delete;
    RequestScope& operator=(const RequestScope&) = delete;

   private:
    Slot* slot_;
  };

 private:
  friend class RequestScope;

  void Supervise();
  void Help(size_t index);
  void WakeSupervisor();

  static thread_local Slot* tls_slot_;  // the calling runner's, or null

  boost::asio::io_context& ioc_;
  // Per thread; slot 0 is the first thread's. Constant after Start except
  // the atomics inside.
  std::vector<std::unique_ptr<Slot>> slots_;
  // Set when the supervisor sleeps until a request starts.
  std::atomic<bool> supervisor_asleep_{false};

  std::mutex mu_;
  std::condition_variable supervisor_cv_;
  std::condition_variable helpers_cv_;
  size_t helpers_ = 0;     // guarded by mu_: extra threads that should run
  bool stopping_ = false;  // guarded by mu_

  std::vector<std::jthread> threads_;  // runners, then the supervisor
  bool started_ = false;
};

}  // namespace tarncore::rpc
