// ManagedState: a StateDB with per-account nonce bookkeeping for the
// transaction pool: nonces handed out for pending transactions that the
// state does not know yet.
//
// Thread-safe for its own bookkeeping (one reader/writer lock); the wrapped
// StateDB is not locked by it.
#pragma once

#include <memory>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "tarncore/core/state/statedb.h"

namespace tarncore::core::state {

class ManagedState {
 public:
  // Wraps a Copy of state.
  static std::unique_ptr<ManagedState> ManageState(StateDB& state);

  // Replaces the wrapped state.
  void SetState(std::unique_ptr<StateDB> state);
  // The next nonce: the state's, or past the tracked ones.
  uint64_t GetNonce(const common::Address& addr);
  // Sets the state's nonce and restarts the tracking there.
  void SetNonce(const common::Address& addr, uint64_t nonce);
  // Hands out the first free nonce.
  uint64_t NewNonce(const common::Address& addr);
  // Gives back n and every later nonce.
  void RemoveNonce(const common::Address& addr, uint64_t n);
  bool HasAccount(const common::Address& addr);

  StateDB& state() { return *state_; }

 private:
  struct Tracked {
    uint64_t nstart = 0;
    std::vector<bool> nonces;
  };
  Tracked& GetAccount(const common::Address& addr);  // REQUIRES: mu_ held for writing

  std::shared_mutex mu_;
  std::unique_ptr<StateDB> state_;
  std::unordered_map<common::Address, Tracked> accounts_;
};

}  // namespace tarncore::core::state
