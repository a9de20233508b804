/*
 * Takes SIGINT and SIGTERM with sigwait on a dedicated thread, so the callback runs as ordinary
 * code and not under the limits of a signal handler. Separately, it keeps one generator behind a
 * mutex, which SeedRandom and RandUint64 share.
 */
#include "cvlibs/common/os.h"

#include <sys/random.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>

#include "cvlibs/common/panic.h"

namespace cvlibs::common {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

const char* SignalName(int sig) { return sig == SIGINT ? "interrupt" : "terminated"; }

struct Generator {
  std::mutex mu;
  std::mt19937_64 rng;
};
// Built on first use. Until SeedRandom runs, the generator has the default seed of mt19937_64 and
// gives the same sequence in every run.
Generator& Gen() {
  static Generator g;
  return g;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void TrapSignal(std::function<void()> on_signal) {
  // Must come before the thread is created: the thread inherits the mask, and sigwait needs the
  // signals blocked.
  BlockTerminationSignals();
  std::thread([on_signal = std::move(on_signal)] {
    const sigset_t set = TerminationSignals();
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    std::printf("captured %s, exiting...\n", SignalName(sig));
    std::fflush(stdout);
    if (on_signal) on_signal();
    std::exit(1);
  }).detach();  // lives until the process exits through it
  // pause returns after a handled signal, hence the loop.
  for (;;) pause();
}

void SeedRandom() {
  uint8_t b[8];
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    PanicCrisis(std::string("could not read random seed: ") + std::strerror(errno));
  }
  uint64_t seed = 0;
  for (uint8_t x : b) seed = seed << 8 | x;
  std::lock_guard lock(Gen().mu);
  Gen().rng.seed(seed);
}

uint64_t RandUint64() {
  std::lock_guard lock(Gen().mu);
  return Gen().rng();
}

}  // namespace cvlibs::common
