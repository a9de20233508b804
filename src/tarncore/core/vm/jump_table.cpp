#include "tarncore/core/vm/jump_table.h"

#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/gas.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {
namespace {

namespace p = params;
using G = std::optional<uint64_t>;

// ---- Memory sizes --------------------------------------------------------

// offset + length, or 0 when length is 0.
MemorySize CalcMemSize(const Uint256& offset, const Uint256& length) {
  if (length.IsZero()) return {};
  if (!offset.FitsUint64() || !length.FitsUint64()) return {0, true};
  uint64_t end;
  if (__builtin_add_overflow(offset.Low64(), length.Low64(), &end)) return {0, true};
  return {end, false};
}
MemorySize Larger(MemorySize a, MemorySize b) {
  if (a.overflow || b.overflow) return {0, true};
  return a.size >= b.size ? a : b;
}

MemorySize MemoryAB(const Stack& s) { return CalcMemSize(s.Back(0), s.Back(1)); }
MemorySize MemoryAC(const Stack& s) { return CalcMemSize(s.Back(0), s.Back(2)); }
MemorySize MemoryBD(const Stack& s) { return CalcMemSize(s.Back(1), s.Back(3)); }
MemorySize MemoryBC(const Stack& s) { return CalcMemSize(s.Back(1), s.Back(2)); }
MemorySize MemoryWord(const Stack& s) { return CalcMemSize(s.Back(0), Uint256(32)); }
MemorySize MemoryByte(const Stack& s) { return CalcMemSize(s.Back(0), Uint256(1)); }
MemorySize MemoryCall(const Stack& s) {
  return Larger(CalcMemSize(s.Back(5), s.Back(6)), CalcMemSize(s.Back(3), s.Back(4)));
}
MemorySize MemoryDelegateCall(const Stack& s) {
  return Larger(CalcMemSize(s.Back(4), s.Back(5)), CalcMemSize(s.Back(2), s.Back(3)));
}

// ---- Gas -----------------------------------------------------------------

G GasMemory(const p::GasTable&, EVM&, Contract&, Stack&, Memory& mem, uint64_t size) {
  return MemoryGasCost(mem, size);
}

// mem + per_word × words of the size at stack position n.
template <uint64_t kPerWord, int kSizeAt>
G GasMemoryPerWord(const p::GasTable&, EVM&, Contract&, Stack& stack, Memory& mem, uint64_t size) {
  const auto fee = MemoryGasCost(mem, size);
  const Uint256& n = stack.Back(kSizeAt);
  if (!fee || !n.FitsUint64()) return std::nullopt;
  const auto words = SafeMul(ToWordSize(n.Low64()), kPerWord);
  if (!words) return std::nullopt;
  return SafeAdd(*fee, *words);
}

G GasExtCodeCopy(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  const auto copy = GasMemoryPerWord<p::GasCopyWord, 3>(gt, evm, c, stack, mem, size);
  if (!copy) return std::nullopt;
  return SafeAdd(*copy, gt.ExtcodeCopy);
}

G GasExp(const p::GasTable& gt, EVM&, Contract&, Stack& stack, Memory&, uint64_t) {
  return gt.ExpByte * stack.Back(1).ByteLen();
}

G GasSStore(const p::GasTable&, EVM& evm, Contract& c, Stack& stack, Memory&, uint64_t) {
  const common::Hash current = evm.StateDB.GetState(c.Address(), WordToHash(stack.Back(0)));
  return SstoreGas(current.IsZero(), stack.Back(1).IsZero());
}

template <int kTopics>
G GasLog(const p::GasTable&, EVM&, Contract&, Stack& stack, Memory& mem, uint64_t size) {
  const Uint256& n = stack.Back(1);
  const auto fee = MemoryGasCost(mem, size);
  if (!fee || !n.FitsUint64()) return std::nullopt;
  const auto data = SafeMul(n.Low64(), p::GasLogDataByte);
  if (!data) return std::nullopt;
  const auto g = SafeAdd(*fee, p::GasLog + kTopics * p::GasLogTopic);
  if (!g) return std::nullopt;
  return SafeAdd(*g, *data);
}

// The call family's charges end with the granted gas, written back to the
// stack for the instruction to hand on.
G FinishCallGas(const p::GasTable& gt, Contract& c, Stack& stack, Memory& mem, uint64_t size, uint64_t gas) {
  const auto fee = MemoryGasCost(mem, size);
  if (!fee) return std::nullopt;
  const auto base = SafeAdd(gas, *fee);
  if (!base) return std::nullopt;
  const auto granted = CallGas(gt, c.Gas, *base, stack.Back(0));
  if (!granted) return std::nullopt;
  stack.Back(0) = Uint256(*granted);
  return SafeAdd(*base, *granted);
}

template <bool kIsCall>
G GasCall(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  uint64_t gas = gt.Calls;
  const bool transfers = !stack.Back(2).IsZero();
  if constexpr (kIsCall) {
    const common::Address to = WordToAddress(stack.Back(1));
    if (evm.eip158) {
      if (transfers && evm.StateDB.Empty(to)) gas += p::GasNewAccount;
    } else if (!evm.StateDB.Exist(to)) {
      gas += p::GasNewAccount;
    }
  }
  if (transfers) gas += p::GasCallValue;
  return FinishCallGas(gt, c, stack, mem, size, gas);
}

G GasDelegateCall(const p::GasTable& gt, EVM&, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  return FinishCallGas(gt, c, stack, mem, size, gt.Calls);
}

G GasSelfdestruct(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory&, uint64_t) {
  uint64_t gas = 0;
  if (evm.eip150) {
    gas = gt.Suicide;
    const common::Address beneficiary = WordToAddress(stack.Back(0));
    if (evm.eip158) {
      if (evm.StateDB.Empty(beneficiary) && evm.StateDB.GetBalance(c.Address()).Sign() != 0)
        gas += gt.CreateBySuicide;
    } else if (!evm.StateDB.Exist(beneficiary)) {
      gas += gt.CreateBySuicide;
    }
  }
  return gas;
}

// ---- Tables --------------------------------------------------------------

Operation Op(uint64_t gas, int pops, int pushes, GasFunc dynamic = nullptr, MemorySizeFunc memory = nullptr) {
  Operation o;
  o.constant_gas = gas;
  o.dynamic_gas = dynamic;
  o.memory_size = memory;
  o.pops = static_cast<int16_t>(pops);
  o.max_stack = static_cast<int16_t>(p::MaxStackHeight + pops - pushes);
  o.valid = true;
  o.dynamic = dynamic != nullptr || memory != nullptr;
  return o;
}

}  // namespace

JumpTable NewInstructionSet(bool homestead, const p::GasTable& gt) {
  JumpTable t{};
  t[STOP] = Op(p::GasZero, 0, 0);
  t[STOP].halts = true;
  for (OpCode op : {ADD, SUB}) t[op] = Op(p::GasVeryLow, 2, 1);
  for (OpCode op : {MUL, DIV, SDIV, MOD, SMOD, SIGNEXTEND}) t[op] = Op(p::GasLow, 2, 1);
  for (OpCode op : {ADDMOD, MULMOD}) t[op] = Op(p::GasMid, 3, 1);
  t[EXP] = Op(p::GasHigh, 2, 1, GasExp);
  for (OpCode op : {LT, GT, SLT, SGT, EQ, AND, OR, XOR, BYTE}) t[op] = Op(p::GasVeryLow, 2, 1);
  for (OpCode op : {ISZERO, NOT}) t[op] = Op(p::GasVeryLow, 1, 1);
  t[SHA3] = Op(p::GasSha3, 2, 1, GasMemoryPerWord<p::GasSha3Word, 1>, MemoryAB);

  for (OpCode op : {ADDRESS, ORIGIN, CALLER, CALLVALUE, CALLDATASIZE, CODESIZE, GASPRICE})
    t[op] = Op(p::GasBase, 0, 1);
  t[BALANCE] = Op(gt.Balance, 1, 1);
  t[CALLDATALOAD] = Op(p::GasVeryLow, 1, 1);
  for (OpCode op : {CALLDATACOPY, CODECOPY})
    t[op] = Op(p::GasVeryLow, 3, 0, GasMemoryPerWord<p::GasCopyWord, 2>, MemoryAC);
  t[EXTCODESIZE] = Op(gt.ExtcodeSize, 1, 1);
  t[EXTCODECOPY] = Op(0, 4, 0, GasExtCodeCopy, MemoryBD);

  t[BLOCKHASH] = Op(p::GasBlockhash, 1, 1);
  for (OpCode op : {COINBASE, TIMESTAMP, NUMBER, DIFFICULTY, GASLIMIT}) t[op] = Op(p::GasBase, 0, 1);

  t[POP] = Op(p::GasBase, 1, 0);
  t[MLOAD] = Op(p::GasVeryLow, 1, 1, GasMemory, MemoryWord);
  t[MSTORE] = Op(p::GasVeryLow, 2, 0, GasMemory, MemoryWord);
  t[MSTORE8] = Op(p::GasVeryLow, 2, 0, GasMemory, MemoryByte);
  t[SLOAD] = Op(gt.SLoad, 1, 1);
  t[SSTORE] = Op(0, 2, 0, GasSStore);
  t[JUMP] = Op(p::GasMid, 1, 0);
  t[JUMP].jumps = true;
  t[JUMPI] = Op(p::GasHigh, 2, 0);
  t[JUMPI].jumps = true;
  for (OpCode op : {PC, MSIZE, GAS}) t[op] = Op(p::GasBase, 0, 1);
  t[JUMPDEST] = Op(p::GasJumpdest, 0, 0);

  for (int i = 0; i < 32; ++i) t[PUSH1 + i] = Op(p::GasVeryLow, 0, 1);
  for (int n = 1; n <= 16; ++n) t[DUP1 + n - 1] = Op(p::GasVeryLow, n, n + 1);
  for (int n = 1; n <= 16; ++n) t[SWAP1 + n - 1] = Op(p::GasVeryLow, n + 1, n + 1);
  t[LOG0] = Op(0, 2, 0, GasLog<0>, MemoryAB);
  t[LOG1] = Op(0, 3, 0, GasLog<1>, MemoryAB);
  t[LOG2] = Op(0, 4, 0, GasLog<2>, MemoryAB);
  t[LOG3] = Op(0, 5, 0, GasLog<3>, MemoryAB);
  t[LOG4] = Op(0, 6, 0, GasLog<4>, MemoryAB);

  t[CREATE] = Op(p::GasCreateContract, 3, 1, GasMemory, MemoryBC);
  t[CALL] = Op(0, 7, 1, GasCall<true>, MemoryCall);
  t[CALLCODE] = Op(0, 7, 1, GasCall<false>, MemoryCall);
  t[RETURN] = Op(0, 2, 0, GasMemory, MemoryAB);
  t[RETURN].halts = true;
  t[SELFDESTRUCT] = Op(0, 1, 0, GasSelfdestruct);
  t[SELFDESTRUCT].halts = true;
  if (homestead) t[DELEGATECALL] = Op(0, 6, 1, GasDelegateCall, MemoryDelegateCall);
  return t;
}

const JumpTable* InstructionSet(bool homestead, const p::GasTable& gt) {
  static const p::GasTable* const kKnown[] = {&p::GasTableHomestead, &p::GasTableHomesteadGasRepriceFork,
                                               &p::GasTableEIP158};
  static const auto kTables = [] {
    std::array<std::array<JumpTable, 3>, 2> t;
    for (int h = 0; h < 2; ++h)
      for (int g = 0; g < 3; ++g) t[h][g] = NewInstructionSet(h == 1, *kKnown[g]);
    return t;
  }();
  for (int g = 0; g < 3; ++g)
    if (gt == *kKnown[g]) return &kTables[homestead ? 1 : 0][g];
  return nullptr;
}

}  // namespace tarncore::core::vm
