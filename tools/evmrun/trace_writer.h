// TraceWriter: a step tracer that prints every step as it happens, one JSON
// object per line (the struct log's form), instead of keeping them all: a
// long run's trace does not have to fit in memory.
#pragma once

#include <cstdio>

#include "tarncore/core/vm/interpreter.h"
#include "tarncore/core/vm/logger.h"

namespace evmrun {

class TraceWriter final : public tarncore::core::vm::Tracer {
 public:
  // Writes to out (not owned; it must outlive the writer). Memory and stack
  // are left out of the lines when disabled in cfg; storage shows the slots
  // each contract has written so far.
  TraceWriter(std::FILE* out, tarncore::core::vm::LogConfig cfg);

  support::Error CaptureState(tarncore::core::vm::EVM& env, uint64_t pc, tarncore::core::vm::OpCode op,
                              uint64_t gas, uint64_t cost, const tarncore::core::vm::Memory& memory,
                              const tarncore::core::vm::Stack& stack, const tarncore::core::vm::Contract& contract,
                              int depth, const support::Error& err) override {
    return logger_.CaptureState(env, pc, op, gas, cost, memory, stack, contract, depth, err);
  }

  size_t steps() const { return logger_.Steps(); }

 private:
  tarncore::core::vm::StructLogger logger_;
};

}  // namespace evmrun
