/*
 * Checks the lifecycle rules of BaseService through a subclass that counts its hook runs and a
 * logger that records level and message. Each test drives Start, Stop and Reset in some order,
 * then compares their return values, the counters and the logged lines, so a refused call must
 * show both that no hook ran and why.
 */
#include "cvlibs/common/service.h"

#include <gtest/gtest.h>

#include <thread>

namespace cvlibs::common {
namespace {

// Records what the base logged.
class RecordingLogger final : public log::Logger {
 public:
  std::vector<std::string> lines;
  support::Error Debug(std::string_view m, log::KeyVals) override { return Add("debug", m); }
  support::Error Error(std::string_view m, log::KeyVals) override { return Add("error", m); }
  support::Error Info(std::string_view m, log::KeyVals) override { return Add("info", m); }
  // BaseService does not call With, so null is enough here.
  std::shared_ptr<log::Logger> With(log::KeyVals) override { return nullptr; }

 private:
  support::Error Add(const char* lvl, std::string_view m) {
    lines.push_back(std::string(lvl) + " " + std::string(m));
    return {};
  }
};

// Counts the hook runs. start_err is what every OnStart returns, empty meaning success; with
// resettable false, OnReset falls through to the panicking default.
class Counting : public BaseService {
 public:
  explicit Counting(bool resettable = true, support::Error start_err = {})
      : BaseService("Counting"), resettable_(resettable), start_err_(std::move(start_err)) {}
  int starts = 0, stops = 0, resets = 0;
  support::Error OnStart() override {
    ++starts;
    return start_err_;
  }
  void OnStop() override { ++stops; }
  support::Error OnReset() override {
    if (!resettable_) return BaseService::OnReset();
    ++resets;
    return {};
  }

 private:
  bool resettable_;
  support::Error start_err_;
};

TEST(BaseService, StartTwiceStartsOnce) {
  Counting s;
  auto log = std::make_shared<RecordingLogger>();
  s.SetLogger(log);
  EXPECT_EQ(s.Start(), true);
  EXPECT_EQ(s.Start(), false);
  EXPECT_EQ(s.starts, 1);
  EXPECT_TRUE(s.IsRunning());
  EXPECT_EQ(log->lines, (std::vector<std::string>{"info Starting Counting",
                                                  "debug Not starting Counting -- already started"}));
}

TEST(BaseService, StartAfterStopIsRefused) {
  Counting s;
  auto log = std::make_shared<RecordingLogger>();
  s.SetLogger(log);
  // Stopping a service that was never started still counts as a stop.
  EXPECT_TRUE(s.Stop());
  EXPECT_EQ(s.Start(), false);
  EXPECT_EQ(s.starts, 0);
  EXPECT_FALSE(s.IsRunning());
  // Only the last line is compared, since Stop has logged one of its own before it.
  EXPECT_EQ(log->lines.back(), "error Not starting Counting -- already stopped");
}

TEST(BaseService, StopTwiceStopsOnceAndReleasesWaiters) {
  Counting s;
  ASSERT_EQ(s.Start(), true);
  // The thread may reach Wait before or after Stop; a closed channel releases it in both cases.
  std::jthread waiter([&] { s.Wait(); });
  // Installed after Start, so that only the lines from Stop are recorded.
  auto log = std::make_shared<RecordingLogger>();
  s.SetLogger(log);
  EXPECT_TRUE(s.Stop());
  EXPECT_FALSE(s.Stop());
  // Would hang if Stop did not release the waiter.
  waiter.join();
  EXPECT_EQ(s.stops, 1);
  EXPECT_EQ(log->lines, (std::vector<std::string>{"info Stopping Counting",
                                                  "debug Stopping Counting (ignoring: already stopped)"}));
}

TEST(BaseService, ResetOnlyAfterStop) {
  Counting s;
  ASSERT_EQ(s.Start(), true);
  auto log = std::make_shared<RecordingLogger>();
  s.SetLogger(log);
  // A refused Reset leaves the running service as it was, so the Stop below still takes effect.
  EXPECT_EQ(s.Reset(), false);
  EXPECT_EQ(log->lines.back(), "debug Can't reset Counting. Not stopped");
  s.Stop();
  EXPECT_EQ(s.Reset(), true);
  EXPECT_FALSE(s.IsRunning());
  // Reset cleared both flags, so this Start runs OnStart a second time.
  EXPECT_EQ(s.Start(), true);
  EXPECT_EQ(s.starts, 2);
  EXPECT_EQ(s.resets, 1);
}

TEST(BaseService, DefaultResetIsASanityPanic) {
  // Runs in a child process, since the panic exits with status 2. The Stop is needed: without it
  // Reset returns false before it reaches OnReset.
  EXPECT_EXIT(
      {
        Counting s(/*resettable=*/false);
        s.Stop();
        (void)s.Reset();
      },
      testing::ExitedWithCode(2), "Panicked on a Sanity Check: The service cannot be reset");
}

TEST(BaseService, FailedStartLeavesItStartable) {
  const support::Error boom = support::Error::New("listen failed");
  Counting s(true, boom);
  auto r = s.Start();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), boom);
  // started_ went back to 0 when OnStart failed.
  EXPECT_FALSE(s.IsRunning());
  EXPECT_FALSE(s.Start().has_value());  // tried again: OnStart ran again
  EXPECT_EQ(s.starts, 2);
}

}  // namespace
}  // namespace cvlibs::common
