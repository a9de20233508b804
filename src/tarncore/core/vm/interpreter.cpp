#include "tarncore/core/vm/interpreter.h"

#include <array>
#include <chrono>
#include <cstring>

#include "tarncore/common/size.h"
#include "tarncore/core/vm/analysis.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/instructions.h"
#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {
namespace {

constexpr uint8_t kListedBytes[] = {
#define QUILLON_OPCODE_BYTE(name, byte, ...) byte,
    QUILLON_OPCODES(QUILLON_OPCODE_BYTE)
#undef QUILLON_OPCODE_BYTE
};
constexpr bool InByteOrder() {
  for (size_t i = 1; i < std::size(kListedBytes); ++i)
    if (kListedBytes[i] <= kListedBytes[i - 1]) return false;
  return true;
}
static_assert(InByteOrder(), "the opcode list has one line per opcode, in byte order");

// A dispatch table over all 256 bytes from the labels of the listed
// opcodes (in list order) and the label for the rest.
std::array<const void*, 256> SpreadLabels(const void* const* listed, const void* undefined) {
  std::array<const void*, 256> table;
  table.fill(undefined);
  for (size_t i = 0; i < std::size(kListedBytes); ++i) table[kListedBytes[i]] = listed[i];
  return table;
}

}  // namespace

Interpreter::Interpreter(EVM& evm, const Config& cfg)
    : evm_(evm), gas_table_(evm.ChainConfig().GasTable(evm.BlockNumber)) {
  table_ = InstructionSet(evm.homestead, gas_table_);
  if (cfg.JumpTable != nullptr) {
    // A caller's table: entries not marked valid must fail like undefined
    // opcodes whatever else they say.
    owned_table_ = std::make_unique<JumpTable>(*cfg.JumpTable);
    for (Operation& o : *owned_table_) {
      if (!o.valid) o.pops = INT16_MAX;
      o.dynamic = o.dynamic_gas != nullptr || o.memory_size != nullptr;
    }
    table_ = owned_table_.get();
    callers_table_ = true;
  } else if (table_ == nullptr) {
    owned_table_ = std::make_unique<JumpTable>(NewInstructionSet(evm.homestead, gas_table_));
    table_ = owned_table_.get();
  }
}

ExecResult Interpreter::Run(Contract& contract, std::span<const uint8_t> input) {
  ++evm_.depth;
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{evm_.depth};

  if (contract.Code.empty()) return {};
  if (contract.CodeHash.IsZero()) contract.CodeHash = common::Hash(crypto::sha3::Keccak256(contract.Code));

  Memory memory;
  Stack stack(evm_.StackSpace(evm_.depth));
  contract.Input = input;

  if (!log::Enabled(log::Lvl::kDebug)) [[likely]]
    return RunLoops(contract, memory, stack);
  const auto start = std::chrono::steady_clock::now();
  log::Debug("interpreter running contract", "hash", contract.CodeHash);
  ExecResult r = RunLoops(contract, memory, stack);
  log::Debug("interpreter finished running contract", "hash", contract.CodeHash, "elapsed",
             common::DurationString(std::chrono::steady_clock::now() - start));
  return r;
}

ExecResult Interpreter::RunLoops(Contract& contract, Memory& memory, Stack& stack) {
  ExecResult out;
  uint64_t pc = 0;
  if (evm_.vmConfig.Debug) {
    Loop<LoopMode::kTraced>(contract, memory, stack, pc, out);
  } else if (callers_table_ || !Loop<LoopMode::kBlocks>(contract, memory, stack, pc, out)) {
    Loop<LoopMode::kExact>(contract, memory, stack, pc, out);
  }
  return out;
}


// The loop is threaded: every instruction ends by dispatching the next one
// itself (computed goto), so each has its own indirect jump for the branch
// predictor.
//
// It is built for each mode. In block mode (the normal one) the stack needs
// and the constant gas of a whole block (see analysis.h) are checked and
// charged when the block begins, and instructions dispatch straight to each
// other; the last instruction of a block, the only one that may have a
// memory or dynamic gas function besides the memory accesses MLOAD, MSTORE
// and MSTORE8, charges that itself (CHARGE; the accesses: CHARGE_ACCESS). When a
// block's check fails, the block-mode loop returns false with pc at the
// block, and the frame goes on in exact mode from there: every instruction
// is checked and charged on its own, in the documented order, so the
// failure is the one the instruction-by-instruction rules give. Tracing and
// a caller's table run in exact mode throughout. Cancel is noticed where a
// block begins (and before every instruction in exact mode).
//
// Each mode is its own function so that the block-mode loop carries no mode
// flag and dispatches through a constant table: fewer values live across
// the loop's calls, and GCC keeps the hot ones in registers.
template <Interpreter::LoopMode kMode>
bool Interpreter::Loop(Contract& contract, Memory& memory, Stack& stack, uint64_t& pc, ExecResult& out) {
  constexpr bool kExact = kMode != LoopMode::kBlocks;
  constexpr bool kTraced = kMode == LoopMode::kTraced;
  // The body of every listed opcode, in list order, spread over the 256
  // bytes once (the unlisted ones fail as undefined).
  static const void* const kListed[] = {
#define QUILLON_OPCODE_LABEL(name, ...) &&op_##name,
      QUILLON_OPCODES(QUILLON_OPCODE_LABEL)
#undef QUILLON_OPCODE_LABEL
  };
  static const std::array<const void*, 256> kLabels = SpreadLabels(kListed, &&op_UNDEFINED);

  const Operation* const table = table_->data();
  const uint64_t code_size = contract.Code.size();
  const CodeAnalysis& analysis = evm_.Analysis(contract.CodeHash, contract.Code, *table_);
  const uint8_t* const code = analysis.padded.data();
  const BlockInfo* const blocks = analysis.blocks.data();
  const bool metering = !evm_.vmConfig.DisableGasMetering;
  const std::atomic<uint32_t>& abort = evm_.AbortFlag();
  // In exact mode every opcode dispatches to the checks first.
  static const void* const kExactLabels[256] = {
#define X8 &&exact_dispatch, &&exact_dispatch, &&exact_dispatch, &&exact_dispatch, \
           &&exact_dispatch, &&exact_dispatch, &&exact_dispatch, &&exact_dispatch,
      X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8 X8
#undef X8
  };
  const void* const* const dispatch = kExact ? kExactLabels : kLabels.data();
  Frame frame{evm_, contract, memory, stack};

  // The hot state lives in locals the compiler can keep in registers; the
  // contract's gas and the caller-visible stack are brought up to date only
  // around code that reads them (SYNC_OUT / SYNC_IN).
  Stack s = stack;
  const uint8_t* ip = code + pc;  // the instruction running now
  uint64_t gas = contract.Gas;
  uint64_t cost = 0;
  uint8_t op = 0;
  const Operation* o = nullptr;

#define SYNC_OUT()      \
  do {                  \
    contract.Gas = gas; \
    stack = s;          \
  } while (0)
#define SYNC_IN()       \
  do {                  \
    gas = contract.Gas; \
    s = stack;          \
  } while (0)
  // Runs an instruction that reaches outside the stack.
#define OUTSIDE(call) \
  do {                \
    SYNC_OUT();       \
    call;             \
    SYNC_IN();        \
  } while (0)
#define TRACE()                                                                                          \
  do {                                                                                                   \
    if constexpr (kTraced) {                                                                             \
      if (evm_.vmConfig.Tracer != nullptr) {                                                             \
        SYNC_OUT();                                                                                      \
        (void)evm_.vmConfig.Tracer->CaptureState(evm_, ip - code, static_cast<OpCode>(op), gas, cost, memory, stack, \
                                                 contract, evm_.depth, support::Error());                \
      }                                                                                                  \
    }                                                                                                    \
  } while (0)
  // Checks and charges the block starting at ip; on failure the frame goes
  // on in exact mode from there.
#define BEGIN_BLOCK()                                                                            \
  do {                                                                                           \
    if constexpr (!kExact) {                                                                     \
      if (abort.load(std::memory_order_relaxed) != 0) [[unlikely]]                               \
        goto done;                                                                               \
      const BlockInfo& b = blocks[ip - code];                                                    \
      const auto height = static_cast<int64_t>(s.Len());                                         \
      if (height < b.stack_req || height + b.stack_max > params::MaxStackHeight ||               \
          (metering && gas < b.gas)) [[unlikely]]                                                \
        goto leave_blocks;                                                                       \
      if (metering) gas -= b.gas;                                                                \
    }                                                                                            \
  } while (0)
  // After the last instruction of a block: the next one begins a block
  // (a JUMPDEST begins its own).
#define NEXT_BLOCK()                          \
  do {                                        \
    if (*ip != JUMPDEST) BEGIN_BLOCK();       \
    DISPATCH();                               \
  } while (0)
#define DISPATCH()      \
  do {                  \
    op = *ip;           \
    goto* dispatch[op]; \
  } while (0)
#define NEXT() \
  do {         \
    ++ip;      \
    DISPATCH(); \
  } while (0)
  // The memory and dynamic gas of a block's last instruction, in block mode
  // (exact mode charged them before dispatching).
#define CHARGE()                                                                           \
  do {                                                                                     \
    if constexpr (!kExact) {                                                               \
      support::Error charge_err;                                                           \
      OUTSIDE(charge_err = Charge(table[op], contract, stack, memory, metering, false, cost)); \
      if (charge_err) {                                                                    \
        out.err = std::move(charge_err);                                                   \
        goto done;                                                                         \
      }                                                                                    \
    }                                                                                      \
  } while (0)
  // CHARGE for an access of width bytes at the offset on top of the stack:
  // within memory already paid for it costs nothing more (plus per_word gas
  // for each word of the width operand at stack position 1, for SHA3).
#define CHARGE_RANGE(width, per_word)                                                           \
  do {                                                                                          \
    if constexpr (!kExact) {                                                                    \
      const Uint256& off = s.Back(0);                                                           \
      const uint64_t w = (width);                                                               \
      if (off.FitsUint64() && off.Low64() <= memory.Len() && w <= memory.Len() - off.Low64()) { \
        if ((per_word) != 0 && metering) {                                                      \
          const uint64_t extra = (per_word) * ((w + 31) / 32);                                  \
          if (gas < extra) goto out_of_gas;                                                     \
          gas -= extra;                                                                         \
        }                                                                                       \
        break;                                                                                  \
      }                                                                                         \
    }                                                                                           \
    CHARGE();                                                                                   \
  } while (0)
  // MLOAD, MSTORE and MSTORE8 run inside blocks: an access of width bytes at
  // the offset on top of the stack within memory already paid for costs
  // nothing more (the constant gas went with the block). Growing memory is
  // charged here; the block charged the rest of its constant gas in advance,
  // so what is left is exactly what the instruction-by-instruction rules
  // have left for the growth and the rest of the block together. When the
  // growth cannot be paid (or its size overflows), that gas is given back,
  // the memory's record of what it has been charged is put back as well
  // (working out the cost updates it), and exact mode takes over at this
  // instruction to end the frame the exact way.
#define CHARGE_ACCESS(width)                                                                      \
  do {                                                                                            \
    if constexpr (!kExact) {                                                                      \
      const Uint256& off = s.Back(0);                                                             \
      if (off.FitsUint64() && off.Low64() <= memory.Len() && (width) <= memory.Len() - off.Low64()) \
        break;                                                                                    \
      const uint64_t charged_before = memory.last_gas_cost;                                       \
      support::Error grow_err;                                                                    \
      OUTSIDE(grow_err = Charge(table[op], contract, stack, memory, metering, false, cost));      \
      if (grow_err) [[unlikely]] {                                                                \
        memory.last_gas_cost = charged_before;                                                    \
        gas += blocks[ip - code].gas;                                                             \
        goto leave_blocks;                                                                        \
      }                                                                                           \
    }                                                                                             \
  } while (0)
  // The end of a block's last instruction that did not halt or jump.
#define NEXT_AFTER_BLOCK() \
  do {                     \
    ++ip;                  \
    NEXT_BLOCK();          \
  } while (0)

  auto valid_jump = [&](const Uint256& dest) {
    return dest.FitsUint64() && dest.Low64() < code_size && analysis.IsJumpDest(dest.Low64());
  };
  auto jump_error = [&](const Uint256& dest) {
    const uint8_t at = dest.FitsUint64() && dest.Low64() < code_size ? code[dest.Low64()] : 0;
    return ErrInvalidJump(at, dest.Dec());
  };

  if (*ip != JUMPDEST) BEGIN_BLOCK();
  DISPATCH();

exact_dispatch: {
  if (abort.load(std::memory_order_relaxed) != 0) goto done;
  o = &table[op];
  // An undefined opcode fails the height check too (its pops are out of
  // reach).
  if (s.Len() < static_cast<size_t>(o->pops) || s.Len() > static_cast<size_t>(o->max_stack)) goto stack_error;
  if (o->dynamic) {
    support::Error charge_err;
    OUTSIDE(charge_err = Charge(*o, contract, stack, memory, metering, true, cost));
    if (charge_err) {
      out.err = std::move(charge_err);
      goto done;
    }
  } else if (metering) {
    cost = o->constant_gas;
    if (gas < cost) goto out_of_gas;
    gas -= cost;
  }
  TRACE();
  goto* kLabels[op];
}

op_STOP:
  goto done;
op_ADD: { Uint256 a = s.Pop(); s.Peek() = a + s.Peek(); NEXT(); }
op_MUL: { Uint256 a = s.Pop(); s.Peek() = a * s.Peek(); NEXT(); }
op_SUB: { Uint256 a = s.Pop(); s.Peek() = a - s.Peek(); NEXT(); }
op_DIV: { Uint256 a = s.Pop(); s.Peek() = a / s.Peek(); NEXT(); }
op_SDIV: { Uint256 a = s.Pop(); s.Peek() = support::SDiv(a, s.Peek()); NEXT(); }
op_MOD: { Uint256 a = s.Pop(); s.Peek() = a % s.Peek(); NEXT(); }
op_SMOD: { Uint256 a = s.Pop(); s.Peek() = support::SMod(a, s.Peek()); NEXT(); }
op_ADDMOD: {
  const Uint256 a = s.Pop(), b = s.Pop();
  s.Peek() = support::AddMod(a, b, s.Peek());
  NEXT();
}
op_MULMOD: {
  const Uint256 a = s.Pop(), b = s.Pop();
  s.Peek() = support::MulMod(a, b, s.Peek());
  NEXT();
}
op_EXP: {
  CHARGE();
  Uint256 a = s.Pop();
  s.Peek() = support::Exp(a, s.Peek());
  NEXT_AFTER_BLOCK();
}
op_SIGNEXTEND: { Uint256 k = s.Pop(); s.Peek() = support::SignExtend(k, s.Peek()); NEXT(); }

op_LT: { Uint256 a = s.Pop(); s.Peek() = Uint256(a < s.Peek()); NEXT(); }
op_GT: { Uint256 a = s.Pop(); s.Peek() = Uint256(a > s.Peek()); NEXT(); }
op_SLT: { Uint256 a = s.Pop(); s.Peek() = Uint256(support::SLess(a, s.Peek())); NEXT(); }
op_SGT: { Uint256 a = s.Pop(); s.Peek() = Uint256(support::SLess(s.Peek(), a)); NEXT(); }
op_EQ: { Uint256 a = s.Pop(); s.Peek() = Uint256(a == s.Peek()); NEXT(); }
op_ISZERO: s.Peek() = Uint256(s.Peek().IsZero()); NEXT();
op_AND: { Uint256 a = s.Pop(); s.Peek() = a & s.Peek(); NEXT(); }
op_OR: { Uint256 a = s.Pop(); s.Peek() = a | s.Peek(); NEXT(); }
op_XOR: { Uint256 a = s.Pop(); s.Peek() = a ^ s.Peek(); NEXT(); }
op_NOT: s.Peek() = ~s.Peek(); NEXT();
op_BYTE: { Uint256 i = s.Pop(); s.Peek() = support::ByteAt(i, s.Peek()); NEXT(); }

op_SHA3:
  // The size is checked to fit before it is used as a width.
  CHARGE_RANGE(s.Back(1).FitsUint64() ? s.Back(1).Low64() : UINT64_MAX, params::GasSha3Word);
  OUTSIDE(OpSha3(frame));
  NEXT_AFTER_BLOCK();
op_ADDRESS: s.Push(AddressToWord(contract.Address())); NEXT();
op_BALANCE: OUTSIDE(OpBalance(frame)); NEXT();
op_ORIGIN: s.Push(AddressToWord(evm_.Origin)); NEXT();
op_CALLER: s.Push(AddressToWord(contract.CallerAddress)); NEXT();
op_CALLVALUE: s.Push(contract.Value()); NEXT();
op_CALLDATALOAD: {
  Uint256& offset = s.Peek();
  uint8_t word[32] = {};
  const auto& in = contract.Input;
  if (offset.FitsUint64() && offset.Low64() < in.size())
    std::memcpy(word, in.data() + offset.Low64(), std::min<uint64_t>(32, in.size() - offset.Low64()));
  offset = Uint256::FromBigEndian32(word);
  NEXT();
}
op_CALLDATASIZE: s.Push(Uint256(contract.Input.size())); NEXT();
op_CALLDATACOPY: CHARGE(); OUTSIDE(OpCallDataCopy(frame)); NEXT_AFTER_BLOCK();
op_CODESIZE: s.Push(Uint256(code_size)); NEXT();
op_CODECOPY: CHARGE(); OUTSIDE(OpCodeCopy(frame)); NEXT_AFTER_BLOCK();
op_GASPRICE: s.Push(evm_.gas_price_word); NEXT();
op_EXTCODESIZE: OUTSIDE(OpExtCodeSize(frame)); NEXT();
op_EXTCODECOPY: CHARGE(); OUTSIDE(OpExtCodeCopy(frame)); NEXT_AFTER_BLOCK();

op_BLOCKHASH: OUTSIDE(OpBlockhash(frame)); NEXT();
op_COINBASE: s.Push(AddressToWord(evm_.Coinbase)); NEXT();
op_TIMESTAMP: s.Push(evm_.time_word); NEXT();
op_NUMBER: s.Push(evm_.number_word); NEXT();
op_DIFFICULTY: s.Push(evm_.difficulty_word); NEXT();
op_GASLIMIT: s.Push(evm_.gas_limit_word); NEXT();

op_POP: s.Drop(1); NEXT();
op_MLOAD: {
  CHARGE_ACCESS(32);
  Uint256& offset = s.Peek();
  offset = Uint256::FromBigEndian32(memory.data() + offset.Low64());
  NEXT();
}
op_MSTORE: {
  CHARGE_ACCESS(32);
  const Uint256 offset = s.Pop(), value = s.Pop();
  value.ToBigEndian(memory.data() + offset.Low64());
  NEXT();
}
op_MSTORE8: {
  CHARGE_ACCESS(1);
  const Uint256 offset = s.Pop(), value = s.Pop();
  memory.data()[offset.Low64()] = static_cast<uint8_t>(value.Low64());
  NEXT();
}
op_SLOAD: {
  // A slot already seen is one cache lookup, inline; nothing here reads the
  // frame's gas or stack, so they need no syncing.
  Uint256& key = s.Peek();
  key = HashToWord(evm_.StateDB.GetState(contract.Address(), WordToHash(key)));
  NEXT();
}
op_SSTORE:
  // Exact mode charged it through its gas function before dispatching.
  if constexpr (kExact) {
    OUTSIDE(OpSStore(frame));
  } else {
    bool paid;
    OUTSIDE(paid = OpSStoreCharged(frame, metering));
    if (!paid) goto out_of_gas;
  }
  NEXT_AFTER_BLOCK();
op_JUMP: {
  const Uint256 dest = s.Pop();
  if (!valid_jump(dest)) [[unlikely]] {
    out.err = jump_error(dest);
    goto done;
  }
  ip = code + dest.Low64();
  DISPATCH();  // a JUMPDEST, which begins its block
}
op_JUMPI: {
  const Uint256 dest = s.Pop(), cond = s.Pop();
  if (cond.IsZero()) NEXT_AFTER_BLOCK();
  if (!valid_jump(dest)) [[unlikely]] {
    out.err = jump_error(dest);
    goto done;
  }
  ip = code + dest.Low64();
  DISPATCH();
}
op_PC: s.Push(Uint256(static_cast<uint64_t>(ip - code))); NEXT();
op_MSIZE: s.Push(Uint256(memory.Len())); NEXT();
op_GAS: s.Push(Uint256(gas)); NEXT_AFTER_BLOCK();  // the last of its block: nothing ahead is charged yet
op_JUMPDEST:
  BEGIN_BLOCK();  // when its check fails, exact mode begins with this JUMPDEST
  NEXT();

op_PUSH1:
  s.Push(Uint256(ip[1]));
  ip += 2;
  DISPATCH();
  // PUSH2 to PUSH8 fit one limb: one unaligned load from the padded code.
#define PUSH_SMALL(n)                                       \
  op_PUSH##n: {                                             \
    uint64_t v;                                             \
    std::memcpy(&v, ip + 1, 8);                             \
    s.Push(Uint256(__builtin_bswap64(v) >> (64 - 8 * (n)))); \
    ip += (n) + 1;                                          \
    DISPATCH();                                             \
  }
  PUSH_SMALL(2) PUSH_SMALL(3) PUSH_SMALL(4) PUSH_SMALL(5) PUSH_SMALL(6) PUSH_SMALL(7) PUSH_SMALL(8)
#undef PUSH_SMALL
op_PUSH9: op_PUSH10: op_PUSH11: op_PUSH12: op_PUSH13: op_PUSH14: op_PUSH15: op_PUSH16:
op_PUSH17: op_PUSH18: op_PUSH19: op_PUSH20: op_PUSH21: op_PUSH22: op_PUSH23: op_PUSH24:
op_PUSH25: op_PUSH26: op_PUSH27: op_PUSH28: op_PUSH29: op_PUSH30: op_PUSH31: op_PUSH32: {
  // The padding after the code supplies the zero bytes past its end.
  const int n = op - PUSH1 + 1;
  uint8_t buf[32] = {};
  std::memcpy(buf + 32 - n, ip + 1, n);
  s.Push(Uint256::FromBigEndian32(buf));
  ip += n + 1;
  DISPATCH();
}
#define DUP_SWAP(n)                 \
  op_DUP##n: s.Dup(n); NEXT();       \
  op_SWAP##n: s.Swap(n); NEXT();
  DUP_SWAP(1) DUP_SWAP(2) DUP_SWAP(3) DUP_SWAP(4) DUP_SWAP(5) DUP_SWAP(6) DUP_SWAP(7) DUP_SWAP(8)
  DUP_SWAP(9) DUP_SWAP(10) DUP_SWAP(11) DUP_SWAP(12) DUP_SWAP(13) DUP_SWAP(14) DUP_SWAP(15) DUP_SWAP(16)
#undef DUP_SWAP
op_LOG0: op_LOG1: op_LOG2: op_LOG3: op_LOG4: CHARGE(); OUTSIDE(OpLog(frame, op - LOG0)); NEXT_AFTER_BLOCK();

op_CREATE: CHARGE(); OUTSIDE(OpCreate(frame)); NEXT_AFTER_BLOCK();
op_CALL: CHARGE(); OUTSIDE(OpCall(frame)); NEXT_AFTER_BLOCK();
op_CALLCODE: CHARGE(); OUTSIDE(OpCallCode(frame)); NEXT_AFTER_BLOCK();
op_DELEGATECALL: CHARGE(); OUTSIDE(OpDelegateCall(frame)); NEXT_AFTER_BLOCK();
op_RETURN: {
  CHARGE();
  const Uint256 offset = s.Pop(), size = s.Pop();
  const auto ret = memory.GetPtr(offset.Low64(), size.Low64());
  out.data.assign(ret.begin(), ret.end());
  goto done;
}
op_SELFDESTRUCT:
  CHARGE();
  OUTSIDE(OpSelfdestruct(frame));
  goto done;
op_UNDEFINED:
  // Marked valid by a caller's table but not an instruction of this machine.
  out.err = ErrInvalidOpcode(op);
  goto done;

stack_error:
  if (!o->valid) {
    out.err = ErrInvalidOpcode(op);
  } else if (s.Len() < static_cast<size_t>(o->pops)) {
    out.err = ErrStackUnderflow(s.Len(), o->pops);
  } else {
    out.err = ErrStackLimit(s.Len(), params::MaxStackHeight);
  }
  goto done;
out_of_gas:
  out.err = ErrOutOfGas;
  goto done;

leave_blocks: __attribute__((unused));  // reached in block mode only
  // A block's check failed: exact mode resumes at ip.
  SYNC_OUT();
  pc = static_cast<uint64_t>(ip - code);
  return false;

done:
  SYNC_OUT();
  if (out.err) {
    out.data.clear();
    if constexpr (kTraced) {
      if (evm_.vmConfig.Tracer != nullptr)
        (void)evm_.vmConfig.Tracer->CaptureState(evm_, ip - code, static_cast<OpCode>(op), gas, cost, memory, stack,
                                                 contract, evm_.depth, out.err);
    }
  }
  return true;
#undef NEXT_AFTER_BLOCK
#undef CHARGE_ACCESS
#undef CHARGE_RANGE
#undef CHARGE
#undef NEXT
#undef DISPATCH
#undef NEXT_BLOCK
#undef BEGIN_BLOCK
#undef TRACE
#undef OUTSIDE
#undef SYNC_IN
#undef SYNC_OUT
}

support::Error Interpreter::Charge(const Operation& o, Contract& contract, Stack& stack, Memory& memory,
                                   bool metering, bool with_constant, uint64_t& cost) {
  // Memory first (its size must fit 64 bits once rounded to words), then
  // the gas, then the memory grows.
  uint64_t memory_size = 0;
  if (o.memory_size != nullptr) {
    const MemorySize m = o.memory_size(stack);
    if (m.overflow || m.size > UINT64_MAX - 31) return ErrGasUintOverflow;
    memory_size = (m.size + 31) / 32 * 32;
  }
  if (metering) {
    cost = with_constant ? o.constant_gas : 0;
    if (o.dynamic_gas != nullptr) {
      const auto dyn = o.dynamic_gas(gas_table_, evm_, contract, stack, memory, memory_size);
      if (!dyn || __builtin_add_overflow(cost, *dyn, &cost)) return ErrOutOfGas;
    }
    if (!contract.UseGas(cost)) return ErrOutOfGas;
    if (!with_constant) cost += o.constant_gas;  // what the instruction cost in all
  }
  if (memory_size > 0) memory.Resize(memory_size);
  return {};
}

template bool Interpreter::Loop<Interpreter::LoopMode::kBlocks>(Contract&, Memory&, Stack&, uint64_t&, ExecResult&);
template bool Interpreter::Loop<Interpreter::LoopMode::kExact>(Contract&, Memory&, Stack&, uint64_t&, ExecResult&);
template bool Interpreter::Loop<Interpreter::LoopMode::kTraced>(Contract&, Memory&, Stack&, uint64_t&, ExecResult&);

}  // namespace tarncore::core::vm
