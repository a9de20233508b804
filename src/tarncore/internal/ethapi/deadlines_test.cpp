#include "tarncore/internal/ethapi/deadlines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tarncore::internal::ethapi {
namespace {

using namespace std::chrono_literals;

// Deadlines fire in time order whatever order they were set in, a released
// one never fires, and one set earlier than all those queued is not kept
// waiting behind them.
TEST(Deadlines, FireInTimeOrderAndNotOnceReleased) {
  Deadlines d;
  std::atomic<int> late_fired{0}, released_fired{0}, early_fired{0};
  auto late = d.At(Deadlines::Clock::now() + 30s, [&] { ++late_fired; });
  std::this_thread::sleep_for(20ms);  // the thread now sleeps until the late one
  const auto now = Deadlines::Clock::now();
  {
    auto released = d.At(now + 20ms, [&] { ++released_fired; });
  }
  auto early = d.At(now + 50ms, [&] { ++early_fired; });
  for (int i = 0; i < 500 && early_fired == 0; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_EQ(early_fired.load(), 1) << "the earliest deadline waited behind a later one";
  EXPECT_TRUE(early.Fired());
  EXPECT_LT(Deadlines::Clock::now() - now, 5s);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(released_fired.load(), 0);
  EXPECT_EQ(late_fired.load(), 0);
  EXPECT_FALSE(late.Fired());
}

}  // namespace
}  // namespace tarncore::internal::ethapi
