// CallTracer: the tree of calls a transaction makes ("callTracer"), built
// from the step records of the interpreter: a call instruction followed by
// a step one level deeper opens a frame, the first step back at the
// caller's depth closes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/json_writer.h"
#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/vm/interpreter.h"

namespace tarncore::internal::ethapi {

struct CallFrame {
  std::string type;  // "CALL", "CALLCODE", "DELEGATECALL", "CREATE"
  common::Address from;
  std::optional<common::Address> to;  // empty for a creation that failed
  std::optional<support::Uint256> value;  // empty for DELEGATECALL
  uint64_t gas = 0;
  uint64_t gas_used = 0;
  std::vector<uint8_t> input, output;
  std::string error;
  std::vector<CallFrame> calls;
};

// {"type", "from", "to", "value", "gas", "gasUsed", "input", "output",
// "error" (only when set), "calls" (only when not empty)}.
void ToJson(support::JsonWriter& w, const CallFrame& frame);

class CallTracer final : public core::vm::Tracer {
 public:
  // The outermost frame, as the transaction describes it.
  explicit CallTracer(CallFrame top) : top_(std::move(top)) {}

  support::Error CaptureState(core::vm::EVM& env, uint64_t pc, core::vm::OpCode op, uint64_t gas, uint64_t cost,
                              const core::vm::Memory& memory, const core::vm::Stack& stack,
                              const core::vm::Contract& contract, int depth, const support::Error& err) override;

  // The tree once the run is over: the outermost frame gets its gas used,
  // output and failure.
  CallFrame Finish(uint64_t gas_used, std::vector<uint8_t> output, const support::Error& err);

 private:
  struct Open {
    CallFrame frame;
    int depth = 0;  // depth of the frame's own steps
    uint64_t ret_offset = 0, ret_size = 0;
    uint64_t gas_left = 0;  // after the frame's latest step
    bool entered = false;
  };
  // Closes the innermost open frame, given the caller's state after it.
  void Close(const core::vm::Memory& memory, const core::vm::Stack& stack);

  CallFrame top_;
  std::vector<Open> open_;            // frames below the top, innermost last
  std::optional<Open> pending_;       // a call instruction just seen
  uint64_t top_gas_left_ = 0;
};

}  // namespace tarncore::internal::ethapi
