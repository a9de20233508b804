#include "tarncore/consensus/consensus.h"

#include <thread>

namespace tarncore::consensus {
namespace {

class ThreadVerification final : public HeaderVerification {
 public:
  ThreadVerification(size_t n, std::function<support::Error(size_t)> check)
      // Buffered for every result, so the worker never waits for the reader.
      : results_(n), check_(std::move(check)) {
    worker_ = std::jthread([this, n](std::stop_token stop) {
      for (size_t i = 0; i < n && !stop.stop_requested(); ++i) {
        if (!results_.Send(check_(i), stop)) break;
      }
    });
  }
  ~ThreadVerification() override { Abort(); }

  support::Chan<support::Error>& Results() override { return results_; }
  void Abort() override {
    if (worker_.joinable()) {
      worker_.request_stop();
      worker_.join();
    }
  }

 private:
  support::Chan<support::Error> results_;
  std::function<support::Error(size_t)> check_;
  std::jthread worker_;  // last: joined before the members it uses go away
};

}  // namespace

std::unique_ptr<HeaderVerification> StartHeaderVerification(size_t n, std::function<support::Error(size_t)> check) {
  return std::make_unique<ThreadVerification>(n, std::move(check));
}

}  // namespace tarncore::consensus
