#include "evmrun/trace_writer.h"

#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/stack.h"

namespace evmrun {

namespace vm = tarncore::core::vm;

support::Error TraceWriter::CaptureState(vm::EVM&, uint64_t pc, vm::OpCode op, uint64_t gas, uint64_t cost,
                                         const vm::Memory& memory, const vm::Stack& stack,
                                         const vm::Contract& contract, int depth, const support::Error& err) {
  // The slot is shown as written from the SSTORE step on, as the struct
  // logger does.
  if (op == vm::SSTORE && stack.Len() >= 2)
    written_[contract.Address()][vm::WordToHash(stack.Back(0))] = vm::WordToHash(stack.Back(1));

  vm::StructLog l;
  l.Pc = pc;
  l.Op = op;
  l.Gas = gas;
  l.GasCost = cost;
  if (!cfg_.DisableMemory) l.Memory = memory.Data();
  if (!cfg_.DisableStack) l.Stack.assign(stack.Data().begin(), stack.Data().end());
  if (!cfg_.DisableStorage) {
    if (auto it = written_.find(contract.Address()); it != written_.end()) l.Storage = it->second;
  }
  l.Depth = depth;
  l.Err = err;
  std::string line = l.MarshalJSON();
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), out_);
  ++steps_;
  return {};
}

}  // namespace evmrun
