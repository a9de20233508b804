#include "tarncore/rpc/io_runners.h"

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>

namespace tarncore::rpc {

namespace {

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Polls without a request seen running before the supervisor sleeps until
// the next one starts.
constexpr int kIdlePollsBeforeSleep = 50;
// Busy share of the running threads above which another joins (if a core is
// idle), and below which (counted against one thread fewer) one leaves; one
// also leaves when every core is kept busy.
constexpr double kJoinAbove = 0.9;
constexpr double kLeaveBelow = 0.6;
constexpr int kSteadyPolls = 3;

// Idle and total time of all the machine's cores so far, in clock ticks,
// from /proc/stat; nullopt where it cannot be read.
struct CpuTicks {
  uint64_t idle = 0;
  uint64_t total = 0;
};

std::optional<CpuTicks> MachineTicks() {
  std::FILE* f = std::fopen("/proc/stat", "re");
  if (f == nullptr) return std::nullopt;
  unsigned long long v[8] = {};
  const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &v[0], &v[1], &v[2], &v[3], &v[4],
                            &v[5], &v[6], &v[7]);
  std::fclose(f);
  if (n < 5) return std::nullopt;
  CpuTicks t;
  t.idle = v[3] + v[4];  // idle, iowait
  for (int i = 0; i < n; ++i) t.total += v[i];
  return t;
}

}  // namespace

struct IoRunners::Slot {
  IoRunners* owner = nullptr;
  clockid_t cpu_clock{};
  // Start of the request the thread is executing (steady clock, ns); 0 when
  // it is executing none.
  std::atomic<int64_t> request_since{0};
};

thread_local IoRunners::Slot* IoRunners::tls_slot_ = nullptr;

IoRunners::IoRunners(boost::asio::io_context& ioc, size_t max_threads) : ioc_(ioc) {
  for (size_t i = 0; i < std::max<size_t>(1, max_threads); ++i) {
    slots_.push_back(std::make_unique<Slot>());
    slots_.back()->owner = this;
  }
}

IoRunners::~IoRunners() { Stop(); }

void IoRunners::Start() {
  if (started_) return;
  started_ = true;
  threads_.emplace_back([this] {
    tls_slot_ = slots_[0].get();
    ioc_.run();
  });
  for (size_t i = 1; i < slots_.size(); ++i) threads_.emplace_back([this, i] { Help(i); });
  for (size_t i = 0; i < slots_.size(); ++i) pthread_getcpuclockid(threads_[i].native_handle(), &slots_[i]->cpu_clock);
  if (slots_.size() > 1) threads_.emplace_back([this] { Supervise(); });
}

void IoRunners::Stop() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
  }
  supervisor_cv_.notify_all();
  helpers_cv_.notify_all();
  ioc_.stop();
  threads_.clear();  // joins
}

IoRunners::RequestScope::RequestScope() : slot_(tls_slot_) {
  if (slot_ == nullptr) return;
  slot_->request_since.store(NowNanos(), std::memory_order_seq_cst);
  // Paired with the supervisor's store of supervisor_asleep_ and its look at
  // request_since: either it sees this request, or this sees it asleep.
  if (slot_->owner->supervisor_asleep_.load(std::memory_order_seq_cst)) slot_->owner->WakeSupervisor();
}

IoRunners::RequestScope::~RequestScope() {
  if (slot_ != nullptr) slot_->request_since.store(0, std::memory_order_release);
}

void IoRunners::WakeSupervisor() {
  {
    std::lock_guard lock(mu_);
    supervisor_asleep_.store(false, std::memory_order_seq_cst);
  }
  supervisor_cv_.notify_one();
}

void IoRunners::Help(size_t index) {
  tls_slot_ = slots_[index].get();
  std::unique_lock lock(mu_);
  for (;;) {
    helpers_cv_.wait(lock, [&] { return stopping_ || helpers_ >= index; });
    if (stopping_) return;
    lock.unlock();
    // Run the context until told to leave; run_for returns between handlers,
    // never in the middle of one.
    while (!ioc_.stopped()) {
      ioc_.run_for(std::chrono::milliseconds(50));
      std::lock_guard check(mu_);
      if (stopping_ || helpers_ < index) break;
    }
    lock.lock();
    if (ioc_.stopped()) {
      // Stopped without Stop (the context ran out of work): wait for Stop.
      helpers_cv_.wait(lock, [&] { return stopping_; });
      return;
    }
  }
}

void IoRunners::Supervise() {
  std::vector<int64_t> last_cpu(slots_.size(), 0);
  auto cpu_now = [&](size_t i) {
    timespec ts{};
    clock_gettime(slots_[i]->cpu_clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  auto reset_baseline = [&] {
    for (size_t i = 0; i < slots_.size(); ++i) last_cpu[i] = cpu_now(i);
    return NowNanos();
  };
  auto process_cpu = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  };
  const double cores = static_cast<double>(std::max(1u, std::thread::hardware_concurrency()));
  int64_t last_process_cpu = process_cpu();
  auto any_request = [&] {
    for (auto& s : slots_) {
      if (s->request_since.load(std::memory_order_seq_cst) != 0) return true;
    }
    return false;
  };

  std::unique_lock lock(mu_);
  int64_t last_poll = reset_baseline();
  int idle_polls = 0;
  int saturated_polls = 0;
  int surplus_polls = 0;
  std::array<std::optional<CpuTicks>, kSteadyPolls + 1> ticks{};
  size_t poll = 0;
  while (!stopping_) {
    if (idle_polls >= kIdlePollsBeforeSleep && helpers_ == 0) {
      supervisor_asleep_.store(true, std::memory_order_seq_cst);
      if (!any_request()) supervisor_cv_.wait(lock, [&] { return stopping_ || !supervisor_asleep_.load(); });
      supervisor_asleep_.store(false, std::memory_order_seq_cst);
      idle_polls = 0;
      last_poll = reset_baseline();
      last_process_cpu = process_cpu();
      continue;
    }
    supervisor_cv_.wait_for(lock, kPollInterval, [&] { return stopping_; });
    if (stopping_) break;

    const int64_t now = NowNanos();
    const size_t running = 1 + helpers_;
    size_t stalled = 0;
    bool requests = false;
    int64_t busy = 0;
    for (size_t i = 0; i < slots_.size(); ++i) {
      const int64_t since = slots_[i]->request_since.load(std::memory_order_acquire);
      if (since != 0) {
        requests = true;
        if (now - since > std::chrono::nanoseconds(kStallAfter).count()) ++stalled;
      }
      const int64_t cpu = cpu_now(i);
      busy += cpu - last_cpu[i];
      last_cpu[i] = cpu;
    }
    const double elapsed = static_cast<double>(std::max<int64_t>(1, now - last_poll));
    last_poll = now;
    const double load = static_cast<double>(busy) / elapsed;  // in threads
    const int64_t process_now = process_cpu();
    const double process_load = static_cast<double>(process_now - last_process_cpu) / elapsed;  // in cores
    last_process_cpu = process_now;
    // Load alone joins or leaves only after kSteadyPolls polls in a row, so
    // that a burst does not make threads come and go.
    // Idle cores of the machine over the last kSteadyPolls polls (clock
    // ticks are too coarse for one), where /proc/stat can be read: other
    // processes may be using the cores this one leaves.
    // Read only while a join or leave on load is in question: it costs a
    // file read.
    std::optional<double> machine_idle;
    const bool busy_runners = load > kJoinAbove * static_cast<double>(running);
    ticks[poll % ticks.size()] = busy_runners || helpers_ > 0 ? MachineTicks() : std::nullopt;
    const auto& oldest = ticks[(poll + 1) % ticks.size()];
    const auto& newest = ticks[poll % ticks.size()];
    ++poll;
    if (oldest && newest && newest->total > oldest->total) {
      machine_idle = cores * static_cast<double>(newest->idle - oldest->idle) /
                     static_cast<double>(newest->total - oldest->total);
    }
    const bool idle_core = process_load < cores - 0.5 && machine_idle.value_or(cores) >= 0.5;
    const bool no_idle_core = process_load > cores - 0.25 || machine_idle.value_or(cores) < 0.25;
    saturated_polls = busy_runners && idle_core ? saturated_polls + 1 : 0;
    surplus_polls =
        helpers_ > 0 && stalled == 0 && (load < kLeaveBelow * static_cast<double>(running - 1) || no_idle_core)
            ? surplus_polls + 1
            : 0;
    if ((stalled >= running || saturated_polls >= kSteadyPolls) && running < slots_.size()) {
      ++helpers_;
      helpers_cv_.notify_all();
      saturated_polls = surplus_polls = 0;
    } else if (surplus_polls >= kSteadyPolls) {
      --helpers_;
      saturated_polls = surplus_polls = 0;
    }
    idle_polls = requests || helpers_ > 0 ? 0 : idle_polls + 1;
  }
}

}  // namespace tarncore::rpc
