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
  // Length comes first so that an empty range needs no memory even at an offset beyond 64 bits.
  if (length.IsZero()) return {};
  if (!offset.FitsUint64() || !length.FitsUint64()) return {0, true};
  uint64_t end;
  // The end is in bytes and not rounded to words: offset 40 with length 32 gives 72.
  if (__builtin_add_overflow(offset.Low64(), length.Low64(), &end)) return {0, true};
  return {end, false};
}
// Memory has to cover both ranges of a call, and an overflow in either one must not be hidden by
// the other.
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
// MCOPY: the larger of its destination and source ranges.
MemorySize MemoryMcopy(const Stack& s) { return Larger(CalcMemSize(s.Back(0), s.Back(2)), CalcMemSize(s.Back(1), s.Back(2))); }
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
  // Low64 drops the upper limbs, so without this test a length of 2^64 would be charged as zero
  // words.
  if (!fee || !n.FitsUint64()) return std::nullopt;
  const auto words = SafeMul(ToWordSize(n.Low64()), kPerWord);
  if (!words) return std::nullopt;
  return SafeAdd(*fee, *words);
}

// EIP-2929: the cold surcharge of the account an instruction names at stack
// position 0 (from Berlin on).
uint64_t AccountAccess(EVM& evm, const Uint256& addr) {
  return evm.rules.IsBerlin() && MarkWarm(evm.StateDB, WordToAddress(addr)) ? kColdAccountSurcharge : 0;
}

// EIP-7702, from Prague on: a call to a delegated account also reads the
// delegation's target, at the warm or the whole cold price.
uint64_t DelegationAccess(EVM& evm, const Uint256& addr) {
  const auto target = evm.DelegationTarget(WordToAddress(addr));
  if (!target) return 0;
  return MarkWarm(evm.StateDB, *target) ? p::ColdAccountAccessCostEIP2929 : p::WarmStorageReadCostEIP2929;
}

G GasExtCodeCopy(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  const auto copy = GasMemoryPerWord<p::GasCopyWord, 3>(gt, evm, c, stack, mem, size);
  if (!copy) return std::nullopt;
  return SafeAdd(*copy, gt.ExtcodeCopy + AccountAccess(evm, stack.Back(0)));
}

// From Berlin on: BALANCE, EXTCODESIZE, EXTCODEHASH and SLOAD cost the warm
// price as constant gas and the cold surcharge here. In block mode the
// interpreter charges the same itself (they run inside blocks).
G GasAccountRead(const p::GasTable&, EVM& evm, Contract&, Stack& stack, Memory&, uint64_t) {
  return AccountAccess(evm, stack.Back(0));
}
G GasSLoadEIP2929(const p::GasTable&, EVM& evm, Contract& c, Stack& stack, Memory&, uint64_t) {
  return MarkWarm(evm.StateDB, c.Address(), WordToHash(stack.Back(0))) ? kColdSloadSurcharge : 0;
}

G GasExp(const p::GasTable& gt, EVM&, Contract&, Stack& stack, Memory&, uint64_t) {
  // The fee grows with the bytes of the exponent: 256 needs two, and 0 needs none. At most 32
  // bytes are counted.
  return gt.ExpByte * stack.Back(1).ByteLen();
}

G GasSStore(const p::GasTable&, EVM& evm, Contract& c, Stack& stack, Memory&, uint64_t) {
  const common::Address self = c.Address();
  const common::Hash key = WordToHash(stack.Back(0));
  const common::Hash current = evm.StateDB.GetState(self, key);
  const NetSstore net = evm.net_sstore;
  if (net == NetSstore::kNone) return SstoreGas(current.IsZero(), stack.Back(1).IsZero());
  if (HasSstoreSentry(net) && c.Gas <= p::SstoreSentryEIP2200) return std::nullopt;
  const uint64_t cold = net >= NetSstore::kEIP2929 && MarkWarm(evm.StateDB, self, key) ? p::ColdSloadCostEIP2929 : 0;
  return cold + NetSstoreCost(net, evm.StateDB.GetCommittedState(self, key), current, WordToHash(stack.Back(1))).gas;
}

template <int kTopics>
G GasLog(const p::GasTable&, EVM&, Contract&, Stack& stack, Memory& mem, uint64_t size) {
  const Uint256& n = stack.Back(1);
  const auto fee = MemoryGasCost(mem, size);
  if (!fee || !n.FitsUint64()) return std::nullopt;
  // Data is charged per byte, not per word, on top of the memory fee and the fee for each topic.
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
  // The grant depends on the gas left after the base charge, so the memory fee must already be
  // included in it.
  const auto granted = CallGas(gt, c.Gas, *base, stack.Back(0));
  if (!granted) return std::nullopt;
  // This replaces the amount the code asked for, so the function must run only once per
  // instruction; a second run would take the grant for the request.
  stack.Back(0) = Uint256(*granted);
  return SafeAdd(*base, *granted);
}

template <bool kIsCall>
G GasCallFamily(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  uint64_t gas = gt.Calls + AccountAccess(evm, stack.Back(1)) + DelegationAccess(evm, stack.Back(1));
  const bool transfers = !stack.Back(2).IsZero();
  if constexpr (kIsCall) {
    const common::Address to = WordToAddress(stack.Back(1));
    if (evm.rules.IsEIP158()) {
      if (transfers && evm.StateDB.Empty(to)) gas += p::GasNewAccount;
    } else if (!evm.StateDB.Exist(to)) {
      gas += p::GasNewAccount;
    }
  }
  if (transfers) gas += p::GasCallValue;
  return FinishCallGas(gt, c, stack, mem, size, gas);
}

// DELEGATECALL and STATICCALL: no value, no new account.
G GasDelegateCall(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  return FinishCallGas(gt, c, stack, mem, size,
                       gt.Calls + AccountAccess(evm, stack.Back(1)) + DelegationAccess(evm, stack.Back(1)));
}

G GasSelfdestruct(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory&, uint64_t) {
  uint64_t gas = 0;
  if (evm.rules.IsEIP150()) {
    gas = gt.Suicide;
    // A cold beneficiary costs the whole cold price (EIP-2929).
    if (evm.rules.IsBerlin() && MarkWarm(evm.StateDB, WordToAddress(stack.Back(0))))
      gas += p::ColdAccountAccessCostEIP2929;
    const common::Address beneficiary = WordToAddress(stack.Back(0));
    if (evm.rules.IsEIP158()) {
      if (evm.StateDB.Empty(beneficiary) && evm.StateDB.GetBalance(c.Address()).Sign() != 0)
        gas += gt.CreateBySuicide;
    } else if (!evm.StateDB.Exist(beneficiary)) {
      gas += gt.CreateBySuicide;
    }
  }
  return gas;
}

// The names the opcode list gives its gas functions.
constexpr GasFunc GasSha3 = GasMemoryPerWord<p::GasSha3Word, 1>;
constexpr GasFunc GasCopy = GasMemoryPerWord<p::GasCopyWord, 2>;
constexpr GasFunc GasLog0 = GasLog<0>, GasLog1 = GasLog<1>, GasLog2 = GasLog<2>, GasLog3 = GasLog<3>,
                  GasLog4 = GasLog<4>;
constexpr GasFunc GasCall = GasCallFamily<true>, GasCallCode = GasCallFamily<false>;
constexpr GasFunc GasStaticCall = GasDelegateCall;
// CREATE2 hashes its init code: 6 per word of the size at stack position 2.
constexpr GasFunc GasCreate2 = GasMemoryPerWord<p::GasSha3Word, 2>;

// EIP-3860 (Shanghai): init code longer than MaxInitCodeSize fails the
// creation as running out of gas does, and each word of it costs
// InitCodeWordGas (on top of CREATE2's hashing).
template <uint64_t kPerWord>
G GasCreateEIP3860(const p::GasTable& gt, EVM& evm, Contract& c, Stack& stack, Memory& mem, uint64_t size) {
  const Uint256& n = stack.Back(2);
  if (!n.FitsUint64() || n.Low64() > p::MaxInitCodeSize) return std::nullopt;
  return GasMemoryPerWord<kPerWord, 2>(gt, evm, c, stack, mem, size);
}

// ---- Tables --------------------------------------------------------------

Operation Op(uint64_t gas, int pops, int pushes, GasFunc dynamic, MemorySizeFunc memory, int flags) {
  Operation o;
  o.constant_gas = gas;
  o.dynamic_gas = dynamic;
  o.memory_size = memory;
  o.pops = static_cast<int16_t>(pops);
  // This is the greatest height at which the result still fits. With a limit of 1024, an
  // instruction that pushes one entry gets 1023, and one that pops two and pushes one gets 1025,
  // so it is never refused for height.
  o.max_stack = static_cast<int16_t>(p::MaxStackHeight + pops - pushes);
  o.valid = true;
  o.dynamic = dynamic != nullptr || memory != nullptr;
  o.halts = (flags & kHalts) != 0;
  o.jumps = (flags & kJumps) != 0;
  return o;
}

}  // namespace

JumpTable NewInstructionSet(p::Fork fork) {
  const p::GasTable& gt = p::GasTableFor(fork);
  JumpTable t{};
#define QUILLON_OPERATION(name, byte, since, pops, pushes, gas, dynamic, memory, flags, instruction) \
  if (p::Fork::since <= fork) t[byte] = Op(gas, pops, pushes, dynamic, memory, flags);
  QUILLON_OPCODES(QUILLON_OPERATION)
#undef QUILLON_OPERATION
  if (fork >= p::Fork::Berlin) {
    for (const uint8_t op : {BALANCE, EXTCODESIZE, EXTCODEHASH}) t[op].dynamic_gas = GasAccountRead;
    t[SLOAD].dynamic_gas = GasSLoadEIP2929;
    for (const uint8_t op : {BALANCE, EXTCODESIZE, EXTCODEHASH, SLOAD}) t[op].dynamic = true;
  }
  if (fork >= p::Fork::Shanghai) {
    t[CREATE].dynamic_gas = GasCreateEIP3860<p::InitCodeWordGas>;
    t[CREATE2].dynamic_gas = GasCreateEIP3860<p::InitCodeWordGas + p::GasSha3Word>;
  }
  return t;
}

const JumpTable& InstructionSet(p::Fork fork) {
  static const auto kTables = [] {
    std::array<JumpTable, p::kForkCount> t;
    for (int f = 0; f < p::kForkCount; ++f) t[f] = NewInstructionSet(static_cast<p::Fork>(f));
    return t;
  }();
  return kTables[static_cast<size_t>(fork)];
}

}  // namespace tarncore::core::vm
