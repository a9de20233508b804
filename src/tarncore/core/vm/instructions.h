// The instructions that reach beyond the stack (state, memory copies, logs,
// nested calls). The interpreter loop runs the stack-only ones (and SLOAD)
// itself.
// Each pops its operands and pushes its result; an error ends the frame.
#pragma once

#include "support/error.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/stack.h"

namespace tarncore::core::vm {

class EVM;
class Contract;

// The running frame as instructions see it.
struct Frame {
  EVM& evm;
  Contract& contract;
  Memory& memory;
  Stack& stack;
};

void OpSha3(Frame& f);
void OpBalance(Frame& f);
void OpCallDataCopy(Frame& f);
void OpCodeCopy(Frame& f);
void OpExtCodeSize(Frame& f);
void OpExtCodeCopy(Frame& f);
void OpBlockhash(Frame& f);
void OpSStore(Frame& f);
// SSTORE charging its own gas, priced from the slot's previous value that
// the write returns: one access to the slot where a gas function and the
// write would take two. False when the gas is not there; the frame then
// fails, and its revert takes the write back with everything else it did.
bool OpSStoreCharged(Frame& f, bool metering);
void OpLog(Frame& f, int topics);
void OpCreate(Frame& f);
void OpCall(Frame& f);
void OpCallCode(Frame& f);
void OpDelegateCall(Frame& f);
void OpSelfdestruct(Frame& f);

}  // namespace tarncore::core::vm
