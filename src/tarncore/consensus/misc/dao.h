// The DAO hard fork's irregular state change.
#pragma once

#include "tarncore/core/state/statedb.h"

namespace tarncore::consensus::misc {

// Moves the balance of every account of the drain list to the refund
// contract (creating the contract's account when missing). Applied once, at
// the fork block, before its transactions.
void ApplyDAOHardFork(core::state::StateDB& statedb);

}  // namespace tarncore::consensus::misc
