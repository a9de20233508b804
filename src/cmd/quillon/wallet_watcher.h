// The wallet task of a running node: opens every wallet the account manager
// has and every wallet that arrives later, and closes wallets that leave.
#pragma once

#include <memory>
#include <thread>

#include "tarncore/accounts/manager.h"

namespace cmd::quillon {

class WalletWatcher {
 public:
  // Subscribes to am (with room for 16 events) and starts the task. am must
  // outlive the watcher.
  explicit WalletWatcher(tarncore::accounts::Manager& am);
  // Unsubscribes and joins the task.
  ~WalletWatcher();
  WalletWatcher(const WalletWatcher&) = delete;
  WalletWatcher& operator=(const WalletWatcher&) = delete;

 private:
  void Run(tarncore::accounts::Manager& am);

  std::shared_ptr<tarncore::accounts::WalletEventChan> events_;
  std::shared_ptr<tarncore::event::Subscription> sub_;
  std::jthread task_;
};

}  // namespace cmd::quillon
