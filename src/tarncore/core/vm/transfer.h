// The value transfer of calls and creations on a StateDB: what
// Context::CanTransfer and Context::Transfer are bound to outside tests that
// move nothing.
#pragma once

#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/vm/state_db.h"

namespace tarncore::core::vm {

// Whether addr holds at least amount. A zero amount is always held and
// reads nothing.
bool CanTransfer(StateDB& db, const common::Address& addr, const support::Uint256& amount);
// Moves amount from sender to recipient without checking. A zero amount
// moves nothing but still touches both accounts, as the state's zero
// SubBalance and AddBalance do (EIP-158), without making a big number.
void Transfer(StateDB& db, const common::Address& sender, const common::Address& recipient,
              const support::Uint256& amount);

}  // namespace tarncore::core::vm
