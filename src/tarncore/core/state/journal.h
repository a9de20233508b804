// Journal entries: each undoes one change to a StateDB. Entries hold only
// the old value, never a copy of an object (except a re-created account's
// previous object, which is kept whole).
#pragma once

#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "support/big_int.h"
#include "tarncore/common/types.h"

namespace tarncore::core::state {

class StateObject;

struct CreateObjectChange {
  common::Address account;
};
struct ResetObjectChange {
  std::shared_ptr<StateObject> prev;
  // Undoing also takes the address out of the dirty set (it was not in it
  // before the reset), so a reverted creation leaves the account untouched.
  bool undirty = false;
};
struct SuicideChange {
  common::Address account;
  bool prev;
  support::BigInt prevbalance;
};
struct BalanceChange {
  common::Address account;
  support::BigInt prev;
};
struct NonceChange {
  common::Address account;
  uint64_t prev;
};
struct StorageChange {
  common::Address account;
  common::Hash key, prevalue;
};
struct CodeChange {
  common::Address account;
  std::optional<std::vector<uint8_t>> prevcode;
  std::vector<uint8_t> prevhash;
};
struct RefundChange {
  support::BigInt prev;
};
struct AddLogChange {
  common::Hash txhash;
};
struct AddPreimageChange {
  common::Hash hash;
};
struct TouchChange {
  common::Address account;
  bool prev;
  bool prev_dirty;
};

// EIP-2929: an address or slot newly counted as accessed.
struct AccessListAddAccountChange {
  common::Address account;
};
struct AccessListAddSlotChange {
  common::Address account;
  common::Hash slot;
};

// EIP-1153: a transient slot written; EIP-6780: a contract created in the
// running transaction.
struct TransientStorageChange {
  common::Address account;
  common::Hash key, prevalue;
};
struct CreateContractChange {
  common::Address account;
};

using JournalEntry =
    std::variant<CreateObjectChange, ResetObjectChange, SuicideChange, BalanceChange, NonceChange, StorageChange,
                 CodeChange, RefundChange, AddLogChange, AddPreimageChange, TouchChange, AccessListAddAccountChange,
                 AccessListAddSlotChange, TransientStorageChange, CreateContractChange>;

}  // namespace tarncore::core::state
