/*
 * Keeps, for each tracked account, a run of nonces handed out beyond what the wrapped StateDB
 * knows, so that pending transactions get consecutive numbers. For a tracked account the run is
 * first lined up with the state's nonce in GetAccount, and the next nonce follows from its start
 * and length.
 */
#include "tarncore/core/state/managed_state.h"

#include <mutex>

namespace tarncore::core::state {

std::unique_ptr<ManagedState> ManagedState::ManageState(StateDB& state) {
  auto ms = std::make_unique<ManagedState>();
  ms->state_ = state.Copy();
  return ms;
}

void ManagedState::SetState(std::unique_ptr<StateDB> state) {
  std::unique_lock lock(mu_);
  state_ = std::move(state);
}

ManagedState::Tracked& ManagedState::GetAccount(const common::Address& addr) {
  const uint64_t nonce = state_->GetOrNewStateObject(addr)->Nonce();
  auto it = accounts_.find(addr);
  if (it == accounts_.end()) return accounts_[addr] = Tracked{nonce, {}};
  // The state moved past what is tracked (a block was imported): restart.
  if (nonce > it->second.nstart + it->second.nonces.size()) it->second = Tracked{nonce, {}};
  return it->second;
}

// Takes the writer lock although it only reports a number, since GetAccount may restart the
// tracked run.
uint64_t ManagedState::GetNonce(const common::Address& addr) {
  std::unique_lock lock(mu_);
  if (accounts_.contains(addr)) {
    const Tracked& t = GetAccount(addr);
    return t.nstart + t.nonces.size();
  }
  return state_->GetNonce(addr);
}

void ManagedState::SetNonce(const common::Address& addr, uint64_t nonce) {
  std::unique_lock lock(mu_);
  state_->GetOrNewStateObject(addr)->SetNonce(nonce);
  accounts_[addr] = Tracked{nonce, {}};
}

uint64_t ManagedState::NewNonce(const common::Address& addr) {
  std::unique_lock lock(mu_);
  Tracked& t = GetAccount(addr);
  for (size_t i = 0; i < t.nonces.size(); ++i) {
    if (!t.nonces[i]) return t.nstart + i;
  }
  t.nonces.push_back(true);
  return t.nstart + t.nonces.size() - 1;
}

void ManagedState::RemoveNonce(const common::Address& addr, uint64_t n) {
  std::unique_lock lock(mu_);
  if (!accounts_.contains(addr)) return;
  Tracked& t = GetAccount(addr);
  // With nstart 5 and nonces 5, 6 and 7 handed out, giving back 6 resizes the run to 1, so
  // NewNonce answers 6 next. An n outside the run changes nothing.
  if (n >= t.nstart && n - t.nstart <= t.nonces.size()) t.nonces.resize(n - t.nstart);
}

bool ManagedState::HasAccount(const common::Address& addr) {
  std::shared_lock lock(mu_);
  return accounts_.contains(addr);
}

}  // namespace tarncore::core::state
