// Interpreter: runs the bytecode of one frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "support/error.h"
#include "tarncore/core/vm/jump_table.h"
#include "tarncore/core/vm/opcodes.h"
#include "tarncore/params/gas_table.h"

namespace tarncore::core::vm {

class EVM;
class Contract;
class NestedCallHandler;

// Called before every instruction when tracing is on.
class Tracer {
 public:
  // cost is what the instruction was charged, gas what is left after it; the
  // result is ignored by the interpreter.
  virtual support::Error CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                                      const Memory& memory, const Stack& stack, const Contract& contract, int depth,
                                      const support::Error& err) = 0;

 protected:
  ~Tracer() = default;
};

struct Config {
  bool Debug = false;              // call Tracer before every instruction
  vm::Tracer* Tracer = nullptr;    // not owned
  bool NoRecursion = false;        // calls and creations below the top frame return at once
  bool DisableGasMetering = false;
  bool EnablePreimageRecording = false;  // SHA3 records its inputs as preimages
  // The instruction table; when null the rule set's table is used.
  const vm::JumpTable* JumpTable = nullptr;
  // When set, runs in place of the calls and creations made by code.
  NestedCallHandler* Nested = nullptr;
};

struct ExecResult {
  std::vector<uint8_t> data;
  support::Error err;
};

class Interpreter {
 public:
  Interpreter(EVM& evm, const Config& cfg);

  // Runs the contract's code with input.
  ExecResult Run(Contract& contract, std::span<const uint8_t> input);

  const params::GasTable& GasTable() const { return gas_table_; }

 private:
  // kBlocks charges whole blocks at once; kExact checks and charges every
  // instruction; kTraced is kExact with the tracer called before each.
  enum class LoopMode { kBlocks, kExact, kTraced };
  ExecResult RunLoops(Contract& contract, Memory& memory, Stack& stack);
  // Runs from pc until the frame ends (true, with out set) or, in block
  // mode, until a block's check fails (false, with pc at that block and the
  // contract's gas and the stack up to date).
  template <LoopMode kMode>
  bool Loop(Contract& contract, Memory& memory, Stack& stack, uint64_t& pc, ExecResult& out);

  EVM& evm_;
  params::GasTable gas_table_;
  const JumpTable* table_;
  // A copy of Config's table.
  std::unique_ptr<JumpTable> owned_table_;
  bool callers_table_ = false;  // runs in exact mode throughout
};

}  // namespace tarncore::core::vm
