// The instructions: what each opcode does, one function per opcode, grouped
// by family. The opcode list (opcodes.h) names each opcode's function in its
// last column; gas, stack checks and dispatch are the interpreter's.
//
// An instruction pops its operands and pushes its result. Its function has
// one of these forms, which tell the interpreter what to hand it:
//
//   void (Stack& s)                         the stack alone
//   void (Stack& s, const Frame& f)         the stack and the frame
//   void (Stack& s, uint64_t gas)           the stack and the gas left (GAS)
//   const uint8_t* (Stack& s, const uint8_t* ip, const Frame& f)
//       sets the next instruction: returns where it is, or null when the
//       frame fails (f.out.err says why)
//   void (Frame& f)                         out of line: on f.stack
//   bool (Frame& f)                         out of line; false when the frame
//                                           fails (f.out.err says why)
//   bool (Frame& f, bool charge)            out of line, charging its own
//                                           gas when charge is set (SSTORE);
//                                           false when the gas is not there
//
// The first four are inlined into the interpreter loop, which keeps the
// stack (s) and the gas left in registers. The out-of-line ones reach the
// world state, copy memory or run nested calls; for them the loop brings
// f.stack and f.contract.Gas up to date first.
//
// Operands are already checked (stack heights) and paid for (gas, memory
// size) when an instruction runs; a memory range it reads or writes is
// allocated.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "support/error.h"
#include "support/uint256.h"
#include "tarncore/core/vm/analysis.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/interpreter.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/core/vm/stack.h"

namespace tarncore::core::vm {

// The running frame as instructions see it.
struct Frame {
  EVM& evm;
  Contract& contract;
  Memory& memory;
  // Current only while an out-of-line instruction runs.
  Stack& stack;
  const uint8_t* code;  // the code followed by STOP bytes (analysis.padded)
  const CodeAnalysis& analysis;
  ExecResult& out;  // the frame's output, or the error that ended it
};

// ---- Arithmetic ---------------------------------------------------------

[[gnu::always_inline]] inline void OpAdd(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a + s.Peek(); }
[[gnu::always_inline]] inline void OpMul(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a * s.Peek(); }
[[gnu::always_inline]] inline void OpSub(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a - s.Peek(); }
// Division and modulo by zero give zero.
[[gnu::always_inline]] inline void OpDiv(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a / s.Peek(); }
[[gnu::always_inline]] inline void OpSDiv(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = support::SDiv(a, s.Peek()); }
[[gnu::always_inline]] inline void OpMod(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a % s.Peek(); }
[[gnu::always_inline]] inline void OpSMod(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = support::SMod(a, s.Peek()); }
// (a + b) mod m and (a × b) mod m without wrapping at 2^256; 0 for m = 0.
[[gnu::always_inline]] inline void OpAddMod(Stack& s) {
  const Uint256 a = s.Pop(), b = s.Pop();
  s.Peek() = support::AddMod(a, b, s.Peek());
}
[[gnu::always_inline]] inline void OpMulMod(Stack& s) {
  const Uint256 a = s.Pop(), b = s.Pop();
  s.Peek() = support::MulMod(a, b, s.Peek());
}
[[gnu::always_inline]] inline void OpExp(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = support::Exp(a, s.Peek()); }
// Extends the sign of byte k (counted from the low end) of x.
[[gnu::always_inline]] inline void OpSignExtend(Stack& s) {
  const Uint256 k = s.Pop();
  s.Peek() = support::SignExtend(k, s.Peek());
}

// ---- Comparison and bitwise ---------------------------------------------

[[gnu::always_inline]] inline void OpLt(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = Uint256(a < s.Peek()); }
[[gnu::always_inline]] inline void OpGt(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = Uint256(a > s.Peek()); }
[[gnu::always_inline]] inline void OpSlt(Stack& s) {
  const Uint256 a = s.Pop();
  s.Peek() = Uint256(support::SLess(a, s.Peek()));
}
[[gnu::always_inline]] inline void OpSgt(Stack& s) {
  const Uint256 a = s.Pop();
  s.Peek() = Uint256(support::SLess(s.Peek(), a));
}
[[gnu::always_inline]] inline void OpEq(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = Uint256(a == s.Peek()); }
[[gnu::always_inline]] inline void OpIsZero(Stack& s) { s.Peek() = Uint256(s.Peek().IsZero()); }
[[gnu::always_inline]] inline void OpAnd(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a & s.Peek(); }
[[gnu::always_inline]] inline void OpOr(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a | s.Peek(); }
[[gnu::always_inline]] inline void OpXor(Stack& s) { const Uint256 a = s.Pop(); s.Peek() = a ^ s.Peek(); }
[[gnu::always_inline]] inline void OpNot(Stack& s) { s.Peek() = ~s.Peek(); }
// Byte i of x counted from the high end; 0 for i ≥ 32.
[[gnu::always_inline]] inline void OpByte(Stack& s) { const Uint256 i = s.Pop(); s.Peek() = support::ByteAt(i, s.Peek()); }
// Shifts of the second operand by the first (EIP-145); a shift of 256 or
// more leaves 0, or all ones for SAR of a negative value.
[[gnu::always_inline]] inline unsigned ShiftCount(const Uint256& n) {
  return n.FitsUint64() && n.Low64() < 256 ? static_cast<unsigned>(n.Low64()) : 256;
}
[[gnu::always_inline]] inline void OpShl(Stack& s) {
  const unsigned n = ShiftCount(s.Pop());
  s.Peek() = s.Peek() << n;
}
[[gnu::always_inline]] inline void OpShr(Stack& s) {
  const unsigned n = ShiftCount(s.Pop());
  s.Peek() = s.Peek() >> n;
}
[[gnu::always_inline]] inline void OpSar(Stack& s) {
  const unsigned n = ShiftCount(s.Pop());
  Uint256& v = s.Peek();
  const bool negative = (v >> 255).Low64() != 0;
  if (negative) v = n >= 256 ? ~Uint256() : ~(~v >> n);
  else v = v >> n;
}

// The number of zero bits above the highest one bit; 256 for 0 (EIP-7939).
[[gnu::always_inline]] inline void OpClz(Stack& s) { s.Peek() = Uint256(256 - s.Peek().BitLen()); }

// ---- Keccak -------------------------------------------------------------

// The Keccak-256 of a memory range; recorded as a preimage when the
// configuration asks for it.
void OpSha3(Frame& f);

// ---- Environment --------------------------------------------------------

[[gnu::always_inline]] inline void OpAddress(Stack& s, const Frame& f) {
  s.Push(AddressToWord(f.contract.Address()));
}
void OpBalance(Frame& f);
[[gnu::always_inline]] inline void OpOrigin(Stack& s, const Frame& f) { s.Push(AddressToWord(f.evm.Origin)); }
[[gnu::always_inline]] inline void OpCaller(Stack& s, const Frame& f) {
  s.Push(AddressToWord(f.contract.CallerAddress));
}
[[gnu::always_inline]] inline void OpCallValue(Stack& s, const Frame& f) { s.Push(f.contract.Value()); }
// The 32 input bytes at an offset, zero past the end of the input.
[[gnu::always_inline]] inline void OpCallDataLoad(Stack& s, const Frame& f) {
  Uint256& offset = s.Peek();
  uint8_t word[32] = {};
  const auto& in = f.contract.Input;
  if (offset.FitsUint64() && offset.Low64() < in.size())
    std::memcpy(word, in.data() + offset.Low64(), std::min<uint64_t>(32, in.size() - offset.Low64()));
  offset = Uint256::FromBigEndian32(word);
}
[[gnu::always_inline]] inline void OpCallDataSize(Stack& s, const Frame& f) {
  s.Push(Uint256(f.contract.Input.size()));
}
// The copies write their range of memory, zero past the end of the source.
void OpCallDataCopy(Frame& f);
[[gnu::always_inline]] inline void OpCodeSize(Stack& s, const Frame& f) { s.Push(Uint256(f.contract.Code.size())); }
void OpCodeCopy(Frame& f);
[[gnu::always_inline]] inline void OpGasPrice(Stack& s, const Frame& f) { s.Push(f.evm.gas_price_word); }
void OpExtCodeSize(Frame& f);
void OpExtCodeCopy(Frame& f);
// The size of the last call's output, and a range of it copied to memory;
// a range past its end fails the frame (EIP-211).
[[gnu::always_inline]] inline void OpReturnDataSize(Stack& s, const Frame& f) {
  s.Push(Uint256(f.evm.return_data.size()));
}
bool OpReturnDataCopy(Frame& f);
// The Keccak-256 of an account's code; 0 for an empty or missing account.
void OpExtCodeHash(Frame& f);

// ---- Block --------------------------------------------------------------

// The hash of one of the 256 blocks before this one; zero for any other.
void OpBlockhash(Frame& f);
[[gnu::always_inline]] inline void OpCoinbase(Stack& s, const Frame& f) { s.Push(AddressToWord(f.evm.Coinbase)); }
[[gnu::always_inline]] inline void OpTimestamp(Stack& s, const Frame& f) { s.Push(f.evm.time_word); }
[[gnu::always_inline]] inline void OpNumber(Stack& s, const Frame& f) { s.Push(f.evm.number_word); }
[[gnu::always_inline]] inline void OpDifficulty(Stack& s, const Frame& f) { s.Push(f.evm.difficulty_word); }
[[gnu::always_inline]] inline void OpGasLimit(Stack& s, const Frame& f) { s.Push(f.evm.gas_limit_word); }
[[gnu::always_inline]] inline void OpChainId(Stack& s, const Frame& f) { s.Push(f.evm.chain_id_word); }
// The block's base fee (EIP-3198).
[[gnu::always_inline]] inline void OpBaseFee(Stack& s, const Frame& f) { s.Push(f.evm.base_fee_word); }
// The running account's balance.
void OpSelfBalance(Frame& f);
// The versioned hash of the transaction's blob at an index; 0 past the last
// (EIP-4844).
[[gnu::always_inline]] inline void OpBlobHash(Stack& s, const Frame& f) {
  Uint256& i = s.Peek();
  const auto& hashes = f.evm.BlobHashes;
  i = i.FitsUint64() && i.Low64() < hashes.size() ? HashToWord(hashes[i.Low64()]) : Uint256();
}
// The block's base fee per blob gas (EIP-7516).
[[gnu::always_inline]] inline void OpBlobBaseFee(Stack& s, const Frame& f) { s.Push(f.evm.blob_base_fee_word); }

// ---- Stack, memory and storage ------------------------------------------

[[gnu::always_inline]] inline void OpPop(Stack& s) { s.Drop(1); }
[[gnu::always_inline]] inline void OpMLoad(Stack& s, const Frame& f) {
  Uint256& offset = s.Peek();
  offset = Uint256::FromBigEndian32(f.memory.data() + offset.Low64());
}
[[gnu::always_inline]] inline void OpMStore(Stack& s, const Frame& f) {
  const Uint256 offset = s.Pop(), value = s.Pop();
  value.ToBigEndian(f.memory.data() + offset.Low64());
}
[[gnu::always_inline]] inline void OpMStore8(Stack& s, const Frame& f) {
  const Uint256 offset = s.Pop(), value = s.Pop();
  f.memory.data()[offset.Low64()] = static_cast<uint8_t>(value.Low64());
}
[[gnu::always_inline]] inline void OpMSize(Stack& s, const Frame& f) { s.Push(Uint256(f.memory.Len())); }
// A slot already seen is one cache lookup in the state.
[[gnu::always_inline]] inline void OpSLoad(Stack& s, const Frame& f) {
  Uint256& key = s.Peek();
  key = HashToWord(f.evm.StateDB.GetState(f.contract.Address(), WordToHash(key)));
}
// Writes the slot (clearing one earns a refund). With charge set it also
// pays for the write, priced from the slot's previous value, which the
// write returns: one access to the slot where a gas function and the write
// would take two. When that gas is not there the frame fails, and its
// revert takes the write back with everything else it did. Net metering
// (Constantinople, Istanbul on) prices and refunds from the value the
// transaction began with as well, and from Berlin on a cold slot costs the
// cold price on top; under a static call the write fails.
bool OpSStore(Frame& f, bool charge);
// Transient storage (EIP-1153): the running account's slots that last until
// the end of the transaction, undone with the frame that wrote them. A
// TSTORE fails under a static call.
[[gnu::always_inline]] inline void OpTLoad(Stack& s, const Frame& f) {
  Uint256& key = s.Peek();
  key = HashToWord(f.evm.StateDB.GetTransientState(f.contract.Address(), WordToHash(key)));
}
bool OpTStore(Frame& f);
// Copies a memory range over another, as if through a buffer: the two may
// overlap (EIP-5656).
void OpMCopy(Frame& f);

// ---- Flow ---------------------------------------------------------------

// Halts the frame with no output.
[[gnu::always_inline]] inline void OpStop(Stack&) {}
// The destination must be a JUMPDEST outside PUSH data.
[[gnu::cold]] support::Error InvalidJump(const Frame& f, const Uint256& dest);
[[gnu::always_inline]] inline bool IsJumpDest(const Frame& f, const Uint256& dest) {
  return dest.FitsUint64() && dest.Low64() < f.contract.Code.size() && f.analysis.IsJumpDest(dest.Low64());
}
[[gnu::always_inline]] inline const uint8_t* OpJump(Stack& s, const uint8_t*, const Frame& f) {
  const Uint256 dest = s.Pop();
  if (!IsJumpDest(f, dest)) [[unlikely]] {
    f.out.err = InvalidJump(f, dest);
    return nullptr;
  }
  return f.code + dest.Low64();
}
[[gnu::always_inline]] inline const uint8_t* OpJumpI(Stack& s, const uint8_t* ip, const Frame& f) {
  const Uint256 dest = s.Pop(), cond = s.Pop();
  if (cond.IsZero()) return ip + 1;
  if (!IsJumpDest(f, dest)) [[unlikely]] {
    f.out.err = InvalidJump(f, dest);
    return nullptr;
  }
  return f.code + dest.Low64();
}
[[gnu::always_inline]] inline const uint8_t* OpPc(Stack& s, const uint8_t* ip, const Frame& f) {
  s.Push(Uint256(static_cast<uint64_t>(ip - f.code)));
  return ip + 1;
}
// The gas left after paying for GAS itself.
[[gnu::always_inline]] inline void OpGas(Stack& s, uint64_t gas) { s.Push(Uint256(gas)); }
// Marks a jump destination.
[[gnu::always_inline]] inline void OpJumpDest(Stack&) {}
// Halts the frame with a memory range as its output.
[[gnu::always_inline]] inline void OpReturn(Stack& s, const Frame& f) {
  const Uint256 offset = s.Pop(), size = s.Pop();
  const auto ret = f.memory.GetPtr(offset.Low64(), size.Low64());
  f.out.data.assign(ret.begin(), ret.end());
}
// Halts the frame as failed with a memory range as its output; its state
// changes are undone but the gas it left is kept (EIP-140).
[[gnu::always_inline]] inline void OpRevert(Stack& s, const Frame& f) {
  OpReturn(s, f);
  f.out.err = ErrExecutionReverted;
}

// ---- Push, duplicate, swap ----------------------------------------------

// Pushes zero (EIP-3855).
[[gnu::always_inline]] inline void OpPush0(Stack& s) { s.Push(Uint256()); }

// Pushes the kBytes bytes after the opcode, big-endian. The code's padding
// supplies zero bytes past its end.
template <int kBytes>
[[gnu::always_inline]] inline const uint8_t* OpPush(Stack& s, const uint8_t* ip, const Frame&) {
  if constexpr (kBytes == 1) {
    s.Push(Uint256(ip[1]));
  } else if constexpr (kBytes <= 8) {
    // One limb: one unaligned load from the padded code.
    uint64_t v;
    std::memcpy(&v, ip + 1, 8);
    s.Push(Uint256(__builtin_bswap64(v) >> (64 - 8 * kBytes)));
  } else {
    uint8_t buf[32] = {};
    std::memcpy(buf + 32 - kBytes, ip + 1, kBytes);
    s.Push(Uint256::FromBigEndian32(buf));
  }
  return ip + 1 + kBytes;
}
// Copies the n-th entry (1 is the top) onto the top.
template <int kN>
[[gnu::always_inline]] inline void OpDup(Stack& s) { s.Dup(kN); }
// Exchanges the top with the entry kN below it.
template <int kN>
[[gnu::always_inline]] inline void OpSwap(Stack& s) { s.Swap(kN); }

// ---- Logs ---------------------------------------------------------------

// A log of a memory range and kTopics topics from the stack; fails under a
// static call.
template <int kTopics>
bool OpLog(Frame& f);

// ---- System -------------------------------------------------------------

// Creates a contract from a memory range of init code, with all but a 64th
// of the gas left from EIP150 on (all of it before); pushes its address, or
// zero when it failed. CREATE2 takes a salt for the address. Both fail under
// a static call.
bool OpCreate(Frame& f);
bool OpCreate2(Frame& f);
// The call family pushes 1 when the callee succeeded and 0 when it failed,
// copies its output (also a reverted one's) to the output range and keeps
// it as the return data, and takes back the gas it left. A CALL with value
// fails under a static call.
bool OpCall(Frame& f);
void OpCallCode(Frame& f);
void OpDelegateCall(Frame& f);
void OpStaticCall(Frame& f);
// Halts the frame, moving its balance to a beneficiary and marking the
// account for deletion (the first time earns a refund, until London); fails
// under a static call. From Cancun on only an account created in the same
// transaction is deleted: any other keeps everything but its balance
// (EIP-6780).
bool OpSelfdestruct(Frame& f);

}  // namespace tarncore::core::vm
