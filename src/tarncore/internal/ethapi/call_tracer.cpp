/*
 * Rebuilds the nested calls of a run from the flat sequence of interpreter steps. Each step first
 * settles what earlier steps left: a call just seen is opened, or closed at once, and frames
 * deeper than the step are closed into their parents. It then records the gas left and, if the
 * step is itself a call instruction, notes it for the next step to settle. Finish folds the open
 * frames into the tree and moves it out, so it must come last.
 */
#include "tarncore/internal/ethapi/call_tracer.h"

#include <algorithm>

#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/opcodes.h"
#include "tarncore/core/vm/stack.h"

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;
namespace vm = core::vm;

namespace {

// Saturates, so an operand beyond 64 bits reads as past the end of memory in Slice instead of
// wrapping to a small offset.
uint64_t Clamp64(const support::Uint256& v) { return v.FitsUint64() ? v.w[0] : UINT64_MAX; }

// The bytes of memory in [offset, offset + size) that exist; a range past
// the memory reads as empty rather than growing it.
std::vector<uint8_t> Slice(const vm::Memory& memory, uint64_t offset, uint64_t size) {
  const uint64_t len = memory.Len();
  if (offset >= len) return {};
  // offset is below len here, so the subtraction cannot wrap. With 64 bytes of memory, offset 32
  // and size 100 yield 32 bytes.
  size = std::min(size, len - offset);
  const auto& data = memory.Data();
  return {data.begin() + static_cast<ptrdiff_t>(offset), data.begin() + static_cast<ptrdiff_t>(offset + size)};
}

common::Address ToAddress(const support::Uint256& v) {
  const auto b = v.Bytes32();
  return common::BytesToAddress(std::span(b).subspan(12));
}

}  // namespace

void ToJson(support::JsonWriter& w, const CallFrame& f) {
  w.BeginObject();
  w.Key("type").String(f.type);
  w.Key("from").String(f.from.Hex());
  w.Key("to");
  if (f.to) w.String(f.to->Hex()); else w.Null();
  if (f.value) {
    const auto b = f.value->Bytes32();
    w.Key("value").String(hexutil::EncodeBig(support::BigInt::FromBytes(b)));
  }
  w.Key("gas").String(hexutil::EncodeUint64(f.gas));
  w.Key("gasUsed").String(hexutil::EncodeUint64(f.gas_used));
  w.Key("input").String(hexutil::Encode(f.input));
  w.Key("output").String(hexutil::Encode(f.output));
  if (!f.error.empty()) w.Key("error").String(f.error);
  if (!f.calls.empty()) {
    w.Key("calls").BeginArray();
    for (const auto& c : f.calls) ToJson(w, c);
    w.EndArray();
  }
  w.EndObject();
}

// Needs an open frame, and the memory and stack must be the caller's, because the result and the
// output are read from there.
void CallTracer::Close(const vm::Memory& memory, const vm::Stack& stack) {
  Open done = std::move(open_.back());
  open_.pop_back();
  auto& f = done.frame;
  // A frame that ran no code counts 0. Otherwise a frame with 903 gas at entry and 700 left used
  // 203; the comparison keeps the unsigned subtraction from wrapping.
  f.gas_used = done.entered && f.gas >= done.gas_left ? f.gas - done.gas_left : 0;
  // The call instruction has left its result on the caller's stack.
  const bool ok = stack.Len() > 0 && !stack.Back(0).IsZero();
  if (f.type == "CREATE") {
    if (ok) f.to = ToAddress(stack.Back(0)); else f.to.reset();
  } else {
    f.output = Slice(memory, done.ret_offset, done.ret_size);
  }
  // A reason recorded by a failing step is kept; this text fills in when there was none.
  if (!ok && f.error.empty()) f.error = "call failed";
  (open_.empty() ? top_.calls : open_.back().frame.calls).push_back(std::move(f));
}

support::Error CallTracer::CaptureState(vm::EVM&, uint64_t, vm::OpCode op, uint64_t gas, uint64_t cost,
                                        const vm::Memory& memory, const vm::Stack& stack,
                                        const vm::Contract& contract, int depth, const support::Error& err) {
  if (pending_) {
    if (depth == pending_->depth) {
      // The callee runs code: its first step gives the gas it got.
      pending_->entered = true;
      // gas is taken as what remains after this step's cost, so adding the cost back gives the
      // amount at entry: 900 and 3 make 903. It replaces the figure noted at the call.
      pending_->frame.gas = gas + cost;
      open_.push_back(std::move(*pending_));
      pending_.reset();
    } else {
      // No code ran (a precompile, an empty account, a refused call).
      open_.push_back(std::move(*pending_));
      pending_.reset();
      // entered is still false, so Close reports no gas used.
      Close(memory, stack);
    }
  }
  while (!open_.empty() && depth < open_.back().depth) Close(memory, stack);

  if (!open_.empty()) {
    open_.back().gas_left = gas;
    if (err && depth == open_.back().depth) open_.back().frame.error = err.Text();
  } else {
    top_gas_left_ = gas;
  }
  if (err) return {};

  Open call;
  call.depth = depth + 1;
  call.frame.from = contract.Address();
  auto arg = [&](size_t i) { return Clamp64(stack.Back(i)); };
  switch (op) {
    case vm::CALL:
    case vm::CALLCODE:
      // With too few operands there is nothing to read, so no frame is noted.
      if (stack.Len() < 7) return {};
      call.frame.type = op == vm::CALL ? "CALL" : "CALLCODE";
      call.frame.gas = arg(0);
      call.frame.to = ToAddress(stack.Back(1));
      call.frame.value = stack.Back(2);
      call.frame.input = Slice(memory, arg(3), arg(4));
      // The output does not exist yet; the range is kept so that Close can read it from the
      // caller's memory.
      call.ret_offset = arg(5);
      call.ret_size = arg(6);
      break;
    case vm::DELEGATECALL:
      if (stack.Len() < 6) return {};
      call.frame.type = "DELEGATECALL";
      call.frame.gas = arg(0);
      call.frame.to = ToAddress(stack.Back(1));
      // There is no value operand, so the remaining operands sit one place nearer the top than for
      // CALL.
      call.frame.input = Slice(memory, arg(2), arg(3));
      call.ret_offset = arg(4);
      call.ret_size = arg(5);
      break;
    case vm::CREATE:
      if (stack.Len() < 3) return {};
      call.frame.type = "CREATE";
      call.frame.value = stack.Back(0);
      call.frame.input = Slice(memory, arg(1), arg(2));
      // No gas operand is read for CREATE; the caller's remaining gas serves until the first step
      // inside replaces it.
      call.frame.gas = gas;
      break;
    default:
      return {};
  }
  pending_ = std::move(call);
  return {};
}

CallFrame CallTracer::Finish(uint64_t gas_used, std::vector<uint8_t> output, const support::Error& err) {
  // Frames still open ended with the run (it stopped inside them).
  while (!open_.empty()) {
    // No later step of the caller supplies a stack and memory for Close, so just the gas is
    // settled here. entered needs no check, because a frame that ran no code was closed as soon as
    // it was opened.
    Open done = std::move(open_.back());
    open_.pop_back();
    done.frame.gas_used = done.frame.gas >= done.gas_left ? done.frame.gas - done.gas_left : 0;
    (open_.empty() ? top_.calls : open_.back().frame.calls).push_back(std::move(done.frame));
  }
  top_.gas_used = gas_used;
  top_.output = std::move(output);
  if (err) top_.error = err.Text();
  return std::move(top_);
}

}  // namespace tarncore::internal::ethapi
