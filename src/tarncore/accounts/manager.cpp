/*
 * Merges the wallets of several back ends into one sorted list and keeps it current. Events pass
 * from a back end through updates_ to the update thread, which changes the list under the
 * exclusive lock and then sends them on through feed_. Wallet lookups first wait in CaughtUp, then
 * read under the shared lock it returns. Close ends the flow by unsubscribing, closing the queue
 * and joining the thread, in that order.
 */
#include "tarncore/accounts/manager.h"

#include <algorithm>

#include "tarncore/accounts/errors.h"

namespace tarncore::accounts {
namespace {

bool UrlLess(const WalletPtr& w, const URL& url) { return w->URL().Cmp(url) < 0; }

}  // namespace

Manager::Manager(std::vector<std::shared_ptr<Backend>> backends)
    : updates_(std::make_shared<WalletEventChan>(4 * backends.size())) {
  for (const auto& backend : backends) {
    // Subscribing before listing means a wallet that arrives in between is not missed; if it shows
    // up both ways, Update finds its URL present and skips the insert.
    updaters_.push_back(backend->Subscribe(updates_));
    for (auto& w : backend->Wallets()) {
      const accounts::URL url = w->URL();
      wallets_.insert(std::lower_bound(wallets_.begin(), wallets_.end(), url, UrlLess), std::move(w));
    }
    backends_[std::type_index(typeid(*backend))].push_back(backend);
  }
  updater_ = std::jthread([this] { Update(); });
}

Manager::~Manager() { Close(); }

void Manager::Close() {
  std::call_once(close_once_, [this] {
    // Unsubscribing first releases a back end blocked on a full queue.
    for (const auto& sub : updaters_) sub->Unsubscribe();
    updates_->Close();
    if (updater_.joinable()) updater_.join();
  });
}

void Manager::Update() {
  while (std::optional<WalletEvent> ev = updates_->Recv()) {
    // Everything already queued is applied before anything is forwarded, so
    // a reader waiting for those events never waits on a slow subscriber.
    std::vector<WalletEvent> applied;
    {
      std::unique_lock lock(lock_);
      for (; ev; ev = updates_->TryRecv()) {
        // Counted before the null check, because CaughtUp compares this with the number sent, and
        // an uncounted event would keep readers waiting until the timeout.
        ++applied_;
        if (!ev->Wallet) continue;
        const accounts::URL url = ev->Wallet->URL();
        auto it = std::lower_bound(wallets_.begin(), wallets_.end(), url, UrlLess);
        const bool present = it != wallets_.end() && (*it)->URL() == url;
        if (ev->Arrive) {
          if (!present) wallets_.insert(it, ev->Wallet);
        } else if (present) {
          wallets_.erase(it);
        }
        applied.push_back(std::move(*ev));
      }
    }
    caught_up_.notify_all();
    for (const WalletEvent& e : applied) feed_.Send(e);
  }
  {
    std::unique_lock lock(lock_);
    stopped_ = true;
  }
  caught_up_.notify_all();
}

std::shared_lock<std::shared_mutex> Manager::CaughtUp() const {
  // Read once, this fixes the target: with 7 sent and 5 applied, the read waits for two more, and
  // events sent later do not extend the wait.
  const uint64_t sent = updates_->sent();
  std::shared_lock lock(lock_);
  // wait_for holds the lock again when it returns, also on timeout, in which case the caller reads
  // the list as it stands.
  caught_up_.wait_for(lock, kCatchUpWait, [&] { return applied_ >= sent || stopped_; });
  return lock;
}

std::vector<std::shared_ptr<Backend>> Manager::Backends(std::type_index type) const {
  auto it = backends_.find(type);
  if (it == backends_.end()) return {};
  return it->second;
}

std::vector<WalletPtr> Manager::Wallets() const {
  auto lock = CaughtUp();
  return wallets_;
}

support::Result<WalletPtr> Manager::Wallet(std::string_view url) const {
  auto parsed = ParseURL(url);
  if (!parsed) return support::Fail(parsed.error());
  auto lock = CaughtUp();
  auto it = std::lower_bound(wallets_.begin(), wallets_.end(), *parsed, UrlLess);
  if (it != wallets_.end() && (*it)->URL() == *parsed) return *it;
  return support::Fail(ErrUnknownWallet);
}

support::Result<WalletPtr> Manager::Find(const Account& account) const {
  auto lock = CaughtUp();
  for (const auto& w : wallets_) {
    if (w->Contains(account)) return w;
  }
  return support::Fail(ErrUnknownAccount);
}

std::shared_ptr<event::Subscription> Manager::Subscribe(std::shared_ptr<WalletEventChan> sink) {
  return feed_.Subscribe(std::move(sink));
}

}  // namespace tarncore::accounts
