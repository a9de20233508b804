// Shutting down the sessions an endpoint still has, shared by the HTTP/WS
// and IPC endpoints. Internal to this library: include only from .cpp files
// that already use Asio.
#pragma once

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tarncore/log/logger.h"

namespace tarncore::rpc {

// Abandons every live session in `sessions` (a map of weak pointers guarded
// by mu), then runs the handlers the closes completed until the map is empty,
// for at most 10 seconds: a session must not outlive the I/O context its
// socket belongs to, and a request thread may still hold one for a moment.
// REQUIRES: the context's threads have stopped.
template <class SessionMap>
void DrainSessions(boost::asio::io_context& ioc, std::mutex& mu, SessionMap& sessions, log::Msg stuck_message) {
  using Session = typename SessionMap::mapped_type::element_type;
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mu);
    for (auto& [key, weak] : sessions) {
      if (auto s = weak.lock()) open.push_back(std::move(s));
    }
  }
  for (auto& s : open) s->Abandon();
  open.clear();
  ioc.restart();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    ioc.poll();
    {
      std::lock_guard lock(mu);
      if (sessions.empty()) return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      log::Error(stuck_message);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tarncore::rpc
