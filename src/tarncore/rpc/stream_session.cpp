/*
 * Keeps weak references to an endpoint's sessions, to free a place at the cap or to shut them all
 * down. Both paths take strong references under the lock and close sessions after releasing it. A
 * session leaves the registry through Untrack, and Drain polls until none is left.
 */
#include "tarncore/rpc/stream_session.h"

#include <chrono>
#include <thread>
#include <vector>

namespace tarncore::rpc {

void SessionHost::Track(const void* key, std::weak_ptr<Abandonable> session) {
  std::lock_guard lock(mu_);
  sessions_[key] = std::move(session);
}

void SessionHost::Untrack(const void* key) {
  std::lock_guard lock(mu_);
  sessions_.erase(key);
}

bool SessionHost::CloseLongestIdle() {
  std::shared_ptr<Abandonable> idlest;
  int64_t since = 0;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, weak] : sessions_) {
      auto s = weak.lock();
      if (!s) continue;
      const int64_t idle = s->IdleSince();
      // Zero means busy; the smallest tick has been idle longest.
      if (idle != 0 && (idlest == nullptr || idle < since)) {
        idlest = std::move(s);
        since = idle;
      }
    }
  }
  if (idlest == nullptr) return false;
  idlest->CloseIdle();
  return true;
}

void SessionHost::Drain(boost::asio::io_context& ioc, log::Msg stuck_message) {
  std::vector<std::shared_ptr<Abandonable>> open;
  {
    std::lock_guard lock(mu_);
    for (auto& [key, weak] : sessions_) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) s->Abandon();
  // These references would keep the sessions alive, and it is their destructors that untrack them.
  open.clear();
  // A stopped context runs no handlers until it is restarted.
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    ioc.poll();
    {
      std::lock_guard lock(mu_);
      if (sessions_.empty()) return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      log::Error(stuck_message);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tarncore::rpc
