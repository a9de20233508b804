/*
 * Keeps the account manager's wallets open while a node runs. The constructor subscribes and then
 * starts a thread, which opens the wallets already present and afterwards follows arrival and
 * departure events. Destruction closes the event channel, which ends that loop.
 */
#include "cmd/quillon/wallet_watcher.h"

#include "tarncore/accounts/hd.h"
#include "tarncore/log/logger.h"

namespace cmd::quillon {

namespace log = tarncore::log;
using tarncore::accounts::WalletPtr;

namespace {

// Key-store wallets need no passphrase to open and derive nothing; a wallet
// that does gets no chain reader, since this node has no hardware wallets.
void openAndDerive(const WalletPtr& wallet, const char* failure) {
  if (support::Error err = wallet->Open("")) {
    log::Warn(failure, "url", wallet->URL().String(), "err", err);
    return;
  }
  wallet->SelfDerive(tarncore::accounts::DefaultBaseDerivationPath, nullptr);
}

}  // namespace

// Subscribing before the thread lists the wallets means one arriving in between is not missed.
WalletWatcher::WalletWatcher(tarncore::accounts::Manager& am)
    : events_(std::make_shared<tarncore::accounts::WalletEventChan>(16)), sub_(am.Subscribe(events_)) {
  task_ = std::jthread([this, &am] { Run(am); });
}

WalletWatcher::~WalletWatcher() {
  // Run ignores the jthread's stop request, so only the closed channel lets the join that follows
  // finish. That join comes first among the members, as task_ is declared last.
  sub_->Unsubscribe();
  events_->Close();
}

void WalletWatcher::Run(tarncore::accounts::Manager& am) {
  for (const WalletPtr& wallet : am.Wallets()) openAndDerive(wallet, "Failed to open wallet");
  while (auto event = events_->Recv()) {
    const WalletPtr& wallet = event->Wallet;
    if (event->Arrive) {
      if (support::Error err = wallet->Open("")) {
        log::Warn("New wallet appeared, failed to open", "url", wallet->URL().String(), "err", err);
        continue;
      }
      log::Info("New wallet appeared", "url", wallet->URL().String(), "status", wallet->Status());
      wallet->SelfDerive(tarncore::accounts::DefaultBaseDerivationPath, nullptr);
    } else {
      log::Info("Old wallet dropped", "url", wallet->URL().String());
      (void)wallet->Close();
    }
  }
}

}  // namespace cmd::quillon
