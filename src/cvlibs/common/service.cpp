/*
 * Keeps the lifecycle in two flags, started_ and stopped_, changed by compare-and-swap, so only
 * the caller that flips a flag goes on to run the hook. Hooks run on that caller's thread with no
 * lock held. Stop closes the quit channel, which releases Wait, and Reset puts a new channel in
 * its place.
 */
#include "cvlibs/common/service.h"

#include "cvlibs/common/panic.h"
#include "support/go_format.h"

namespace cvlibs::common {

BaseService::BaseService(std::string name)
    : name_(std::move(name)), logger_(log::NewNopLogger()), quit_(std::make_shared<QuitChan>()) {}

void BaseService::SetLogger(std::shared_ptr<log::Logger> logger) { std::atomic_store(&logger_, std::move(logger)); }

support::Result<bool> BaseService::Start() {
  uint32_t expected = 0;
  // The flag is set before OnStart runs, so IsRunning is already true while the service is still
  // starting.
  if (!started_.compare_exchange_strong(expected, 1)) {
    (void)logger()->Debug(support::GoFormat("Not starting %v -- already started", name_), {"impl", name_});
    return false;
  }
  if (stopped_.load() == 1) {
    (void)logger()->Error(support::GoFormat("Not starting %v -- already stopped", name_), {"impl", name_});
    return false;
  }
  (void)logger()->Info(support::GoFormat("Starting %v", name_), {"impl", name_});
  if (support::Error err = OnStart()) {
    // Undone so that a later Start can try again.
    started_.store(0);
    return support::Fail(err);
  }
  return true;
}

bool BaseService::Stop() {
  uint32_t expected = 0;
  // started_ is not checked: stopping a service that was never started runs OnStop too, and Start
  // is then refused until a Reset.
  if (stopped_.compare_exchange_strong(expected, 1)) {
    (void)logger()->Info(support::GoFormat("Stopping %v", name_), {"impl", name_});
    OnStop();
    // Closed after OnStop, so waiters wake only once the hook has finished.
    std::atomic_load(&quit_)->Close();
    return true;
  }
  (void)logger()->Debug(support::GoFormat("Stopping %v (ignoring: already stopped)", name_), {"impl", name_});
  return false;
}

support::Result<bool> BaseService::Reset() {
  uint32_t expected = 1;
  if (stopped_.compare_exchange_strong(expected, 0)) {
    uint32_t was_started = 1;
    // The outcome is ignored because started_ is already 0 if the service was stopped without
    // being started.
    started_.compare_exchange_strong(was_started, 0);
    // The old channel is closed, and Wait on it would return at once.
    std::atomic_store(&quit_, std::make_shared<QuitChan>());
    if (support::Error err = OnReset()) return support::Fail(err);
    return true;
  }
  (void)logger()->Debug(support::GoFormat("Can't reset %v. Not stopped", name_), {"impl", name_});
  return false;
}

support::Error BaseService::OnReset() { PanicSanity("The service cannot be reset"); }

bool BaseService::IsRunning() const { return started_.load() == 1 && stopped_.load() == 0; }

void BaseService::Wait() { std::atomic_load(&quit_)->Recv(); }

}  // namespace cvlibs::common
