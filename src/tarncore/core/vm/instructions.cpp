/*
 * Runs the instructions that touch the world state, copy memory or start nested calls, each
 * working on the frame's stack, memory and contract. Operands come off the stack in order and the
 * result is pushed, or written into the slot of the last operand. Instructions that change state
 * refuse to run under a static call, and a false return ends the frame. The create and call
 * families share templates that copy the input, run the callee through the EVM or a configured
 * nested handler, then settle the pushed result, the unused gas and the return data.
 */
#include "tarncore/core/vm/instructions.h"

#include <algorithm>
#include <cstring>

#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/gas.h"
#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {
namespace {

// Bytes [start, start + size) of data, zero-padded past its end, copied to
// memory at offset (already allocated and paid for).
void CopyPadded(Memory& mem, uint64_t offset, std::span<const uint8_t> data, const Uint256& start, uint64_t size) {
  // With size zero the offset may be any value, even far outside memory, so this leaves before a
  // pointer is formed from it.
  if (size == 0) return;
  uint8_t* dst = mem.data() + offset;
  uint64_t avail = 0;
  // A start at or past the end, or too large for 64 bits, leaves avail at 0 and the whole range is
  // zeroed. With 10 bytes of data, start 8 and size 5, avail is min(5, 2) = 2: two bytes are
  // copied and three zeros follow.
  if (start.FitsUint64() && start.Low64() < data.size()) {
    avail = std::min<uint64_t>(size, data.size() - start.Low64());
    std::memcpy(dst, data.data() + start.Low64(), avail);
  }
  std::memset(dst + avail, 0, size - avail);
}

// The memory range of a (offset, size) pair already sized by the interpreter.
std::span<const uint8_t> Range(Memory& mem, const Uint256& offset, const Uint256& size) {
  // An empty range ignores its offset, which nobody has checked against the memory's length.
  if (size.IsZero()) return {};
  return {mem.data() + offset.Low64(), size.Low64()};
}

// Fails the frame under a static call (a state change is about to happen).
bool Writable(Frame& f) {
  if (!f.evm.read_only) [[likely]]
    return true;
  // The error must be set here: for a bool (Frame&) instruction the loop only stops on false, and
  // a frame that ends without an error counts as a success.
  f.out.err = ErrWriteProtection;
  return false;
}

}  // namespace

void OpSha3(Frame& f) {
  const Uint256 offset = f.stack.Pop();
  // A reference to the stack slot that will take the digest, so size has to be read as a length
  // before the last line overwrites it.
  Uint256& size = f.stack.Peek();
  const auto data = Range(f.memory, offset, size);
  const auto digest = crypto::sha3::Keccak256(data);
  if (f.evm.vmConfig.EnablePreimageRecording) {
    common::Hash h(digest);
    f.evm.StateDB.AddPreimage(h, data);
  }
  size = Uint256::FromBigEndian32(digest.data());
}

void OpBalance(Frame& f) {
  Uint256& a = f.stack.Peek();
  a = BigToWord(f.evm.StateDB.GetBalance(WordToAddress(a)));
}

void OpCallDataCopy(Frame& f) {
  // Declarators run left to right, so these pops follow the stack order. Written as arguments of
  // one call, their order would be unspecified.
  const Uint256 mem_offset = f.stack.Pop(), data_offset = f.stack.Pop(), size = f.stack.Pop();
  CopyPadded(f.memory, mem_offset.Low64(), f.contract.Input, data_offset, size.Low64());
}

void OpCodeCopy(Frame& f) {
  const Uint256 mem_offset = f.stack.Pop(), code_offset = f.stack.Pop(), size = f.stack.Pop();
  CopyPadded(f.memory, mem_offset.Low64(), f.contract.Code, code_offset, size.Low64());
}

void OpExtCodeSize(Frame& f) {
  Uint256& a = f.stack.Peek();
  a = Uint256(f.evm.StateDB.GetCodeSize(WordToAddress(a)));
}

void OpExtCodeCopy(Frame& f) {
  const Uint256 addr = f.stack.Pop(), mem_offset = f.stack.Pop(), code_offset = f.stack.Pop(),
                size = f.stack.Pop();
  // Held in a local so that the span handed to CopyPadded stays valid during the copy.
  const std::vector<uint8_t> code = f.evm.StateDB.GetCode(WordToAddress(addr));
  CopyPadded(f.memory, mem_offset.Low64(), code, code_offset, size.Low64());
}

bool OpReturnDataCopy(Frame& f) {
  const Uint256 mem_offset = f.stack.Pop(), data_offset = f.stack.Pop(), size = f.stack.Pop();
  const uint64_t have = f.evm.return_data.size();
  // The offset is compared first so that the subtraction cannot wrap. With 32 bytes of return
  // data, offset 32 and size 0 pass, offset 33 fails even with size 0, and offset 16 with size 17
  // fails because only 16 bytes are left.
  if (!data_offset.FitsUint64() || data_offset.Low64() > have || size.Low64() > have - data_offset.Low64()) {
    f.out.err = ErrReturnDataOutOfBounds;
    return false;
  }
  CopyPadded(f.memory, mem_offset.Low64(), f.evm.return_data, data_offset, size.Low64());
  return true;
}

void OpExtCodeHash(Frame& f) {
  Uint256& a = f.stack.Peek();
  const common::Address addr = WordToAddress(a);
  a = f.evm.StateDB.Empty(addr) ? Uint256() : HashToWord(f.evm.StateDB.GetCodeHash(addr));
}

void OpSelfBalance(Frame& f) { f.stack.Push(BigToWord(f.evm.StateDB.GetBalance(f.contract.Address()))); }

void OpBlockhash(Frame& f) {
  Uint256& num = f.stack.Peek();
  const Uint256& current = f.evm.number_word;
  // For block 1000 the bound is 743, so 744 to 999 are in the window, 256 blocks in all. Below
  // block 257 the subtraction would wrap to a huge number, so there any earlier block is accepted
  // without it.
  const bool in_window = num < current && (current < Uint256(257) || num > current - Uint256(257));
  num = in_window ? HashToWord(f.evm.GetHash(num.Low64())) : Uint256();
}

bool OpSStore(Frame& f, bool charge) {
  const NetSstore net = f.evm.net_sstore;
  // The short path for rules without net metering. A static call skips it too and is then refused
  // by Writable below.
  if (net == NetSstore::kNone && !f.evm.read_only) [[likely]] {
    const Uint256 key = f.stack.Pop(), value = f.stack.Pop();
    // The write comes before its payment because it returns the previous value, from which the
    // price is worked out.
    const common::Hash prev = f.evm.StateDB.SetState(f.contract.Address(), WordToHash(key), WordToHash(value));
    if (!prev.IsZero() && value.IsZero())
      f.evm.StateDB.AddRefund(support::BigInt::FromUint64(params::RefundSstoreClear));
    // Without charge, exact mode has already taken the gas. A false from UseGas sets no error
    // here; the interpreter's Step turns it into out of gas.
    return !charge || f.contract.UseGas(SstoreGas(prev.IsZero(), value.IsZero()));
  }
  if (!Writable(f)) return false;
  // Tested before anything is popped or written; gas exactly equal to the sentry fails as well. No
  // error is set, so Step reports out of gas.
  if (charge && HasSstoreSentry(net) && f.contract.Gas <= params::SstoreSentryEIP2200) return false;
  const Uint256 key = f.stack.Pop(), value = f.stack.Pop();
  const common::Hash new_value = WordToHash(value);
  // In exact mode the gas function has listed the slot already.
  const StateDB::SlotWrite w = f.evm.StateDB.StoreState(f.contract.Address(), WordToHash(key), new_value,
                                                        charge && net >= NetSstore::kEIP2929);
  const SstoreCost c = NetSstoreCost(net, w.original, w.prev, new_value);
  // The refund is signed: a negative one takes back refund granted earlier, and is negated before
  // the cast to unsigned. Both cases come before the charge test, since refunds are due in exact
  // mode too.
  if (c.refund > 0) f.evm.StateDB.AddRefund(support::BigInt::FromUint64(static_cast<uint64_t>(c.refund)));
  if (c.refund < 0) f.evm.StateDB.SubRefund(support::BigInt::FromUint64(static_cast<uint64_t>(-c.refund)));
  if (!charge) return true;
  return f.contract.UseGas(c.gas + (w.cold ? params::ColdSloadCostEIP2929 : 0));
}

bool OpTStore(Frame& f) {
  if (!Writable(f)) return false;
  const Uint256 key = f.stack.Pop(), value = f.stack.Pop();
  f.evm.StateDB.SetTransientState(f.contract.Address(), WordToHash(key), WordToHash(value));
  return true;
}

void OpMCopy(Frame& f) {
  const Uint256 dst = f.stack.Pop(), src = f.stack.Pop(), size = f.stack.Pop();
  // An empty copy may carry offsets outside memory, so no pointer is formed from them.
  if (size.IsZero()) return;
  std::memmove(f.memory.data() + dst.Low64(), f.memory.data() + src.Low64(), size.Low64());
}

support::Error InvalidJump(const Frame& f, const Uint256& dest) {
  // The bound is the real code length, not the padded one: a destination past the end, or beyond
  // 64 bits, is reported with byte 0.
  const uint8_t at = dest.FitsUint64() && dest.Low64() < f.contract.Code.size() ? f.code[dest.Low64()] : 0;
  return ErrInvalidJump(at, dest.Dec());
}

template <int kTopics>
bool OpLog(Frame& f) {
  if (!Writable(f)) return false;
  const Uint256 offset = f.stack.Pop(), size = f.stack.Pop();
  auto log = std::make_shared<types::Log>();
  log->Address = f.contract.Address();
  log->Topics.reserve(kTopics);
  // The topics lie under offset and size, the first one on top, so popping them in a loop keeps
  // their order.
  for (int i = 0; i < kTopics; ++i) log->Topics.push_back(WordToHash(f.stack.Pop()));
  const auto data = Range(f.memory, offset, size);
  // The range is only a view of memory that later instructions may overwrite, so the log takes its
  // own copy.
  log->Data.assign(data.begin(), data.end());
  log->BlockNumber = f.evm.number_word.Low64();
  f.evm.StateDB.AddLog(std::move(log));
  return true;
}
// The template's body is visible only in this file, so each topic count used elsewhere has to be
// instantiated here.
template bool OpLog<0>(Frame&);
template bool OpLog<1>(Frame&);
template bool OpLog<2>(Frame&);
template bool OpLog<3>(Frame&);
template bool OpLog<4>(Frame&);

namespace {

// CREATE and CREATE2 after their operands: the init code run with the gas
// it is given, the address or zero pushed, the gas it left taken back, and
// a reverted creation's output kept as the return data.
template <bool kSalted>
bool CreateFamily(Frame& f) {
  if (!Writable(f)) return false;
  const Uint256 value = f.stack.Pop(), offset = f.stack.Pop(), size = f.stack.Pop();
  Uint256 salt;
  if constexpr (kSalted) salt = f.stack.Pop();
  const auto init = Range(f.memory, offset, size);
  const std::vector<uint8_t> input(init.begin(), init.end());
  uint64_t gas = f.contract.Gas;
  // With 6400 gas left, 100 stays with the creator and 6300 goes to the init code.
  if (f.evm.rules.IsEIP150()) gas -= gas / 64;
  // The result can be ignored, since gas is never more than the contract has.
  f.contract.UseGas(gas);

  CreateResult r;
  if (f.evm.vmConfig.Nested != nullptr) r = f.evm.vmConfig.Nested->Create(f.evm, f.contract, input, gas, value);
  else if constexpr (kSalted) r = f.evm.Create2(f.contract, input, gas, value, salt);
  else r = f.evm.Create(f.contract, input, gas, value);
  // Before Homestead, running out of gas while storing the code does not count as failure, so the
  // address is pushed all the same.
  const bool failed = r.err && (f.evm.rules.IsHomestead() || r.err != ErrCodeStoreOutOfGas);
  f.stack.Push(failed ? Uint256() : AddressToWord(r.address));
  f.contract.Gas += r.gas_left;
  // Settled after the nested run, which uses the same return data buffer: Interpreter::Run clears
  // it on entry. A successful creation leaves it empty, as does a failure other than a revert.
  if (r.err == ErrExecutionReverted) f.evm.return_data = std::move(r.ret);
  else f.evm.return_data.clear();
  return true;
}

// The shared tail of the call family: the callee's output copied into the
// output range (a reverted one's too), 1 or 0 pushed, the unused gas
// returned, the output kept as the return data.
void FinishCall(Frame& f, CallResult& r, const Uint256& ret_offset, const Uint256& ret_size) {
  f.stack.Push(r.err ? Uint256() : Uint256(1));
  // After any error but a revert the output range keeps its old bytes, as it does when the callee
  // returned nothing.
  if ((!r.err || r.err == ErrExecutionReverted) && !ret_size.IsZero() && !r.ret.empty())
    f.memory.Set(ret_offset.Low64(), ret_size.Low64(), r.ret);
  f.contract.Gas += r.gas_left;
  // Copied into the buffer's own capacity: the output is small, and is freed
  // here as before.
  f.evm.return_data.assign(r.ret.begin(), r.ret.end());
}

template <NestedCallHandler::Kind kKind>
bool CallOrCallCode(Frame& f) {
  const uint64_t granted = f.stack.Pop().Low64();
  const common::Address to = WordToAddress(f.stack.Pop());
  const Uint256 value = f.stack.Pop();
  // Only CALL can fail here, which is why OpCallCode may drop the result of this template.
  if (kKind == NestedCallHandler::Kind::kCall && !value.IsZero() && !Writable(f)) return false;
  const Uint256 in_offset = f.stack.Pop(), in_size = f.stack.Pop();
  const Uint256 ret_offset = f.stack.Pop(), ret_size = f.stack.Pop();
  const auto in = Range(f.memory, in_offset, in_size);
  const std::vector<uint8_t> input(in.begin(), in.end());
  uint64_t gas = granted;
  // The stipend is added to what the callee receives and is not taken from this frame here, though
  // any of it left unused comes back in FinishCall.
  if (!value.IsZero()) gas += params::GasCallStipend;

  CallResult r;
  if (f.evm.vmConfig.Nested != nullptr) {
    r = f.evm.vmConfig.Nested->Call(f.evm, kKind, f.contract, to, input, gas, value);
  } else if constexpr (kKind == NestedCallHandler::Kind::kCall) {
    r = f.evm.Call(f.contract, to, input, gas, value);
  } else {
    r = f.evm.CallCode(f.contract, to, input, gas, value);
  }
  FinishCall(f, r, ret_offset, ret_size);
  return true;
}

// DELEGATECALL and STATICCALL: no value operand.
template <NestedCallHandler::Kind kKind>
void CallWithoutValue(Frame& f) {
  const uint64_t gas = f.stack.Pop().Low64();
  const common::Address to = WordToAddress(f.stack.Pop());
  const Uint256 in_offset = f.stack.Pop(), in_size = f.stack.Pop();
  const Uint256 ret_offset = f.stack.Pop(), ret_size = f.stack.Pop();
  const auto in = Range(f.memory, in_offset, in_size);
  const std::vector<uint8_t> input(in.begin(), in.end());
  CallResult r;
  if (f.evm.vmConfig.Nested != nullptr) {
    // The handler is told the value in force: a delegate call keeps the running frame's own, a
    // static call has zero. The direct EVM calls below take no value.
    const Uint256 value = kKind == NestedCallHandler::Kind::kDelegateCall ? f.contract.Value() : Uint256();
    r = f.evm.vmConfig.Nested->Call(f.evm, kKind, f.contract, to, input, gas, value);
  } else if constexpr (kKind == NestedCallHandler::Kind::kDelegateCall) {
    r = f.evm.DelegateCall(f.contract, to, input, gas);
  } else {
    r = f.evm.StaticCall(f.contract, to, input, gas);
  }
  FinishCall(f, r, ret_offset, ret_size);
}

}  // namespace

bool OpCreate(Frame& f) { return CreateFamily<false>(f); }
bool OpCreate2(Frame& f) { return CreateFamily<true>(f); }
bool OpCall(Frame& f) { return CallOrCallCode<NestedCallHandler::Kind::kCall>(f); }
void OpCallCode(Frame& f) { CallOrCallCode<NestedCallHandler::Kind::kCallCode>(f); }
void OpDelegateCall(Frame& f) { CallWithoutValue<NestedCallHandler::Kind::kDelegateCall>(f); }
void OpStaticCall(Frame& f) { CallWithoutValue<NestedCallHandler::Kind::kStaticCall>(f); }

bool OpSelfdestruct(Frame& f) {
  if (!Writable(f)) return false;
  const common::Address beneficiary = WordToAddress(f.stack.Pop());
  const common::Address self = f.contract.Address();
  // The first self-destruct of an account earns a refund, until London
  // (EIP-3529).
  if (!f.evm.rules.IsLondon() && !f.evm.StateDB.HasSuicided(self))
    f.evm.StateDB.AddRefund(support::BigInt::FromUint64(params::RefundSelfdestruct));
  // Read once before either account changes, so the same amount is taken and credited even when
  // the beneficiary is the account itself.
  const support::BigInt balance = f.evm.StateDB.GetBalance(self);
  if (f.evm.rules.IsCancun() && !f.evm.StateDB.CreatedInTransaction(self)) {
    // Only the balance moves; to itself it stays.
    f.evm.StateDB.SubBalance(self, balance);
    f.evm.StateDB.AddBalance(beneficiary, balance);
    return true;
  }
  // Reached by every account before Cancun, and from then on only by one created in the same
  // transaction.
  f.evm.StateDB.AddBalance(beneficiary, balance);
  f.evm.StateDB.Suicide(self);
  return true;
}

}  // namespace tarncore::core::vm
