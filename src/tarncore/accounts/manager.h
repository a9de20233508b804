// Manager: one URL-sorted list of the wallets of every account back end,
// kept current from the back ends' wallet events, which it forwards to its
// own subscribers.
//
// Threads: the manager owns one update thread, started by the constructor and
// joined by Close (or the destructor). Wallet lists are guarded by a
// reader-writer lock; events are forwarded outside it. Thread-safe.
//
// Reads see every wallet event a back end sent before the read began (a key
// imported into the key store is listed as soon as the import returns): a
// read waits, briefly, until the update thread has applied them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "support/result.h"
#include "tarncore/accounts/account.h"
#include "tarncore/accounts/wallet.h"
#include "tarncore/event/feed.h"
#include "tarncore/event/subscription.h"

namespace tarncore::accounts {

class Manager {
 public:
  // Subscribes to every back end and gathers their wallets (NewManager).
  explicit Manager(std::vector<std::shared_ptr<Backend>> backends);
  ~Manager();
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Cancels the back-end subscriptions and stops the update thread, which
  // first finishes delivering the event in hand to the manager's own
  // subscribers. Idempotent.
  void Close();

  // The back ends of one concrete type, in the order given.
  std::vector<std::shared_ptr<Backend>> Backends(std::type_index type) const;
  template <class T>
  std::vector<std::shared_ptr<T>> Backends() const {
    std::vector<std::shared_ptr<T>> out;
    for (const auto& b : Backends(std::type_index(typeid(T)))) out.push_back(std::static_pointer_cast<T>(b));
    return out;
  }

  // A copy of all wallets, sorted by URL.
  std::vector<WalletPtr> Wallets() const;
  // The wallet with the given URL text. Errors: a URL parse error as it is,
  // ErrUnknownWallet.
  support::Result<WalletPtr> Wallet(std::string_view url) const;
  // The first wallet (in URL order) that contains the account. Errors:
  // ErrUnknownAccount.
  support::Result<WalletPtr> Find(const Account& account) const;
  // Delivers every wallet event the manager applies to sink. A subscriber
  // must keep receiving (or unsubscribe): delivery waits for it.
  std::shared_ptr<event::Subscription> Subscribe(std::shared_ptr<WalletEventChan> sink);

 private:
  void Update();
  // Waits until the events sent to the manager so far are applied (or the
  // update thread has stopped, or kCatchUpWait has passed) and returns the
  // shared lock on the wallet list.
  std::shared_lock<std::shared_mutex> CaughtUp() const;

  // Bounds a read's wait for the update thread, which can only be late while
  // it forwards to a subscriber that has stopped receiving.
  static constexpr std::chrono::milliseconds kCatchUpWait{500};

  // Constant after construction.
  std::map<std::type_index, std::vector<std::shared_ptr<Backend>>> backends_;
  std::vector<std::shared_ptr<event::Subscription>> updaters_;
  std::shared_ptr<WalletEventChan> updates_;  // capacity: 4 per back end

  mutable std::shared_mutex lock_;
  std::vector<WalletPtr> wallets_;  // guarded by lock_; sorted by URL
  uint64_t applied_ = 0;            // guarded by lock_: events taken off updates_ and applied
  bool stopped_ = false;            // guarded by lock_: the update thread has ended
  mutable std::condition_variable_any caught_up_;

  event::Feed<WalletEvent> feed_;
  std::once_flag close_once_;
  std::jthread updater_;  // last: started after, and joined before, everything above
};

}  // namespace tarncore::accounts
