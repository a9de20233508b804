// Gas per rule set: the repriced operations, EXP, SSTORE and its refund, the
// call family's charges (new accounts, value, the stipend, EIP150's 63/64),
// SELFDESTRUCT, LOG, and the BLOCKHASH window.
#include "tarncore/core/vm/gas.h"

#include <gtest/gtest.h>

#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/testutil_evm.h"

namespace tarncore::core::vm {
namespace {

using namespace testutil;

const Uint256 kMax = Uint256::Max();

// The cost of one step, read from the step logger, per rule set.
TEST(Gas, PricesPerRuleSet) {
  const std::string ext = Push(kOther);
  struct Case {
    Fork fork;
    std::string code;
    OpCode op;
    uint64_t want;
  } cases[] = {
      // EXP: 10 + ExpByte per byte of the exponent (10 before EIP158, 50 from it).
      {Fork::kFrontier, Push(0x100) + Push(3) + Op(EXP), EXP, 30},
      {Fork::kHomestead, Push(0x100) + Push(3) + Op(EXP), EXP, 30},
      {Fork::kEIP150, Push(0x100) + Push(3) + Op(EXP), EXP, 30},
      {Fork::kEIP158, Push(0x100) + Push(3) + Op(EXP), EXP, 110},
      {Fork::kEIP158, Push(0) + Push(3) + Op(EXP), EXP, 10},
      {Fork::kEIP158, Push(kMax) + Push(3) + Op(EXP), EXP, 10 + 32 * 50},
      {Fork::kHomestead, Push(kMax) + Push(3) + Op(EXP), EXP, 10 + 32 * 10},
      // Reads of other accounts and storage.
      {Fork::kHomestead, ext + Op(BALANCE), BALANCE, 20},
      {Fork::kEIP150, ext + Op(BALANCE), BALANCE, 400},
      {Fork::kHomestead, ext + Op(EXTCODESIZE), EXTCODESIZE, 20},
      {Fork::kEIP158, ext + Op(EXTCODESIZE), EXTCODESIZE, 700},
      {Fork::kHomestead, Push(0) + Op(SLOAD), SLOAD, 50},
      {Fork::kEIP150, Push(0) + Op(SLOAD), SLOAD, 200},
      // Copies: base + 3 per word + memory (33 bytes: 2 words, memory 64 bytes = 6).
      {Fork::kHomestead, Push(33) + Push(0) + Push(0) + ext + Op(EXTCODECOPY), EXTCODECOPY, 20 + 6 + 6},
      {Fork::kEIP150, Push(33) + Push(0) + Push(0) + ext + Op(EXTCODECOPY), EXTCODECOPY, 700 + 6 + 6},
      {Fork::kFrontier, Push(33) + Push(0) + Push(0) + Op(CALLDATACOPY), CALLDATACOPY, 3 + 6 + 6},
      {Fork::kFrontier, Push(33) + Push(0) + Push(0) + Op(CODECOPY), CODECOPY, 3 + 6 + 6},
      {Fork::kFrontier, Push(33) + Push(0) + Op(SHA3), SHA3, 30 + 12 + 6},
      {Fork::kFrontier, Push(0) + Push(0) + Op(SHA3), SHA3, 30},
      // LOG2 of 10 bytes: 375 + 2 × 375 + 8 × 10 + memory of one word.
      {Fork::kHomestead, Push(2) + Push(1) + Push(10) + Push(0) + Op(LOG2), LOG2, 375 + 750 + 80 + 3},
      {Fork::kEIP158, Push(1) + Op(BLOCKHASH), BLOCKHASH, 20},
      // CREATE: 32000 + memory.
      {Fork::kHomestead, Push(1) + Push(0) + Push(0) + Op(CREATE), CREATE, 32000 + 3},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    StructLogger& log = m.Trace();
    const CallResult r = m.Run(c.code, 1'000'000);
    EXPECT_FALSE(r.err) << ForkName(c.fork) << " " << OpCodeString(c.op) << ": " << r.err.Text();
    EXPECT_EQ(StepCost(log, c.op), c.want) << ForkName(c.fork) << " " << OpCodeString(c.op) << " " << c.code;
  }
}

TEST(Gas, SstoreCostsAndRefund) {
  struct Case {
    const char* name;
    uint64_t before, after, cost, refund;
  } cases[] = {
      {"zero to non-zero", 0, 7, 20000, 0},
      {"non-zero to zero", 7, 0, 5000, 15000},
      {"non-zero to non-zero", 7, 8, 5000, 0},
      {"zero to zero", 0, 0, 5000, 0},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kEIP158);
    m.State().SetState(kContract, WordToHash(Uint256(1)), WordToHash(Uint256(c.before)));
    StructLogger& log = m.Trace();
    const CallResult r = m.Run(Push(c.after) + Push(1) + Op(SSTORE), 100'000);
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(StepCost(log, SSTORE), c.cost) << c.name;
    EXPECT_EQ(m.State().GetRefund(), support::BigInt::FromUint64(c.refund)) << c.name;
    EXPECT_EQ(m.State().GetState(kContract, WordToHash(Uint256(1))), WordToHash(Uint256(c.after))) << c.name;
  }
}

// What a CALL with no gas requested and no memory costs: Calls, plus 9000
// with value, plus 25000 for bringing an account into existence (before
// EIP158 when it does not exist; from EIP158 when it is empty and value
// moves). CALLCODE never pays for a new account.
TEST(Gas, CallChargesForValueAndNewAccounts) {
  enum Target { kNone, kEmpty, kFunded };
  struct Case {
    Fork fork;
    OpCode op;
    Target target;
    uint64_t value;
    uint64_t want;
  } cases[] = {
      {Fork::kFrontier, CALL, kNone, 0, 40 + 25000},
      {Fork::kFrontier, CALL, kNone, 1, 40 + 9000 + 25000},
      {Fork::kFrontier, CALL, kFunded, 0, 40},
      {Fork::kHomestead, CALL, kFunded, 1, 40 + 9000},
      {Fork::kEIP150, CALL, kNone, 0, 700 + 25000},
      {Fork::kEIP150, CALL, kNone, 1, 700 + 9000 + 25000},
      {Fork::kEIP150, CALL, kEmpty, 1, 700 + 9000},
      {Fork::kEIP158, CALL, kNone, 0, 700},
      {Fork::kEIP158, CALL, kNone, 1, 700 + 9000 + 25000},
      {Fork::kEIP158, CALL, kEmpty, 1, 700 + 9000 + 25000},
      {Fork::kEIP158, CALL, kEmpty, 0, 700},
      {Fork::kEIP158, CALL, kFunded, 1, 700 + 9000},
      {Fork::kHomestead, CALLCODE, kNone, 0, 40},
      {Fork::kEIP158, CALLCODE, kNone, 1, 700 + 9000},
      {Fork::kHomestead, DELEGATECALL, kNone, 0, 40},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    if (c.target == kEmpty) m.State().CreateAccount(kOther);
    if (c.target == kFunded) m.State().AddBalance(kOther, support::BigInt(5));
    m.State().AddBalance(kContract, support::BigInt(10));
    StructLogger& log = m.Trace();
    const CallResult r = m.Run(CallOp(c.op, 0, kOther, c.value, 0, 0, 0, 0), 1'000'000);
    const std::string name = std::string(ForkName(c.fork)) + " " + OpCodeString(c.op) + " target " +
                             std::to_string(c.target) + " value " + std::to_string(c.value);
    ASSERT_FALSE(r.err) << name << ": " << r.err.Text();
    EXPECT_EQ(StepCost(log, c.op), c.want) << name;
  }
}

// Runs `callee` at kOther, called from kContract with the given gas request
// and value; returns what the callee's GAS saw (the callee returns it) and
// the caller's result.
struct NestedGas {
  CallResult caller;
  Uint256 callee_gas;
};
NestedGas CallWithRequest(Fork fork, const Uint256& request, uint64_t value, uint64_t gas) {
  Machine m(fork);
  m.Deploy(kOther, Op(GAS) + ReturnTop());
  m.State().AddBalance(kContract, support::BigInt(10));
  NestedGas out;
  out.caller = m.Run(CallOp(CALL, request, kOther, value, 0, 0, 0, 32) + Push(0) + Op(MLOAD) + ReturnTop(), gas);
  if (!out.caller.err) out.callee_gas = Word(out.caller.ret);
  return out;
}

TEST(Gas, ValueCallsAddTheStipendForTheCallee) {
  const uint64_t gas = 100'000;
  const NestedGas r = CallWithRequest(Fork::kEIP158, 0, 1, gas);
  ASSERT_FALSE(r.caller.err) << r.caller.err.Text();
  // The callee starts with 0 + 2300 and its GAS costs 2.
  EXPECT_EQ(r.callee_gas, Uint256(2300 - 2));
  // The caller paid for the pushes, the call (700 + 9000 + 3 of memory) and
  // its tail, and got back what the callee left of the stipend.
  const uint64_t callee_used = 2 + 3 + 6 + 3 + 3;      // GAS, PUSH1, MSTORE, PUSH1, PUSH1, RETURN
  const uint64_t caller_used = 7 * 3 + 9703 + 6 + 12;  // pushes, CALL, PUSH1 MLOAD, return tail
  EXPECT_EQ(r.caller.gas_left, gas - caller_used + (2300 - callee_used));
  // Without value there is no stipend: the callee cannot even run GAS.
  const NestedGas none = CallWithRequest(Fork::kEIP158, 0, 0, gas);
  ASSERT_FALSE(none.caller.err);
  EXPECT_EQ(none.callee_gas, Uint256());  // memory untouched by the failed call
}

TEST(Gas, Eip150GrantsAllButOne64th) {
  const uint64_t gas = 100'000;
  const uint64_t at_call = gas - 7 * 3;         // after the seven pushes
  const uint64_t rest = at_call - (700 + 3);    // after the call's own charges
  const uint64_t cap = rest - rest / 64;
  for (const Uint256& request : {kMax, Uint256(gas), Uint256(cap + 1)}) {
    const NestedGas r = CallWithRequest(Fork::kEIP150, request, 0, gas);
    ASSERT_FALSE(r.caller.err) << request.Hex() << ": " << r.caller.err.Text();
    EXPECT_EQ(r.callee_gas, Uint256(cap - 2)) << request.Hex();
  }
  // A request within the cap is granted as asked.
  const NestedGas exact = CallWithRequest(Fork::kEIP150, 5000, 0, gas);
  EXPECT_EQ(exact.callee_gas, Uint256(5000 - 2));
  const NestedGas at_cap = CallWithRequest(Fork::kEIP158, cap, 0, gas);
  EXPECT_EQ(at_cap.callee_gas, Uint256(cap - 2));
  // Before EIP150 a request above what is left runs the caller out of gas.
  for (Fork fork : {Fork::kFrontier, Fork::kHomestead}) {
    for (const Uint256& request : {kMax, Uint256(gas)}) {
      const NestedGas r = CallWithRequest(fork, request, 0, gas);
      EXPECT_EQ(r.caller.err, ErrOutOfGas) << ForkName(fork) << " " << request.Hex();
      EXPECT_EQ(r.caller.gas_left, 0u);
    }
  }
}

TEST(Gas, CallGasRule) {
  using params::GasTableHomestead;
  using params::GasTableHomesteadGasRepriceFork;
  EXPECT_EQ(CallGas(GasTableHomestead, 1000, 40, Uint256(5000)), 5000u);  // the caller's charge fails later
  EXPECT_EQ(CallGas(GasTableHomestead, 1000, 40, Uint256(0, 1, 0, 0)), std::nullopt);
  EXPECT_EQ(CallGas(GasTableHomesteadGasRepriceFork, 6440, 40, Uint256(0, 1, 0, 0)), 6300u);
  EXPECT_EQ(CallGas(GasTableHomesteadGasRepriceFork, 6440, 40, Uint256(6300)), 6300u);
  EXPECT_EQ(CallGas(GasTableHomesteadGasRepriceFork, 6440, 40, Uint256(6301)), 6300u);
  EXPECT_EQ(CallGas(GasTableHomesteadGasRepriceFork, 6440, 40, Uint256(7)), 7u);
}

TEST(Gas, SelfdestructCostPerRuleSet) {
  enum Beneficiary { kNone, kEmpty, kFunded };
  struct Case {
    Fork fork;
    Beneficiary beneficiary;
    int64_t balance;  // of the self-destructing contract
    uint64_t want;
  } cases[] = {
      {Fork::kFrontier, kNone, 1, 0},
      {Fork::kHomestead, kNone, 1, 0},
      {Fork::kEIP150, kNone, 0, 5000 + 25000},
      {Fork::kEIP150, kEmpty, 1, 5000},
      {Fork::kEIP158, kNone, 1, 5000 + 25000},
      {Fork::kEIP158, kEmpty, 1, 5000 + 25000},
      {Fork::kEIP158, kNone, 0, 5000},
      {Fork::kEIP158, kFunded, 1, 5000},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    if (c.beneficiary == kEmpty) m.State().CreateAccount(kOther);
    if (c.beneficiary == kFunded) m.State().AddBalance(kOther, support::BigInt(5));
    m.Deploy(kContract, Push(kOther) + Op(SELFDESTRUCT), c.balance);
    StructLogger& log = m.Trace();
    const CallResult r = m.Call(kContract, 100'000);
    const std::string name = std::string(ForkName(c.fork)) + " beneficiary " + std::to_string(c.beneficiary) +
                             " balance " + std::to_string(c.balance);
    ASSERT_FALSE(r.err) << name << ": " << r.err.Text();
    EXPECT_EQ(StepCost(log, SELFDESTRUCT), c.want) << name;
    EXPECT_EQ(m.State().GetBalance(kOther), support::BigInt(c.balance + (c.beneficiary == kFunded ? 5 : 0)))
        << name;
  }
}

// A contract that self-destructs twice in one transaction earns the refund
// once; its balance goes to the beneficiary the first time.
TEST(Gas, SelfdestructRefundsOnce) {
  const common::Address driver = Addr(0xd21e);
  Machine m(Fork::kEIP158);
  m.Deploy(kContract, Push(kOther) + Op(SELFDESTRUCT), 5);
  const std::string call = CallOp(CALL, 50'000, kContract, 0, 0, 0, 0, 0);
  m.Deploy(driver, call + call + Op(ADD) + ReturnTop());
  const CallResult r = m.Call(driver, 200'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256(2));  // both calls succeeded
  EXPECT_EQ(m.State().GetRefund(), support::BigInt(24000));
  EXPECT_EQ(m.State().GetBalance(kOther), support::BigInt(5));
  EXPECT_TRUE(m.State().HasSuicided(kContract));
}

TEST(Gas, BlockhashWindow) {
  struct Case {
    uint64_t number;
    Uint256 arg;
    bool reachable;
  } cases[] = {
      {1000, 999, true},
      {1000, 744, true},  // 256 back
      {1000, 743, false},  // 257 back
      {1000, 1000, false},  // the current block
      {1000, 1001, false},
      {1000, Uint256(999, 1, 0, 0), false},  // low 64 bits in range, the word is not
      {100, 0, true},
      {0, 0, false},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kEIP158, c.number);
    const CallResult r = m.Run(Push(c.arg) + Op(BLOCKHASH) + ReturnTop());
    ASSERT_FALSE(r.err) << r.err.Text();
    const Uint256 want = c.reachable ? HashToWord(Machine::BlockHash(c.arg.Low64())) : Uint256();
    EXPECT_EQ(Word(r.ret), want) << "block " << c.number << ", BLOCKHASH(" << c.arg.Hex() << ")";
  }
}

TEST(Gas, LogRecordsTopicsInStackOrder) {
  Machine m(Fork::kHomestead);
  // Memory: 0x1122 at bytes 30..31; LOG2(offset 30, size 2, topics 0xaa, 0xbb).
  const CallResult r = m.Run(Push(0x1122) + Push(0) + Op(MSTORE) + Push(0xbb) + Push(0xaa) + Push(2) + Push(30) +
                             Op(LOG2));
  ASSERT_FALSE(r.err) << r.err.Text();
  const auto logs = m.State().Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]->Address, kContract);
  ASSERT_EQ(logs[0]->Topics.size(), 2u);
  EXPECT_EQ(logs[0]->Topics[0], WordToHash(Uint256(0xaa)));
  EXPECT_EQ(logs[0]->Topics[1], WordToHash(Uint256(0xbb)));
  EXPECT_EQ(logs[0]->Data, (std::vector<uint8_t>{0x11, 0x22}));
  EXPECT_EQ(logs[0]->BlockNumber, 1000u);
}

}  // namespace
}  // namespace tarncore::core::vm

namespace tarncore::core::vm {
namespace {

using namespace testutil;

// A refund recorded while pricing an instruction goes when the frame fails,
// with the frame's other changes; a nested frame's failure leaves the
// caller's refunds alone.
TEST(Gas, FailedFrameTakesItsRefundsBack) {
  struct Case {
    const char* name;
    std::string code;
    uint64_t gas;
  } cases[] = {
      {"slot cleared, then an invalid opcode", Push(0) + Push(1) + Op(SSTORE) + "fe", 100'000},
      {"SELFDESTRUCT that cannot pay for the new account", Push(kOther) + Op(SELFDESTRUCT), 10'000},
      {"SSTORE that cannot pay", Push(0) + Push(1) + Op(SSTORE), 4'000},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kEIP150);
    m.State().SetState(kContract, WordToHash(Uint256(1)), WordToHash(Uint256(7)));
    const CallResult r = m.Run(c.code, c.gas);
    EXPECT_TRUE(r.err) << c.name;
    EXPECT_EQ(m.State().GetRefund(), support::BigInt(0)) << c.name;
    EXPECT_EQ(HashToWord(m.State().GetState(kContract, WordToHash(Uint256(1)))), Uint256(7)) << c.name;
  }
  // The caller clears a slot (15000), then calls a frame that clears one and fails.
  Machine m(Fork::kEIP150);
  m.State().SetState(kContract, WordToHash(Uint256(1)), WordToHash(Uint256(7)));
  m.State().SetState(kOther, WordToHash(Uint256(1)), WordToHash(Uint256(7)));
  m.Deploy(kOther, Push(0) + Push(1) + Op(SSTORE) + "fe");
  const CallResult r = m.Run(Push(0) + Push(1) + Op(SSTORE) + CallOp(CALL, 50'000, kOther, 0, 0, 0, 0, 0), 200'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(m.State().GetRefund(), support::BigInt(15000));
}

// Copies read zeros past the end of their source, whatever the offset.
TEST(Gas, CopiesPadWithZeros) {
  const Uint256 far = Uint256(0, 0, 0, 0x8000000000000000ull);
  struct Case {
    const char* name;
    std::string copy;  // copies 32 bytes to memory 0
    Uint256 want;
  } cases[] = {
      {"call data from 2^255", Push(32) + Push(far) + Push(0) + Op(CALLDATACOPY), Uint256()},
      {"call data from 7", Push(32) + Push(7) + Push(0) + Op(CALLDATACOPY), Uint256(0x0809) << 240},
      {"code past its end", Push(32) + Push(1000) + Push(0) + Op(CODECOPY), Uint256()},
      {"code of a missing account", Push(32) + Push(0) + Push(0) + Push(kOther) + Op(EXTCODECOPY), Uint256()},
      {"code from 2^64 + 0", Push(32) + Push(Uint256(0, 1, 0, 0)) + Push(0) + Op(CODECOPY), Uint256()},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    // Memory is filled with ones first, so zeros must have been written.
    const CallResult r = m.Run(Push(Uint256::Max()) + Push(0) + Op(MSTORE) + c.copy + Push(0) + Op(MLOAD) +
                                   ReturnTop(),
                               100'000, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(Word(r.ret), c.want) << c.name << ": " << Word(r.ret).Hex();
  }
}

}  // namespace
}  // namespace tarncore::core::vm
