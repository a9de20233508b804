// The interpreter loop: instruction semantics at their edges, jumps, stack
// and memory limits, cancellation and the step logger.
#include "tarncore/core/vm/interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <random>
#include <thread>

#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/gas.h"
#include "tarncore/core/vm/testutil_evm.h"

namespace tarncore::core::vm {
namespace {

using namespace testutil;

// Read as signed words these are -1 and -2^255. The four-limb constructor takes the lowest limb
// first, so Uint256(0, 1, 0, 0) in the cases below is 2^64.
const Uint256 kMax = Uint256::Max();
const Uint256 kMinSigned = Uint256(0, 0, 0, 0x8000000000000000ull);

// s is hex text, so Repeat("5b", 32) makes 32 bytes of code out of 64 characters.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Operand order and edge values of the stack-only instructions: the code
// pushes the operands in reverse (the first operand ends on top).
TEST(Interpreter, ArithmeticOperandOrderAndEdges) {
  // Several operands are chosen so that a shortcut gives a different answer. kMax is 5 modulo 10,
  // so ADDMOD must give (5 + 5) % 10 = 0, while a sum cut to 256 bits would give 4. kMax is 3
  // modulo 12, so MULMOD must give 9, while a product cut to 256 bits would give 1. An index of
  // 2^64 has a low limb of 0, so code looking only at that limb would sign-extend 0x80 instead of
  // leaving it.
  struct Case {
    const char* name;
    std::string code;
    Uint256 want;
  } cases[] = {
      {"10 - 3", Push(3) + Push(10) + Op(SUB), Uint256(7)},
      {"3 - 10 wraps", Push(10) + Push(3) + Op(SUB), -Uint256(7)},
      {"10 / 3", Push(3) + Push(10) + Op(DIV), Uint256(3)},
      {"10 / 0", Push(0) + Push(10) + Op(DIV), Uint256()},
      {"-10 sdiv 3", Push(3) + Push(-Uint256(10)) + Op(SDIV), -Uint256(3)},
      {"min sdiv -1", Push(kMax) + Push(kMinSigned) + Op(SDIV), kMinSigned},
      {"10 % 3", Push(3) + Push(10) + Op(MOD), Uint256(1)},
      {"-10 smod 3", Push(3) + Push(-Uint256(10)) + Op(SMOD), -Uint256(1)},
      {"10 smod -3", Push(-Uint256(3)) + Push(10) + Op(SMOD), Uint256(1)},
      {"addmod keeps the carry", Push(10) + Push(kMax) + Push(kMax) + Op(ADDMOD), Uint256(0)},
      {"addmod by 0", Push(0) + Push(1) + Push(2) + Op(ADDMOD), Uint256()},
      {"mulmod of a 512-bit product", Push(12) + Push(kMax) + Push(kMax) + Op(MULMOD), Uint256(9)},
      {"2 ** 10", Push(10) + Push(2) + Op(EXP), Uint256(1024)},
      {"2 ** 256 wraps", Push(256) + Push(2) + Op(EXP), Uint256()},
      {"1 < 2", Push(2) + Push(1) + Op(LT), Uint256(1)},
      {"1 > 2", Push(2) + Push(1) + Op(GT), Uint256(0)},
      {"-1 slt 1", Push(1) + Push(kMax) + Op(SLT), Uint256(1)},
      {"-1 sgt 1", Push(1) + Push(kMax) + Op(SGT), Uint256(0)},
      {"signextend byte 0 of 0xff", Push(0xff) + Push(0) + Op(SIGNEXTEND), kMax},
      {"signextend byte 0 of 0x7f", Push(0x17f) + Push(0) + Op(SIGNEXTEND), Uint256(0x7f)},
      {"signextend index 31 leaves it", Push(0xff) + Push(31) + Op(SIGNEXTEND), Uint256(0xff)},
      {"signextend index 2^64 leaves it", Push(0x80) + Push(Uint256(0, 1, 0, 0)) + Op(SIGNEXTEND), Uint256(0x80)},
      {"byte 31 is the lowest", Push(0x1234) + Push(31) + Op(BYTE), Uint256(0x34)},
      {"byte 0 is the highest", Push(kMinSigned) + Push(0) + Op(BYTE), Uint256(0x80)},
      {"byte 32 is zero", Push(kMax) + Push(32) + Op(BYTE), Uint256()},
      {"byte 2^64 + 31 is zero", Push(kMax) + Push(Uint256(31, 1, 0, 0)) + Op(BYTE), Uint256()},
      {"calldataload past the end pads", Push(30) + Op(CALLDATALOAD), Uint256(0xabcd) << 240},
      {"calldataload at 2^64", Push(Uint256(0, 1, 0, 0)) + Op(CALLDATALOAD), Uint256()},
  };
  // With the marked bytes last, a load at 30 finds them at the top of the word and zeros after
  // them. A load at 2^64 must give zero; an offset cut to 64 bits would read from 0 and give
  // 0xabcd.
  std::vector<uint8_t> input(32, 0);  // call data: 30 zero bytes, then ab cd
  input[30] = 0xab;
  input[31] = 0xcd;
  for (const auto& c : cases) {
    // Each case gets its own machine, so neither state nor gas carries over from the case before.
    Machine m(Fork::kEIP158);
    const CallResult r = m.Run(c.code + ReturnTop(), 1'000'000, input);
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(Word(r.ret), c.want) << c.name << ": got " << Word(r.ret).Hex();
  }
}

// The call goes straight to kOther without installing code there, so there is nothing to charge
// for.
TEST(Interpreter, EmptyCodeReturnsAtOnceWithAllGas) {
  Machine m(Fork::kHomestead);
  const CallResult r = m.Call(kOther, 5000);
  EXPECT_FALSE(r.err);
  EXPECT_TRUE(r.ret.empty());
  EXPECT_EQ(r.gas_left, 5000u);
}

// PUSHn at the very end of the code reads the missing bytes as zeros at the
// low end.
TEST(Interpreter, TruncatedPushPadsOnTheRight) {
  // A PUSH32 with only two bytes left takes 01 02 as its highest bytes and 30 zero bytes below
  // them, hence the shift by 240. A PUSH2 with one byte left gives 0x0100, not 0x01.
  struct Case {
    const char* code;
    Uint256 want;
  } cases[] = {
      {"7f0102", Uint256(0x0102) << 240},
      {"7f", Uint256()},
      {"6101", Uint256(0x0100)},
      {"60", Uint256()},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    // The programs return nothing, so the pushed word can only be seen in the trace.
    StructLogger& log = m.Trace();
    const CallResult r = m.Run(c.code);
    ASSERT_FALSE(r.err) << c.code;
    // The implicit STOP past the end sees the pushed word.
    const auto& last = log.StructLogs().back();
    EXPECT_EQ(last.Op, STOP) << c.code;
    ASSERT_EQ(last.Stack.size(), 1u) << c.code;
    EXPECT_EQ(last.Stack[0], c.want) << c.code << ": " << last.Stack[0].Hex();
  }
}

TEST(Interpreter, JumpDestinations) {
  // Targets are byte offsets. A small Push takes two bytes, which puts JUMP at 2 and the next
  // instruction at 3. After a PUSH32 at 3 the data fills 4 to 35, so the first possible JUMPDEST
  // is at 36. The error names the byte found at the target, even when it is push data, and STOP
  // when the target lies past the end.
  struct Case {
    const char* name;
    std::string code;
    std::string err;  // empty: success
  } cases[] = {
      {"to a JUMPDEST", Push(3) + Op(JUMP) + Op(JUMPDEST), ""},
      // 0:PUSH1 4  2:JUMP  3:PUSH1 0x5b  5:STOP — byte 4 is PUSH data.
      {"into PUSH data", "600456605b00", "invalid jump destination (JUMPDEST) 4"},
      {"into PUSH32 data", Push(10) + Op(JUMP) + "7f" + Repeat("5b", 32), "invalid jump destination (JUMPDEST) 10"},
      {"onto the PUSH32 itself", Push(3) + Op(JUMP) + "7f" + Repeat("5b", 32), "invalid jump destination (PUSH32) 3"},
      {"JUMPDEST right after PUSH32 data", Push(36) + Op(JUMP) + "7f" + std::string(64, '0') + "5b", ""},
      {"into a truncated PUSH at the end", Push(4) + Op(JUMP) + "615b", "invalid jump destination (JUMPDEST) 4"},
      {"to a non-JUMPDEST", Push(3) + Op(JUMP) + Op(STOP), "invalid jump destination (STOP) 3"},
      {"past the end", Push(100) + Op(JUMP), "invalid jump destination (STOP) 100"},
      {"to 2^64", Push(Uint256(0, 1, 0, 0)) + Op(JUMP), "invalid jump destination (STOP) 18446744073709551616"},
      {"JUMPI taken", Push(1) + Push(5) + Op(JUMPI) + Op(JUMPDEST), ""},
      {"JUMPI taken to a bad destination", Push(1) + Push(4) + Op(JUMPI), "invalid jump destination (JUMPI) 4"},
      {"JUMPI not taken ignores the destination", Push(0) + Push(100) + Op(JUMPI), ""},
      {"JUMPI with a high condition", Push(Uint256(0, 0, 0, 1)) + Push(30) + Op(JUMPI) + "fe" + Op(JUMPDEST),
       ""},
  };
  // In the high-condition case the condition is 2^192, whose low three limbs are zero. Its push
  // takes 26 bytes, so JUMPI is at 28, the invalid fe at 29 and the JUMPDEST at 30; a condition
  // tested on its low limb alone would fall through into fe.
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    const CallResult r = m.Run(c.code, 100'000);
    if (c.err.empty()) {
      EXPECT_FALSE(r.err) << c.name << ": " << r.err.Text();
    } else {
      EXPECT_EQ(r.err.Text(), c.err) << c.name;
      // A bad jump takes all the gas the frame had left.
      EXPECT_EQ(r.gas_left, 0u) << c.name;
    }
  }
}

TEST(Interpreter, StackLimits) {
  // This fills the stack to exactly its limit. The pushes cost 3 gas each, 3072 in all, so the
  // 100'000 given below leaves the stack check as the only possible failure.
  const std::string full = Repeat(Push(0), 1024);
  // Instructions that leave the height unchanged or lower it must still work on a full stack,
  // while a net growth of one must not. DUPn needs n entries and SWAPn needs n + 1, as it reaches
  // the entry below the n-th. CALL with six entries must be refused before its size and gas
  // functions run, since they read down to the seventh.
  struct Case {
    const char* name;
    std::string code;
    std::string err;
  } cases[] = {
      {"1024 entries accept POP", full + Op(POP), ""},
      {"1024 entries accept SWAP16", full + Op(SWAP16), ""},
      {"1024 entries refuse PUSH1", full + Push(0), "stack limit reached 1024 (1024)"},
      {"1024 entries refuse DUP1", full + Op(DUP1), "stack limit reached 1024 (1024)"},
      {"1023 entries accept DUP16", Repeat(Push(0), 1023) + Op(DUP16), ""},
      {"ADD of one entry", Push(1) + Op(ADD), "stack underflow (1 <=> 2)"},
      {"POP of none", Op(POP), "stack underflow (0 <=> 1)"},
      {"DUP16 of 15", Repeat(Push(0), 15) + Op(DUP16), "stack underflow (15 <=> 16)"},
      {"SWAP16 of 16", Repeat(Push(0), 16) + Op(SWAP16), "stack underflow (16 <=> 17)"},
      {"CALL of 6", Repeat(Push(0), 6) + Op(CALL), "stack underflow (6 <=> 7)"},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    const CallResult r = m.Run(c.code, 100'000);
    if (c.err.empty()) {
      EXPECT_FALSE(r.err) << c.name << ": " << r.err.Text();
    } else {
      EXPECT_EQ(r.err.Text(), c.err) << c.name;
    }
  }
}

TEST(Interpreter, InvalidOpcodes) {
  // DELEGATECALL gets its six operands in both forks, so the Frontier case can only fail because
  // the opcode is missing there, not from an underflow. The byte is printed without padding, so 0c
  // appears as 0xc.
  struct Case {
    Fork fork;
    std::string code;
    std::string err;
  } cases[] = {
      {Fork::kHomestead, "fe", "invalid opcode 0xfe"},
      {Fork::kHomestead, "0c", "invalid opcode 0xc"},
      {Fork::kHomestead, "b0", "invalid opcode 0xb0"},
      {Fork::kFrontier, Repeat(Push(0), 6) + Op(DELEGATECALL), "invalid opcode 0xf4"},
      {Fork::kHomestead, Repeat(Push(0), 6) + Op(DELEGATECALL), ""},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    const CallResult r = m.Run(c.code, 100'000);
    EXPECT_EQ(r.err ? r.err.Text() : "", c.err) << c.code;
  }
}

// The memory fee is the increase of 3w + w²/512 over what the frame paid.
TEST(Interpreter, MemoryCost) {
  // One word costs 3 + 1/512 = 3 in whole numbers, and 32 words cost 96 + 1024/512 = 98. Growing
  // from the first size to the second therefore costs 95.
  Memory mem;
  EXPECT_EQ(MemoryGasCost(mem, 0), 0u);
  EXPECT_EQ(MemoryGasCost(mem, 32), 3u);
  mem.Resize(32);
  EXPECT_EQ(MemoryGasCost(mem, 32), 0u);  // already that large
  EXPECT_EQ(MemoryGasCost(mem, 1024), 98u - 3u);
  mem.Resize(1024);
  // A smaller request costs nothing and must not lower the recorded total, or the next growth
  // would be charged twice.
  EXPECT_EQ(MemoryGasCost(mem, 64), 0u);
  EXPECT_EQ(mem.last_gas_cost, 98u);
  Memory fresh;
  EXPECT_EQ(MemoryGasCost(fresh, 1024), 98u);
  // From 2^32 words the square no longer fits 64 bits.
  EXPECT_EQ(MemoryGasCost(fresh, uint64_t{32} << 32), std::nullopt);
  // This is 2^64 - 32, the largest multiple of 32 that fits 64 bits.
  EXPECT_EQ(MemoryGasCost(fresh, 0xFFFFFFFFFFFFFFE0ull), std::nullopt);

  // The same through instructions: the fee is part of the step's cost.
  Machine m(Fork::kHomestead);
  StructLogger& log = m.Trace();
  // The load at 992 ends at 1024 and pays for the growth from 1 to 32 words. The third load lies
  // inside memory already paid for, so only its constant 3 remains.
  const CallResult r = m.Run(Push(0) + Op(MLOAD) + Push(992) + Op(MLOAD) + Push(0) + Op(MLOAD) + Op(MSIZE) +
                             ReturnTop());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(StepCost(log, MLOAD, 0), 3u + 3u);
  EXPECT_EQ(StepCost(log, MLOAD, 1), 3u + 95u);
  EXPECT_EQ(StepCost(log, MLOAD, 2), 3u);
  EXPECT_EQ(Word(r.ret), Uint256(1024));
}

// Sizes no gas could pay for fail before memory is allocated: the step that
// fails still sees the frame's memory empty.
TEST(Interpreter, HugeMemoryFailsBeforeAllocating) {
  // Two failures are told apart. A range whose end, rounded up to a word, does not fit 64 bits is
  // "gas uint64 overflow"; a size that fits but whose fee is too large to compute or to pay is
  // "out of gas". An MSTORE at 2^64 - 41 ends at 2^64 - 9 and cannot be rounded up, while one at
  // 2^64 - 64 ends at 2^64 - 32 exactly and fails on its fee.
  struct Case {
    const char* name;
    std::string code;
    std::string err;
  } cases[] = {
      {"offset beyond 64 bits", Push(1) + Push(Uint256(0, 1, 0, 0)) + Op(MSTORE), "gas uint64 overflow"},
      {"end beyond 2^64 - 32", Push(1) + Push(Uint256(~0ull - 40)) + Op(MSTORE), "gas uint64 overflow"},
      {"end at 2^64 - 32", Push(1) + Push(Uint256(~0ull - 63)) + Op(MSTORE), "out of gas"},
      {"2^40 bytes", Push(1) + Push(Uint256(1) << 40) + Op(MSTORE8), "out of gas"},
      {"1 GiB, affordable in 64 bits but not here", Push(1) + Push(Uint256(1) << 30) + Op(MSTORE8), "out of gas"},
      {"copy of 2^63 bytes", Push(Uint256(1) << 63) + Push(0) + Push(0) + Op(CALLDATACOPY), "out of gas"},
      {"copy size beyond 64 bits", Push(Uint256(0, 1, 0, 0)) + Push(0) + Push(0) + Op(CODECOPY),
       "gas uint64 overflow"},
      {"SHA3 of 2^62 bytes", Push(Uint256(1) << 62) + Push(0) + Op(SHA3), "out of gas"},
      {"RETURN of 2^35 bytes", Push(Uint256(1) << 35) + Push(0) + Op(RETURN), "out of gas"},
      {"LOG of 2^33 bytes", Push(Uint256(1) << 33) + Push(0) + Op(LOG0), "out of gas"},
      {"CALL output at 2^50", Push(32) + Push(Uint256(1) << 50) + Push(0) + Push(0) + Push(0) + Push(kOther) +
                                  Push(0) + Op(CALL),
       "out of gas"},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kEIP158);
    StructLogger& log = m.Trace();
    // Even the 1 GiB case, about 2^25 words, costs over 2^41 gas from the square alone, far beyond
    // the ten million given here.
    const CallResult r = m.Run(c.code, 10'000'000);
    EXPECT_EQ(r.err.Text(), c.err) << c.name;
    ASSERT_FALSE(log.StructLogs().empty()) << c.name;
    const StructLog& last = log.StructLogs().back();
    EXPECT_TRUE(last.Err) << c.name;
    // A memory resized before the charge was checked would show up here with its new size.
    EXPECT_TRUE(last.Memory.empty()) << c.name << ": memory of " << last.Memory.size() << " bytes";
  }
}

// Zero-length ranges need no memory whatever their offset.
TEST(Interpreter, ZeroLengthRangesIgnoreTheirOffset) {
  // An offset of 2^256 - 1 does not fit 64 bits, so these ranges pass only if the length is tested
  // for zero before the offset is looked at. MSIZE then confirms that none of the three
  // instructions grew memory.
  const Uint256 far = kMax;
  Machine m(Fork::kEIP158);
  const CallResult r =
      m.Run(Push(0) + Push(far) + Op(SHA3) + Op(POP) + Push(0) + Push(far) + Push(far) + Op(CALLDATACOPY) +
                Push(0) + Push(far) + Op(LOG0) + Op(MSIZE) + ReturnTop(),
            100'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256(0));
}

TEST(Interpreter, CancelStopsBeforeTheNextInstruction) {
  // Cancelled before it starts: nothing runs, no error.
  {
    Machine m(Fork::kHomestead);
    m.Evm().Cancel();
    // The program would write slot 0 if a single pass of it ran, so the empty slot below shows
    // that it did not.
    const CallResult r = m.Run(Push(1) + Push(0) + Op(SSTORE), 100'000);
    EXPECT_FALSE(r.err);
    EXPECT_TRUE(r.ret.empty());
    EXPECT_TRUE(m.State().GetState(kContract, common::Hash()).IsZero());
  }
  // Cancelled from another thread while looping for ever.
  Machine m(Fork::kHomestead);
  EVM& evm = m.Evm();
  // The thread object is declared after the machine and joins in its destructor, so the EVM it
  // refers to outlives it.
  std::jthread canceller([&evm] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    evm.Cancel();
  });
  // The loop jumps back to offset 0 for ever, and with 2^64 - 1 gas it cannot run dry in any
  // practical time. Only the cancel can end it.
  const CallResult r = m.Run(Op(JUMPDEST) + Push(0) + Op(JUMP), ~0ull);
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_TRUE(r.ret.empty());
  // Gas was spent, so the loop was really entered before it was stopped.
  EXPECT_LT(r.gas_left, ~0ull);
}

TEST(Interpreter, GasAndPcReportTheirOwnStep) {
  Machine m(Fork::kHomestead);
  // GAS sees what is left after its own cost; PC its own position.
  const CallResult r = m.Run(Op(JUMPDEST) + Op(GAS) + ReturnTop(), 1000);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(Word(r.ret), Uint256(1000 - 1 - 2));
  // JUMPDEST is at 0, the push at 1 and 2, POP at 3 and PC at 4. Push data counts as positions, so
  // an instruction count would give 3.
  const CallResult pc = m.Run(Op(JUMPDEST) + Push(7) + Op(POP) + Op(PC) + ReturnTop(), 1000);
  EXPECT_EQ(Word(pc.ret), Uint256(4));
}

TEST(Interpreter, StructLoggerRecordsStepsUpToItsLimit) {
  Machine m(Fork::kHomestead);
  LogConfig cfg;
  // The program has seven instructions, so the limit is reached at SSTORE and the rest go
  // unrecorded. The run must still succeed, because the interpreter ignores what the tracer
  // returns.
  cfg.Limit = 3;
  StructLogger& log = m.Trace(cfg);
  const CallResult r = m.Run(Push(7) + Push(1) + Op(SSTORE) + Push(2) + Push(3) + Op(ADD) + Op(POP));
  ASSERT_FALSE(r.err);
  ASSERT_EQ(log.StructLogs().size(), 3u);
  const StructLog& sstore = log.StructLogs()[2];
  EXPECT_EQ(sstore.Op, SSTORE);
  EXPECT_EQ(sstore.Pc, 4u);
  // Slot 1 goes from zero to non-zero, which costs 20000. The gas recorded next is what remains
  // after that charge, not before it.
  EXPECT_EQ(sstore.GasCost, 20000u);
  EXPECT_EQ(sstore.Gas, 1'000'000u - 3 - 3 - 20000);
  EXPECT_EQ(sstore.Depth, 1);
  // The step is captured before the instruction runs, so both operands are still on the stack.
  ASSERT_EQ(sstore.Stack.size(), 2u);
  // The written slot is recorded at the SSTORE step itself.
  ASSERT_EQ(sstore.Storage.size(), 1u);
  EXPECT_EQ(sstore.Storage.begin()->first, WordToHash(Uint256(1)));
  EXPECT_EQ(sstore.Storage.begin()->second, WordToHash(Uint256(7)));
  // Past the limit the logger refuses the step.
  EXPECT_EQ(log.CaptureState(m.Evm(), 0, STOP, 0, 0, Memory(), Stack(nullptr), Contract(AccountRef(kOrigin),
                                                                                          AccountRef(kOther), {}, 0),
                             1, {}),
            ErrTraceLimitReached);
}

TEST(Interpreter, StructLoggerRecordsTheFailingStep) {
  Machine m(Fork::kHomestead);
  StructLogger& log = m.Trace();
  // ADD never runs, yet it must appear as a second step carrying the error, or a trace would end
  // without showing why the frame failed.
  const CallResult r = m.Run(Push(1) + Op(ADD));
  EXPECT_EQ(r.err.Text(), "stack underflow (1 <=> 2)");
  ASSERT_EQ(log.StructLogs().size(), 2u);
  EXPECT_EQ(log.StructLogs()[1].Op, ADD);
  EXPECT_EQ(log.StructLogs()[1].Err.Text(), "stack underflow (1 <=> 2)");
}

}  // namespace
}  // namespace tarncore::core::vm

namespace tarncore::core::vm {
namespace {

using namespace testutil;

// Random programs built from fragments that make the interesting things
// likely: small pushes (jump targets, memory offsets), jumps, memory and
// storage, GAS, nested calls, failures of every kind.
std::string RandomProgram(std::mt19937_64& rng) {
  // Two bytes that are not instructions, 0xfe and 0x0c, are in the list on purpose so that
  // programs also end on invalid opcodes.
  static const uint8_t kOps[] = {ADD, MUL, SUB, DIV, SDIV, MOD, SMOD, ADDMOD, MULMOD, EXP, SIGNEXTEND, LT, GT, SLT,
                                 SGT, EQ, ISZERO, AND, OR, XOR, NOT, BYTE, SHA3, ADDRESS, BALANCE, CALLER,
                                 CALLVALUE, CALLDATALOAD, CALLDATASIZE, CALLDATACOPY, CODESIZE, CODECOPY,
                                 EXTCODESIZE, BLOCKHASH, NUMBER, POP, MLOAD, MSTORE, MSTORE8, SLOAD, SSTORE, JUMP,
                                 JUMPI, PC, MSIZE, GAS, JUMPDEST, DUP1, DUP1 + 1, DUP16, SWAP1, SWAP1 + 2, SWAP16, LOG0,
                                 LOG2, RETURN, STOP, 0xfe, 0x0c, CREATE};
  std::string code;
  const int n = 1 + static_cast<int>(rng() % 60);
  for (int i = 0; i < n; ++i) {
    switch (rng() % 12) {
      // Five draws in twelve are small pushes, which keeps the stack supplied. Values below 48 can
      // serve as jump targets, memory offsets and storage keys alike.
      case 0: case 1: case 2: case 3: case 4: code += Push(rng() % 48); break;
      case 5: code += Op(JUMPDEST); break;
      case 6:
        // Calling kContract makes the program call itself. One call in three asks for the maximum
        // gas, the others for less than 5000, so nested frames also run out of gas.
        code += CallOp(rng() % 2 ? CALL : DELEGATECALL, rng() % 3 == 0 ? Uint256::Max() : Uint256(rng() % 5000),
                       rng() % 2 ? kContract : Addr(4), rng() % 2, rng() % 40, rng() % 40, rng() % 40, rng() % 40);
        break;
      // The top limb is always zero and the third is zero half the time, which gives words of
      // mostly two or three limbs that do not fit 64 bits.
      case 7: code += Push(Uint256(rng(), rng(), rng() % 2 ? rng() : 0, 0)); break;
      default: code += Op(kOps[rng() % std::size(kOps)]);
    }
  }
  return code;
}

// What a program leaves behind, kept as text so that a mismatch can be printed directly. Two runs
// match only if every field does.
struct Outcome {
  std::string err, ret;
  uint64_t gas_left = 0;
  std::string refund, storage, logs;
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

Outcome RunProgram(const std::string& code, uint64_t gas, bool trace, Fork fork = Fork::kEIP158) {
  Machine m(fork);
  if (fork >= Fork::kBerlin) m.Evm().PrepareAccessList(kOrigin, kContract);
  if (trace) {
    LogConfig cfg;
    cfg.DisableMemory = cfg.DisableStack = cfg.DisableStorage = true;
    m.Trace(cfg);
  }
  m.State().AddBalance(kContract, support::BigInt(100));
  const std::vector<uint8_t> input = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const CallResult r = m.Run(code, gas, input, 1);
  Outcome o;
  o.err = r.err ? r.err.Text() : "";
  o.ret = support::HexEncode(r.ret);
  o.gas_left = r.gas_left;
  o.refund = m.State().GetRefund().String();
  for (uint64_t k = 0; k < 48; ++k) {
    const common::Hash v = m.State().GetState(kContract, WordToHash(Uint256(k)));
    if (!v.IsZero()) o.storage += std::to_string(k) + "=" + support::HexEncode(v.array()) + " ";
  }
  for (const auto& l : m.State().Logs()) o.logs += std::to_string(l->Topics.size()) + ":" + support::HexEncode(l->Data) + " ";
  return o;
}

// The interpreter checks stack and constant gas per block of instructions
// unless it traces, when it checks every instruction on its own; both must
// end every program the same way.
TEST(Interpreter, BlockChecksMatchInstructionChecks) {
  // A fixed seed gives the same sequence of random numbers on each run. The test gives up after
  // five mismatches to keep the output readable.
  std::mt19937_64 rng(8);
  int failures = 0;
  for (int i = 0; i < 3000 && failures < 5; ++i) {
    // Three leading pushes let the first few instructions find operands instead of ending most
    // programs in an underflow.
    const std::string code = Push(rng() % 48) + Push(rng() % 48) + Push(rng() % 48) + RandomProgram(rng);
    // One program in four gets less than 200 gas, so that it tends to run out in the middle of a
    // block, where the two modes are most likely to differ.
    const uint64_t gas = rng() % 4 == 0 ? rng() % 200 : rng() % 200'000;
    const Outcome fast = RunProgram(code, gas, false), exact = RunProgram(code, gas, true);
    if (!(fast == exact)) {
      ++failures;
      ADD_FAILURE() << "code " << code << " gas " << gas << "\n block mode: " << fast.err << " gas " << fast.gas_left
                    << " ret " << fast.ret << " storage " << fast.storage << " logs " << fast.logs
                    << " refund " << fast.refund << "\n exact mode: " << exact.err << " gas " << exact.gas_left
                    << " ret " << exact.ret << " storage " << exact.storage << " logs " << exact.logs
                    << " refund " << exact.refund;
    }
  }
}

// MLOAD, MSTORE and MSTORE8 run inside blocks and charge memory growth
// where they stand. For every gas amount around the cost of a block with
// several growths (one of them too large to size), both modes must end the
// same way.
TEST(Interpreter, MemoryGrowthInsideABlockMatchesInstructionChecks) {
  // Memory grows three times here: to 1 word, to 3 words by the load ending at 72, and to 7 words
  // by the byte at 200, for 21 gas in total. With 33 for the seven pushes and four other plain
  // instructions, the steps before SSTORE cost 54.
  const std::string grow = Push(7) + Push(0) + Op(MSTORE) + Push(40) + Op(MLOAD) + Push(9) + Push(200) + Op(MSTORE8) +
                           Push(1) + Op(ADD) + Push(0) + Op(SSTORE);
  // The load at 2^64 has no representable size, so the block fails there whatever the gas, and
  // SSTORE must not take effect.
  const std::string overflow = Push(7) + Push(0) + Op(MSTORE) + Push(Uint256(0, 1, 0, 0)) + Op(MLOAD) + Push(0) +
                               Op(SSTORE);
  for (const std::string& code : {grow, overflow}) {
    // Steps of 1 up to 200 hit each point where the first 54 gas can run out. Steps of 97 then
    // cross the 20000 of SSTORE: the last amount tried is 20085, just enough for the total of
    // 20054.
    for (uint64_t gas = 0; gas < 20'100; gas += gas < 200 ? 1 : 97) {
      const Outcome fast = RunProgram(code, gas, false), exact = RunProgram(code, gas, true);
      EXPECT_EQ(fast, exact) << "code " << code << " gas " << gas << "\n block mode: " << fast.err << " gas "
                             << fast.gas_left << "\n exact mode: " << exact.err << " gas " << exact.gas_left;
    }
  }
}

// From Berlin on SLOAD, BALANCE, EXTCODESIZE and EXTCODEHASH run inside
// blocks at the warm price and pay a cold access's surcharge where they
// stand. Around every price boundary both modes must end the same way, and
// with gas to spare the charges are EIP-2929's.
TEST(Interpreter, ColdAccessesInsideABlockMatchInstructionChecks) {
  const std::string code = Push(1) + Op(SLOAD) + Push(1) + Op(SLOAD) + Op(ADD) + Push(kOther) + Op(BALANCE) +
                           Op(ADD) + Push(kOther) + Op(EXTCODESIZE) + Op(ADD) + Push(kContract) +
                           Op(EXTCODEHASH) + Op(ADD) + Push(2) + Op(SSTORE) + Push(2) + Op(SLOAD) + Push(3) +
                           Op(SSTORE);
  // The pushes and ADDs, SLOAD cold and warm, BALANCE cold, EXTCODESIZE
  // warm, EXTCODEHASH of the warm contract, the SSTOREs to cold slot 2 and
  // cold slot 3 (setting zero slots) and the warm SLOAD between them.
  const uint64_t want = 8 * 3 + 4 * 3 + 2100 + 100 + 2600 + 100 + 100 + (2100 + 20000) + 100 + (2100 + 20000);
  const Outcome plenty = RunProgram(code, 100'000, false, Fork::kBerlin);
  EXPECT_EQ(plenty.err, "");
  EXPECT_EQ(100'000 - plenty.gas_left, want);
  for (uint64_t gas = 0; gas < want + 10; gas += gas < 5'000 ? 1 : 41) {
    const Outcome fast = RunProgram(code, gas, false, Fork::kBerlin), exact = RunProgram(code, gas, true, Fork::kBerlin);
    EXPECT_EQ(fast, exact) << "gas " << gas << "\n block mode: " << fast.err << " gas " << fast.gas_left
                           << "\n exact mode: " << exact.err << " gas " << exact.gas_left;
  }
}

}  // namespace
}  // namespace tarncore::core::vm
