/*
 * Checks the signal path in gtest child processes, because TrapSignal ends the process it runs in,
 * and the generator in the test process itself.
 */
#include "cvlibs/common/os.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

namespace cvlibs::common {
namespace {

void TrapThenSignal(int sig) {
  // Blocked before the sending thread exists, so that thread inherits the mask and the signal
  // stays pending until sigwait takes it.
  BlockTerminationSignals();
  std::thread([sig] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(getpid(), sig);
  }).detach();
  TrapSignal([] { std::fprintf(stderr, "callback ran\n"); });
}

TEST(TrapSignal, InterruptAndTerminateRunTheCallbackAndExitOne) {
  EXPECT_EXIT(TrapThenSignal(SIGINT), testing::ExitedWithCode(1), "callback ran");
  EXPECT_EXIT(TrapThenSignal(SIGTERM), testing::ExitedWithCode(1), "callback ran");
}

TEST(SeedRandom, SeedsTheGenerator) {
  SeedRandom();
  const uint64_t a = RandUint64(), b = RandUint64();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace cvlibs::common
