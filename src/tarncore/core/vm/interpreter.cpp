#include "tarncore/core/vm/interpreter.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "tarncore/common/size.h"
#include "tarncore/core/vm/analysis.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/gas.h"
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
// A dispatch table sending every byte to one label.
std::array<const void*, 256> AllTo(const void* label) {
  std::array<const void*, 256> table;
  table.fill(label);
  return table;
}


// ---- What the loop knows of each opcode at compile time ------------------

struct Traits {
  bool dynamic = false;  // has a dynamic gas or a memory size function
  bool halts = false;
  bool jumps = false;
};
// Whether a function column of the opcode list names a function.
constexpr bool NamesFunction(std::string_view column) { return column != "nullptr"; }
constexpr std::array<Traits, 256> kTraits = [] {
  std::array<Traits, 256> t{};
#define QUILLON_OPCODE_TRAITS(name, byte, since, pops, pushes, gas, dynamic, memory, flags, instruction) \
  t[byte] = {NamesFunction(#dynamic) || NamesFunction(#memory), ((flags) & kHalts) != 0, ((flags) & kJumps) != 0};
  QUILLON_OPCODES(QUILLON_OPCODE_TRAITS)
#undef QUILLON_OPCODE_TRAITS
  return t;
}();
// EndsBlock (analysis.h) for a listed opcode of the machine's own tables.
constexpr bool ClosesBlock(OpCode op) {
  const Traits t = kTraits[op];
  return (t.dynamic && !RunsInBlock(op)) || t.halts || t.jumps || op == GAS;
}
static_assert(ClosesBlock(EXP) && ClosesBlock(SSTORE) && ClosesBlock(JUMPI) && ClosesBlock(RETURN) && ClosesBlock(GAS));
static_assert(!ClosesBlock(ADD) && !ClosesBlock(MSTORE) && !ClosesBlock(SLOAD) && !ClosesBlock(JUMPDEST));

// ---- The steps of the loop -----------------------------------------------

// Where the loop goes after a step.
enum class Next : uint8_t {
  kDispatch,  // on to the instruction at ip
  kDone,      // the frame ended; out says how
  kExact,     // a block's check failed: exact mode resumes at ip
};

// What the steps read besides the frame, fixed while the loop runs.
struct LoopContext {
  const Operation* table;
  const params::GasTable& gas_table;
  const uint8_t* code;  // the padded code
  const BlockInfo* blocks;
  const std::atomic<uint32_t>& abort;
  bool metering;
  bool access_lists;  // EIP-2929's warm and cold prices (from Berlin on)
  uint64_t& cost;  // what the last instruction charged, for the tracer
};

// The loop keeps the stack and the gas left in registers (s, gas); code
// outside it reads them from the frame.
[[gnu::always_inline]] inline void SyncOut(Frame& f, const Stack& s, uint64_t gas) {
  f.contract.Gas = gas;
  f.stack = s;
}
[[gnu::always_inline]] inline void SyncIn(const Frame& f, Stack& s, uint64_t& gas) {
  gas = f.contract.Gas;
  s = f.stack;
}

// Sizes memory and charges the dynamic gas of an instruction (and its
// constant gas when with_constant), leaving what it cost in cost. Memory
// first (its size must fit 64 bits once rounded to words), then the gas,
// then the memory grows.
support::Error Charge(const Operation& o, const params::GasTable& gas_table, Frame& f, bool metering,
                      bool with_constant, uint64_t& cost) {
  uint64_t memory_size = 0;
  if (o.memory_size != nullptr) {
    const MemorySize m = o.memory_size(f.stack);
    if (m.overflow || m.size > UINT64_MAX - 31) return ErrGasUintOverflow;
    memory_size = (m.size + 31) / 32 * 32;
  }
  if (metering) {
    cost = with_constant ? o.constant_gas : 0;
    if (o.dynamic_gas != nullptr) {
      const auto dyn = o.dynamic_gas(gas_table, f.evm, f.contract, f.stack, f.memory, memory_size);
      if (!dyn || __builtin_add_overflow(cost, *dyn, &cost)) return ErrOutOfGas;
    }
    if (!f.contract.UseGas(cost)) return ErrOutOfGas;
    if (!with_constant) cost += o.constant_gas;  // what the instruction cost in all
  }
  if (memory_size > 0) f.memory.Resize(memory_size);
  return {};
}

// Block mode: checks and charges the block starting at ip (see analysis.h).
// Cancel is noticed here.
[[gnu::always_inline]] inline Next BeginBlock(const Stack& s, const uint8_t* ip, uint64_t& gas,
                                              const LoopContext& cx) {
  if (cx.abort.load(std::memory_order_relaxed) != 0) [[unlikely]]
    return Next::kDone;
  const BlockInfo& b = cx.blocks[ip - cx.code];
  const auto height = static_cast<int64_t>(s.Len());
  if (height < b.stack_req || height + b.stack_max > params::MaxStackHeight || (cx.metering && gas < b.gas))
      [[unlikely]]
    return Next::kExact;
  if (cx.metering) gas -= b.gas;
  return Next::kDispatch;
}

// Block mode: the memory and dynamic gas of an instruction (exact mode
// charged them before dispatching).
template <OpCode kOp>
[[gnu::always_inline]] inline support::Error ChargeDynamic(Stack& s, uint64_t& gas, Frame& f, const LoopContext& cx) {
  SyncOut(f, s, gas);
  support::Error err = Charge(cx.table[kOp], cx.gas_table, f, cx.metering, false, cx.cost);
  SyncIn(f, s, gas);
  return err;
}

// Block mode: ChargeDynamic for a block's last instruction; a failed charge
// ends the frame.
template <OpCode kOp>
[[gnu::always_inline]] inline Next ChargeLast(Stack& s, uint64_t& gas, Frame& f, const LoopContext& cx) {
  if (support::Error err = ChargeDynamic<kOp>(s, gas, f, cx)) [[unlikely]] {
    f.out.err = std::move(err);
    return Next::kDone;
  }
  return Next::kDispatch;
}

// Block mode: MLOAD, MSTORE and MSTORE8 run inside blocks. An access of
// width bytes at the offset on top of the stack within memory already paid
// for costs nothing more (the constant gas went with the block). Growing
// memory is charged here; the block charged the rest of its constant gas in
// advance, so what is left is exactly what the instruction-by-instruction
// rules have left for the growth and the rest of the block together. When
// the growth cannot be paid (or its size overflows), that gas is given back,
// the memory's record of what it has been charged is put back as well
// (working out the cost updates it), and exact mode takes over at this
// instruction to end the frame the exact way.
template <OpCode kOp, uint64_t kWidth>
[[gnu::always_inline]] inline Next ChargeAccess(Stack& s, const uint8_t* ip, uint64_t& gas, Frame& f,
                                                const LoopContext& cx) {
  const Uint256& off = s.Back(0);
  const uint64_t len = f.memory.Len();
  if (off.FitsUint64() && off.Low64() <= len && kWidth <= len - off.Low64()) return Next::kDispatch;
  const uint64_t charged_before = f.memory.last_gas_cost;
  if (ChargeDynamic<kOp>(s, gas, f, cx)) [[unlikely]] {
    f.memory.last_gas_cost = charged_before;
    gas += cx.blocks[ip - cx.code].gas;
    return Next::kExact;
  }
  return Next::kDispatch;
}

// Block mode: SHA3 within memory already paid for costs only its per-word
// gas beyond the block's constant gas.
[[gnu::always_inline]] inline Next ChargeSha3(Stack& s, uint64_t& gas, Frame& f, const LoopContext& cx) {
  const Uint256& off = s.Back(0);
  const uint64_t width = s.Back(1).FitsUint64() ? s.Back(1).Low64() : UINT64_MAX;
  const uint64_t len = f.memory.Len();
  if (off.FitsUint64() && off.Low64() <= len && width <= len - off.Low64()) {
    if (cx.metering) {
      const uint64_t words = params::GasSha3Word * ((width + 31) / 32);
      if (gas < words) [[unlikely]] {
        f.out.err = ErrOutOfGas;
        return Next::kDone;
      }
      gas -= words;
    }
    return Next::kDispatch;
  }
  return ChargeLast<SHA3>(s, gas, f, cx);
}

// Block mode: SLOAD, BALANCE, EXTCODESIZE and EXTCODEHASH run inside blocks,
// which charged their warm price. A cold access pays the surcharge where it
// stands and becomes warm; when the surcharge cannot be paid, the block's
// gas from here on is given back and exact mode takes over at this
// instruction (which it finds still cold) to end the frame the exact way.
[[gnu::always_inline]] inline Next PayColdAccess(uint64_t surcharge, const uint8_t* ip, uint64_t& gas,
                                                 const LoopContext& cx) {
  if (gas < surcharge) [[unlikely]] {
    gas += cx.blocks[ip - cx.code].gas;
    return Next::kExact;
  }
  gas -= surcharge;
  return Next::kDispatch;
}
template <OpCode kOp>
[[gnu::always_inline]] inline Next ChargeAccountRead(const Stack& s, const uint8_t* ip, uint64_t& gas, Frame& f,
                                                     const LoopContext& cx) {
  if (!cx.access_lists || !cx.metering) return Next::kDispatch;
  const common::Address addr = WordToAddress(s.Back(0));
  if (f.evm.StateDB.AddressInAccessList(addr)) return Next::kDispatch;
  const Next n = PayColdAccess(kColdAccountSurcharge, ip, gas, cx);
  if (n == Next::kDispatch) f.evm.StateDB.AddAddressToAccessList(addr);
  return n;
}
// SLOAD from Berlin on, whole. A warm slot at hand is one call that saves
// no registers; the rest (a cold slot pays and is listed, a warm one the
// state must look for) goes out of line, to keep the warm path short.
[[gnu::noinline]] Next SLoadEIP2929Slow(Uint256& top, const common::Hash& key, const uint8_t* ip, uint64_t& gas,
                                        Frame& f, const LoopContext& cx) {
  bool warm;
  const common::Hash value = f.evm.StateDB.GetStateAccessed(f.contract.Address(), key, warm);
  if (!warm) {
    if (const Next n = PayColdAccess(kColdSloadSurcharge, ip, gas, cx); n != Next::kDispatch) return n;
    f.evm.StateDB.AddSlotToAccessList(f.contract.Address(), key);
  }
  top = HashToWord(value);
  return Next::kDispatch;
}
[[gnu::always_inline]] inline Next SLoadEIP2929(Stack& s, const uint8_t* ip, uint64_t& gas, Frame& f,
                                                const LoopContext& cx) {
  Uint256& top = s.Peek();
  const common::Hash key = WordToHash(top);
  if (const common::Hash* value = f.evm.StateDB.WarmState(f.contract.Address(), key)) [[likely]] {
    top = HashToWord(*value);
    return Next::kDispatch;
  }
  return SLoadEIP2929Slow(top, key, ip, gas, f, cx);
}

// Block mode: what an instruction is charged beyond its block's constant
// gas, before it runs.
template <OpCode kOp>
[[gnu::always_inline]] inline Next ChargeInBlock(Stack& s, const uint8_t* ip, uint64_t& gas, Frame& f,
                                                 const LoopContext& cx) {
  if constexpr (kOp == MLOAD || kOp == MSTORE) {
    return ChargeAccess<kOp, 32>(s, ip, gas, f, cx);
  } else if constexpr (kOp == MSTORE8) {
    return ChargeAccess<kOp, 1>(s, ip, gas, f, cx);
  } else if constexpr (kOp == SHA3) {
    return ChargeSha3(s, gas, f, cx);
  } else if constexpr (IsStateRead(kOp) && kOp != SLOAD) {
    return ChargeAccountRead<kOp>(s, ip, gas, f, cx);
  } else if constexpr (kOp == SSTORE) {
    return Next::kDispatch;  // it charges itself
  } else if constexpr (kOp == JUMPDEST) {
    return BeginBlock(s, ip, gas, cx);  // when its check fails, exact mode begins with this JUMPDEST
  } else if constexpr (kTraits[kOp].dynamic) {
    return ChargeLast<kOp>(s, gas, f, cx);
  } else {
    return Next::kDispatch;
  }
}

// One instruction: in block mode what the block left it to pay, then the
// instruction itself (called by its form, see instructions.h), then the
// way on: a halt ends the frame, and the instruction after a block's last
// one begins a block (a JUMPDEST begins its own).
template <bool kBlocks, OpCode kOp, auto kInstruction>
[[gnu::always_inline]] inline Next Step(Stack& s, const uint8_t*& ip, uint64_t& gas, Frame& f,
                                        const LoopContext& cx) {
  if constexpr (kBlocks) {
    if constexpr (kOp == SLOAD) {
      if (cx.access_lists && cx.metering) {
        const Next n = SLoadEIP2929(s, ip, gas, f, cx);
        if (n == Next::kDispatch) ++ip;
        return n;
      }
    }
    if (const Next n = ChargeInBlock<kOp>(s, ip, gas, f, cx); n != Next::kDispatch) return n;
  }

  using Form = decltype(kInstruction);
  constexpr bool kSetsIp = std::is_same_v<Form, const uint8_t* (*)(Stack&, const uint8_t*, const Frame&)>;
  if constexpr (std::is_same_v<Form, void (*)(Stack&)>) {
    kInstruction(s);
  } else if constexpr (std::is_same_v<Form, void (*)(Stack&, const Frame&)>) {
    kInstruction(s, f);
  } else if constexpr (std::is_same_v<Form, void (*)(Stack&, uint64_t)>) {
    kInstruction(s, gas);
  } else if constexpr (kSetsIp) {
    const uint8_t* const next = kInstruction(s, ip, f);
    if (next == nullptr) return Next::kDone;
    ip = next;
  } else if constexpr (std::is_same_v<Form, void (*)(Frame&)>) {
    SyncOut(f, s, gas);
    kInstruction(f);
    SyncIn(f, s, gas);
  } else if constexpr (std::is_same_v<Form, bool (*)(Frame&)>) {
    SyncOut(f, s, gas);
    const bool ok = kInstruction(f);
    SyncIn(f, s, gas);
    if (!ok) [[unlikely]]
      return Next::kDone;
  } else {
    static_assert(std::is_same_v<Form, bool (*)(Frame&, bool)>, "not an instruction form");
    SyncOut(f, s, gas);
    const bool paid = kInstruction(f, kBlocks && cx.metering);
    SyncIn(f, s, gas);
    if (!paid) [[unlikely]] {
      if (!f.out.err) f.out.err = ErrOutOfGas;
      return Next::kDone;
    }
  }

  if constexpr (kTraits[kOp].halts) return Next::kDone;
  if constexpr (!kSetsIp) ++ip;
  if constexpr (kBlocks && ClosesBlock(kOp)) {
    if (*ip != JUMPDEST) return BeginBlock(s, ip, gas, cx);
  }
  return Next::kDispatch;
}

}  // namespace

Interpreter::Interpreter(EVM& evm, const Config& cfg)
    : evm_(evm), gas_table_(params::GasTableFor(evm.rules.fork)), table_(&InstructionSet(evm.rules.fork)) {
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
  }
}

ExecResult Interpreter::Run(Contract& contract, std::span<const uint8_t> input) {
  ++evm_.depth;
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{evm_.depth};
  evm_.return_data.clear();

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
// predictor. Each instruction's label runs its Step, generated from the
// opcode list.
//
// It is built for each mode. In block mode (the normal one) the stack needs
// and the constant gas of a whole block (see analysis.h) are checked and
// charged when the block begins, and instructions dispatch straight to each
// other; the last instruction of a block, the only one that may have a
// memory or dynamic gas function besides the memory accesses MLOAD, MSTORE
// and MSTORE8 and the state reads (analysis.h), charges that itself
// (ChargeInBlock). When a block's check
// fails, the block-mode loop returns false with pc at the block, and the
// frame goes on in exact mode from there: every instruction is checked and
// charged on its own, in the documented order, so the failure is the one the
// instruction-by-instruction rules give. Tracing and a caller's table run in
// exact mode throughout. Cancel is noticed where a block begins (and before
// every instruction in exact mode).
//
// Each mode is its own function so that the block-mode loop carries no mode
// flag and dispatches through a constant table: fewer values live across
// the loop's calls, and GCC keeps the hot ones in registers.
template <Interpreter::LoopMode kMode>
bool Interpreter::Loop(Contract& contract, Memory& memory, Stack& stack, uint64_t& pc, ExecResult& out) {
  constexpr bool kExact = kMode != LoopMode::kBlocks;
  constexpr bool kTraced = kMode == LoopMode::kTraced;
  // The label of every listed opcode, in list order, spread over the 256
  // bytes once (the unlisted ones fail as undefined). In exact mode every
  // opcode goes to the checks first.
  static const void* const kListed[] = {
#define QUILLON_OPCODE_LABEL(name, ...) &&op_##name,
      QUILLON_OPCODES(QUILLON_OPCODE_LABEL)
#undef QUILLON_OPCODE_LABEL
  };
  static const std::array<const void*, 256> kLabels = SpreadLabels(kListed, &&op_UNDEFINED);
  static const std::array<const void*, 256> kExactLabels = AllTo(&&exact_dispatch);
  const void* const* const dispatch = kExact ? kExactLabels.data() : kLabels.data();

  const Operation* const table = table_->data();
  const CodeAnalysis& analysis = evm_.Analysis(contract.CodeHash, contract.Code, *table_);
  uint64_t cost = 0;
  const LoopContext cx{table,
                       gas_table_,
                       analysis.padded.data(),
                       analysis.blocks.data(),
                       evm_.AbortFlag(),
                       !evm_.vmConfig.DisableGasMetering,
                       evm_.rules.IsBerlin(),
                       cost};
  Frame frame{evm_, contract, memory, stack, cx.code, analysis, out};

  // The hot state lives in locals the compiler can keep in registers; the
  // contract's gas and the caller-visible stack are brought up to date only
  // around code that reads them (SyncOut / SyncIn).
  Stack s = stack;
  const uint8_t* ip = cx.code + pc;  // the instruction running now
  uint64_t gas = contract.Gas;
  uint8_t op = 0;  // in exact mode, the opcode at ip
  const Operation* o = nullptr;

  // Goes where a step leads.
#define QUILLON_NEXT(step)          \
  switch (step) {                   \
    case Next::kDispatch:           \
      goto* dispatch[*ip];          \
    case Next::kDone:               \
      goto done;                    \
    case Next::kExact:              \
      goto leave_blocks;            \
  }                                 \
  __builtin_unreachable();

  if constexpr (!kExact) {
    if (*ip != JUMPDEST) {
      QUILLON_NEXT(BeginBlock(s, ip, gas, cx))
    }
  }
  goto* dispatch[*ip];

exact_dispatch: {
  if (cx.abort.load(std::memory_order_relaxed) != 0) goto done;
  op = *ip;
  o = &table[op];
  // An undefined opcode fails the height check too (its pops are out of
  // reach).
  if (s.Len() < static_cast<size_t>(o->pops) || s.Len() > static_cast<size_t>(o->max_stack)) goto stack_error;
  if (o->dynamic) {
    SyncOut(frame, s, gas);
    support::Error err = Charge(*o, gas_table_, frame, cx.metering, true, cost);
    SyncIn(frame, s, gas);
    if (err) {
      out.err = std::move(err);
      goto done;
    }
  } else if (cx.metering) {
    cost = o->constant_gas;
    if (gas < cost) goto out_of_gas;
    gas -= cost;
  }
  if constexpr (kTraced) {
    if (evm_.vmConfig.Tracer != nullptr) {
      SyncOut(frame, s, gas);
      (void)evm_.vmConfig.Tracer->CaptureState(evm_, ip - cx.code, static_cast<OpCode>(op), gas, cost, memory, stack,
                                               contract, evm_.depth, support::Error());
    }
  }
  goto* kLabels[op];
}

#define QUILLON_OPCODE_STEP(name, byte, since, pops, pushes, constant_gas, dynamic_gas, memory_size, flags, \
                            instruction)                                                                   \
  op_##name:                                                                                               \
  QUILLON_NEXT((Step<!kExact, name, instruction>(s, ip, gas, frame, cx)))
  QUILLON_OPCODES(QUILLON_OPCODE_STEP)
#undef QUILLON_OPCODE_STEP
#undef QUILLON_NEXT

op_UNDEFINED:
  // Marked valid by a caller's table but not an instruction of this machine.
  op = *ip;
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
  SyncOut(frame, s, gas);
  pc = static_cast<uint64_t>(ip - cx.code);
  return false;

done:
  SyncOut(frame, s, gas);
  if (out.err) {
    if (out.err != ErrExecutionReverted) out.data.clear();
    if constexpr (kTraced) {
      if (evm_.vmConfig.Tracer != nullptr)
        (void)evm_.vmConfig.Tracer->CaptureState(evm_, ip - cx.code, static_cast<OpCode>(op), gas, cost, memory,
                                                 stack, contract, evm_.depth, out.err);
    }
  }
  return true;
}

template bool Interpreter::Loop<Interpreter::LoopMode::kBlocks>(Contract&, Memory&, Stack&, uint64_t&, ExecResult&);
template bool Interpreter::Loop<Interpreter::LoopMode::kExact>(Contract&, Memory&, Stack&, uint64_t&, ExecResult&);
template bool Interpreter::Loop<Interpreter::LoopMode::kTraced>(Contract&, Memory&, Stack&, uint64_t&, ExecResult&);

}  // namespace tarncore::core::vm
