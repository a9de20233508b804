// The calls a block makes into system contracts at its start, before its
// transactions, for what the consensus layer hands the execution layer: from
// Cancun on the parent beacon block root into the beacon roots contract
// (EIP-4788), from Prague on the parent block's hash into the history
// contract (EIP-2935).
//
// A system call is a message from params::SystemAddress with
// params::SystemCallGas and no value. It is not a transaction: nobody pays
// for it, it counts against no gas of the block, a contract that fails or
// is absent (no code: nothing runs) changes nothing, and it leaves no
// receipt. Empty accounts it touched go afterwards, as after a transaction.
// The import path and the block in progress both run ApplySystemCalls.
#pragma once

#include "tarncore/core/evm_context.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// Runs the system calls of header's block, under rules (the block's), on
// statedb; chain serves the block context's ancestor hashes and may be null.
void ApplySystemCalls(const params::ChainConfig& config, const params::Rules& rules, const types::Header& header,
                      const ChainContext* chain, state::StateDB& statedb, const vm::Config& cfg);

}  // namespace tarncore::core
