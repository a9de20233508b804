// StructLogger: a Tracer that records every step of an execution (for the
// debugging API and evmrun --trace).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/vm/interpreter.h"

namespace tarncore::core::vm {

using Storage = std::map<common::Hash, common::Hash>;

struct LogConfig {
  bool DisableMemory = false;
  bool DisableStack = false;
  bool DisableStorage = false;
  bool FullStorage = false;  // every slot of the account, not only the written ones
  int Limit = 0;             // most steps recorded; 0 is unlimited
};

struct StructLog {
  uint64_t Pc = 0;
  OpCode Op = STOP;
  uint64_t Gas = 0;
  uint64_t GasCost = 0;
  std::vector<uint8_t> Memory;
  std::vector<support::Uint256> Stack;
  vm::Storage Storage;
  int Depth = 0;
  support::Error Err;

  // One JSON object: pc, op, gas, gasCost, depth, error, stack (hex words),
  // memory (hex), storage (hex → hex).
  std::string MarshalJSON() const;
};

// Receives each record as it is made (a streaming trace).
using StructLogSink = std::function<void(const StructLog&)>;

class StructLogger final : public Tracer {
 public:
  // With a sink, records go to it as they are made instead of being kept.
  explicit StructLogger(LogConfig cfg = {}, StructLogSink sink = nullptr) : cfg_(cfg), sink_(std::move(sink)) {}

  support::Error CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost, const vm::Memory& memory,
                              const vm::Stack& stack, const Contract& contract, int depth,
                              const support::Error& err) override;

  const std::vector<StructLog>& StructLogs() const { return logs_; }
  // Records made so far (kept or handed to the sink).
  size_t Steps() const { return steps_; }

 private:
  LogConfig cfg_;
  StructLogSink sink_;
  size_t steps_ = 0;
  std::unordered_map<common::Address, vm::Storage> changed_;
  std::vector<StructLog> logs_;
};

}  // namespace tarncore::core::vm
