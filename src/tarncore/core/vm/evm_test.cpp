// Entering code: the guards of the call family, the call depth limit,
// creation (size limit, code deposit per rule set, the CREATE instruction),
// reverting on failure, and how CALLCODE and DELEGATECALL see their caller.
#include "tarncore/core/vm/evm.h"

#include <gtest/gtest.h>

#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/testutil_evm.h"

namespace tarncore::core::vm {
namespace {

using namespace testutil;

const Uint256 kMax = Uint256::Max();

// Code that stores a word (left-aligned) into memory at 0 so the first
// `size` bytes of memory are `hex`.
std::string MemoryHolding(std::string_view hex) {
  EXPECT_LE(hex.size(), 64u);
  const std::string padded = std::string(hex) + std::string(64 - hex.size(), '0');
  return Push(Uint256::FromBigEndian(Bytes(padded))) + Push(0) + Op(MSTORE);
}

// Init code returning `size` zero bytes as the contract's code.
std::string ReturnZeros(uint64_t size) { return Push(size) + Push(0) + Op(RETURN); }

// Each frame reads its depth n from the call data, calls its own address
// with n + 1, and stores the call's result + 1 at slot n. `gas` is the code
// that pushes the gas to request.
std::string SelfCaller(const std::string& gas) {
  return Push(0) + Op(CALLDATALOAD) + Push(1) + Op(ADD) + Push(0) + Op(MSTORE) +  // memory: n + 1
         Push(0) + Push(0) + Push(32) + Push(0) + Push(0) + Op(ADDRESS) + gas + Op(CALL) +
         Push(1) + Op(ADD) + Push(0) + Op(CALLDATALOAD) + Op(SSTORE);
}

// An address is the low 20 bytes of a word, big-endian, both ways (the
// conversions move it limb by limb).
TEST(Evm, AddressesAndWords) {
  std::array<uint8_t, 32> bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0xa0 + i);
  const Uint256 word = Uint256::FromBigEndian32(bytes.data());
  const common::Address a = WordToAddress(word);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), bytes.begin() + 12));
  EXPECT_EQ(AddressToWord(a), word & (Uint256::Max() >> 96));
  EXPECT_EQ(WordToAddress(AddressToWord(a)), a);
}

// Frames 1 to 1025 run; the call made by frame 1025 is refused and the
// frame carries on. Under EIP150 every frame hands on all but a 64th.
TEST(Evm, CallDepthLimit) {
  struct Case {
    Fork fork;
    std::string gas;
    uint64_t total;
  } cases[] = {
      {Fork::kHomestead, Push(25'000) + Op(GAS) + Op(SUB), 30'000'000},
      {Fork::kEIP150, Op(GAS), 1'000'000'000'000'000},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    m.Deploy(kContract, SelfCaller(c.gas));
    const auto one = Uint256(1).Bytes32();
    const CallResult r = m.Call(kContract, c.total, one);
    ASSERT_FALSE(r.err) << ForkName(c.fork) << ": " << r.err.Text();
    EXPECT_EQ(m.Evm().depth, 0);
    auto slot = [&](uint64_t n) { return HashToWord(m.State().GetState(kContract, WordToHash(Uint256(n)))); };
    for (uint64_t n = 1; n <= 1024; ++n) ASSERT_EQ(slot(n), Uint256(2)) << ForkName(c.fork) << " frame " << n;
    EXPECT_EQ(slot(1025), Uint256(1)) << ForkName(c.fork) << ": the call from frame 1025 must fail";
    EXPECT_EQ(slot(1026), Uint256()) << ForkName(c.fork);
  }
}

// Every entry point refuses to go deeper than 1024 running frames, returning
// all of its gas; with NoRecursion, anything below the top frame returns at
// once without an error.
TEST(Evm, EntryGuards) {
  Machine m(Fork::kHomestead);
  m.Deploy(kOther, Push(1) + Push(0) + Op(SSTORE));
  EVM& evm = m.Evm();
  const AccountRef origin(kOrigin);
  const std::vector<uint8_t> init = Bytes(Push(1) + Push(0) + Op(SSTORE));

  evm.depth = 1025;
  const CallResult call = evm.Call(origin, kOther, {}, 777, 0);
  EXPECT_EQ(call.err, ErrDepth);
  EXPECT_EQ(call.err.Text(), "max call depth exceeded");
  EXPECT_EQ(call.gas_left, 777u);
  EXPECT_EQ(evm.CallCode(origin, kOther, {}, 777, 0).err, ErrDepth);
  EXPECT_EQ(evm.DelegateCall(origin, kOther, {}, 777).err, ErrDepth);
  const CreateResult create = evm.Create(origin, init, 777, 0);
  EXPECT_EQ(create.err, ErrDepth);
  EXPECT_EQ(create.gas_left, 777u);
  EXPECT_EQ(create.address, common::Address());
  EXPECT_EQ(m.State().GetNonce(kOrigin), 0u);
  EXPECT_TRUE(m.State().GetState(kOther, common::Hash()).IsZero());

  // At depth 1024 the call still runs.
  evm.depth = 1024;
  EXPECT_FALSE(evm.Call(origin, kOther, {}, 50'000, 0).err);
  EXPECT_EQ(evm.depth, 1024);
  EXPECT_EQ(HashToWord(m.State().GetState(kOther, common::Hash())), Uint256(1));
  evm.depth = 0;

  // More value than the caller holds.
  const CallResult poor = evm.Call(AccountRef(kOther), kContract, {}, 500, 1);
  EXPECT_EQ(poor.err, ErrInsufficientBalance);
  EXPECT_EQ(poor.gas_left, 500u);
  EXPECT_EQ(evm.Create(AccountRef(kOther), init, 500, 1).err, ErrInsufficientBalance);
}

TEST(Evm, NoRecursionSkipsNestedFrames) {
  Machine m(Fork::kHomestead);
  m.VmConfig().NoRecursion = true;
  m.Deploy(kOther, Push(1) + Push(0) + Op(SSTORE));
  const CallResult r = m.Run(CallOp(CALL, 50'000, kOther, 0, 0, 0, 0, 0) + ReturnTop());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256(1));  // reported as a success
  EXPECT_TRUE(m.State().GetState(kOther, common::Hash()).IsZero());
}

// A call to an account that does not exist creates it, except under EIP158
// for a zero-value call to an address that is not precompiled.
TEST(Evm, CallToAMissingAccount) {
  const common::Address identity = Addr(4);
  struct Case {
    Fork fork;
    common::Address to;
    uint64_t value;
    bool created;
  } cases[] = {
      {Fork::kFrontier, kOther, 0, true},
      {Fork::kEIP150, kOther, 0, true},
      {Fork::kEIP158, kOther, 0, false},
      {Fork::kEIP158, kOther, 1, true},
      {Fork::kEIP158, identity, 0, true},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    const CallResult r = m.Call(c.to, 10'000, {}, c.value);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(m.State().Exist(c.to), c.created) << ForkName(c.fork) << " value " << c.value;
    if (c.to == kOther) {
      EXPECT_EQ(r.gas_left, 10'000u);
    }
  }
}

// A call moving nothing still touches its callee: from EIP158 on an empty
// callee touched so is removed when the transaction ends, as one that
// received value is not.
TEST(Evm, ZeroValueCallTouchesAnEmptyCallee) {
  struct Case {
    Fork fork;
    uint64_t value;
    bool kept;
  } cases[] = {
      {Fork::kFrontier, 0, true},
      {Fork::kEIP158, 0, false},
      {Fork::kEIP158, 1, true},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    m.State().CreateAccount(kOther);
    m.State().FinaliseTx(false);
    const CallResult r = m.Call(kOther, 10'000, {}, c.value);
    ASSERT_FALSE(r.err) << r.err.Text();
    m.State().FinaliseTx(c.fork >= Fork::kEIP158);
    EXPECT_EQ(m.State().Exist(kOther), c.kept) << ForkName(c.fork) << " value " << c.value;
  }
}

// A frame runs its code from the state without a copy. Before Byzantium a
// creation may land on an account with code: here the running contract's
// own, by the contract it calls. The running frame keeps its code, and the
// account holds the new code afterwards.
TEST(Evm, RunningCodeOutlivesARecreationOfItsAccount) {
  Machine m(Fork::kFrontier);
  const common::Address creator = kOther;
  const common::Address running = crypto::CreateAddress(creator, 0);
  // Init code returning the one byte 0xaa.
  const std::string init = Push(0xaa) + Push(0) + Op(MSTORE8) + Push(1) + Push(0) + Op(RETURN);
  const size_t init_size = Bytes(init).size();
  m.Deploy(creator, MemoryHolding(init) + Push(init_size) + Push(0) + Push(0) + Op(CREATE));
  // Calls the creator, then returns its own code.
  const std::string code = CallOp(CALL, 100'000, creator, 0, 0, 0, 0, 0) + Op(POP) + Op(CODESIZE) + Push(0) +
                           Push(0) + Op(CODECOPY) + Op(CODESIZE) + Push(0) + Op(RETURN);
  m.Deploy(running, code);
  const CallResult r = m.Call(running, 300'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.ret, Bytes(code));
  EXPECT_EQ(m.State().GetCode(running), Bytes("aa"));
}

TEST(Evm, FailedFrameRevertsAndConsumesItsGas) {
  Machine m(Fork::kEIP158);
  m.Deploy(kContract, Push(1) + Push(1) + Op(SSTORE) + "fe");
  const CallResult r = m.Call(kContract, 50'000, {}, 9);
  EXPECT_EQ(r.err.Text(), "invalid opcode 0xfe");
  EXPECT_EQ(r.gas_left, 0u);
  EXPECT_TRUE(r.ret.empty());
  EXPECT_TRUE(m.State().GetState(kContract, WordToHash(Uint256(1))).IsZero());
  EXPECT_EQ(m.State().GetBalance(kContract), support::BigInt(0));
  EXPECT_EQ(m.State().GetBalance(kOrigin), support::BigInt(1'000'000'000));
}

// A failing nested call pushes 0 and the caller carries on without the gas
// it granted.
TEST(Evm, NestedFailurePushesZero) {
  Machine m(Fork::kEIP158);
  m.Deploy(kOther, "fe");
  const CallResult r = m.Run(CallOp(CALL, 1000, kOther, 0, 0, 0, 0, 0) + ReturnTop(), 100'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256());
  EXPECT_EQ(r.gas_left, 100'000u - 7 * 3 - 700 - 1000 - 12 - 3);  // pushes, CALL, lost grant, tail with memory
}

// The callee's output fills the output range only as far as it reaches.
TEST(Evm, CallOutputCopiesOnlyWhatWasReturned) {
  Machine m(Fork::kHomestead);
  // Memory 0..31 all ones; the two input bytes 11 22 at 32..33.
  const std::string code = Push(kMax) + Push(0) + Op(MSTORE) + Push(Uint256(0x1122) << 240) + Push(32) + Op(MSTORE) +
                           CallOp(CALL, 1000, Addr(4), 0, 32, 2, 0, 32) + Op(POP) + Push(0) + Op(MLOAD) +
                           ReturnTop();
  const CallResult r = m.Run(code);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), (Uint256(0x1122) << 240) | (kMax >> 16));
}

TEST(Evm, CallCodeAndDelegateCallActOnTheCallersAccount) {
  // The library stores CALLVALUE at slot 0 and returns CALLER.
  const std::string library = Op(CALLVALUE) + Push(0) + Op(SSTORE) + Op(CALLER) + ReturnTop();
  struct Case {
    OpCode op;
    common::Address want_caller;
    uint64_t want_value;
  } cases[] = {
      {CALLCODE, kContract, 2},  // the value given to CALLCODE, the contract as caller
      {DELEGATECALL, kOrigin, 3},  // the calling frame's caller and value
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    m.Deploy(kOther, library);
    const CallResult r =
        m.Run(CallOp(c.op, 100'000, kOther, 2, 0, 0, 0, 32) + Op(POP) + Push(0) + Op(MLOAD) + ReturnTop(), 500'000,
              {}, 3);
    ASSERT_FALSE(r.err) << OpCodeString(c.op) << ": " << r.err.Text();
    EXPECT_EQ(Word(r.ret), AddressToWord(c.want_caller)) << OpCodeString(c.op);
    EXPECT_EQ(HashToWord(m.State().GetState(kContract, common::Hash())), Uint256(c.want_value))
        << OpCodeString(c.op);
    EXPECT_TRUE(m.State().GetState(kOther, common::Hash()).IsZero()) << OpCodeString(c.op);
    EXPECT_EQ(m.State().GetBalance(kContract), support::BigInt(3)) << "no value moves " << OpCodeString(c.op);
  }
}

// Code of 24576 bytes is stored; one byte more consumes all gas, stores
// nothing and reports no error, under every rule set.
TEST(Evm, CreateCodeSizeLimit) {
  const uint64_t gas = 6'000'000;
  const uint64_t init_cost = 3 + 3 + 3 * 768 + 768 * 768 / 512;  // PUSH2, PUSH1, memory of 768 words
  for (Fork fork : kAllForks) {
    for (uint64_t size : {24576u, 24577u}) {
      Machine m(fork);
      const CreateResult r = m.Evm().Create(AccountRef(kOrigin), Bytes(ReturnZeros(size)), gas, 0);
      const std::string name = std::string(ForkName(fork)) + " " + std::to_string(size);
      ASSERT_FALSE(r.err) << name << ": " << r.err.Text();
      EXPECT_EQ(r.address, crypto::CreateAddress(kOrigin, 0)) << name;
      EXPECT_EQ(m.State().GetNonce(kOrigin), 1u) << name;
      EXPECT_EQ(r.ret.size(), size) << name;
      if (size == 24576) {
        EXPECT_EQ(m.State().GetCodeSize(r.address), 24576u) << name;
        EXPECT_EQ(r.gas_left, gas - init_cost - 200 * 24576) << name;
        EXPECT_EQ(m.State().GetNonce(r.address), fork == Fork::kEIP158 ? 1u : 0u) << name;
      } else {
        EXPECT_EQ(r.gas_left, 0u) << name;
        EXPECT_FALSE(m.State().Exist(r.address)) << name;
      }
    }
  }
}

// Init code that runs but cannot pay for storing its code: Frontier keeps
// the account with empty code, its value and the remaining gas; from
// Homestead on everything is reverted and the gas consumed.
TEST(Evm, CreateCodeDepositOutOfGas) {
  const uint64_t gas = 10'000;
  const uint64_t init_cost = 3 + 3 + 12;  // 100 bytes of memory are 4 words
  for (Fork fork : {Fork::kFrontier, Fork::kHomestead}) {
    Machine m(fork);
    const CreateResult r = m.Evm().Create(AccountRef(kOrigin), Bytes(ReturnZeros(100)), gas, 7);
    EXPECT_EQ(r.err, ErrCodeStoreOutOfGas) << ForkName(fork);
    EXPECT_EQ(r.err.Text(), "contract creation code storage out of gas");
    EXPECT_TRUE(r.ret.empty());
    EXPECT_EQ(m.State().GetNonce(kOrigin), 1u) << "the nonce is spent either way";
    if (fork == Fork::kFrontier) {
      EXPECT_EQ(r.gas_left, gas - init_cost);
      EXPECT_TRUE(m.State().Exist(r.address));
      EXPECT_EQ(m.State().GetCodeSize(r.address), 0u);
      EXPECT_EQ(m.State().GetBalance(r.address), support::BigInt(7));
    } else {
      EXPECT_EQ(r.gas_left, 0u);
      EXPECT_FALSE(m.State().Exist(r.address));
      EXPECT_EQ(m.State().GetBalance(kOrigin), support::BigInt(1'000'000'000));
    }
  }
}

// What CREATE pushes: the address on success, on a code-deposit failure
// before Homestead, and for code refused for its size; 0 otherwise.
TEST(Evm, CreateInstructionResult) {
  struct Case {
    const char* name;
    Fork fork;
    std::string init;
    uint64_t gas;
    bool pushes_address;
    bool exists;
  } cases[] = {
      {"success", Fork::kHomestead, Op(STOP), 100'000, true, true},
      {"deposit out of gas, Frontier", Fork::kFrontier, ReturnZeros(100), 50'000, true, true},
      // From EIP150 the caller keeps a 64th to finish with.
      {"deposit out of gas, from Homestead", Fork::kEIP150, ReturnZeros(100), 50'000, false, false},
      {"code too large", Fork::kEIP150, ReturnZeros(24577), 1'000'000, true, false},
      {"failing init code", Fork::kEIP158, "fe", 100'000, false, false},
  };
  for (const auto& c : cases) {
    Machine m(c.fork);
    const uint64_t init_size = c.init.size() / 2;
    const CallResult r =
        m.Run(MemoryHolding(c.init) + Push(init_size) + Push(0) + Push(0) + Op(CREATE) + ReturnTop(), c.gas);
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    const common::Address created = crypto::CreateAddress(kContract, 0);
    EXPECT_EQ(Word(r.ret), c.pushes_address ? AddressToWord(created) : Uint256()) << c.name;
    EXPECT_EQ(m.State().Exist(created), c.exists) << c.name;
    EXPECT_EQ(m.State().GetNonce(kContract), 1u) << c.name;
  }
}

// CREATE hands the init code all the gas left, all but a 64th from EIP150.
TEST(Evm, CreateInstructionGas) {
  const std::string init = Op(GAS) + Push(0) + Op(SSTORE);  // stores the gas it started with (less 2)
  const uint64_t gas = 1'000'000;
  const uint64_t left = gas - (3 + 3 + 6) - 3 * 3 - 32000;  // MSTORE of the init code, the pushes, CREATE
  for (Fork fork : {Fork::kHomestead, Fork::kEIP150}) {
    Machine m(fork);
    const CallResult r = m.Run(MemoryHolding(init) + Push(init.size() / 2) + Push(0) + Push(0) + Op(CREATE), gas);
    ASSERT_FALSE(r.err) << r.err.Text();
    const uint64_t handed = fork == Fork::kEIP150 ? left - left / 64 : left;
    const common::Address created = crypto::CreateAddress(kContract, 0);
    EXPECT_EQ(HashToWord(m.State().GetState(created, common::Hash())), Uint256(handed - 2)) << ForkName(fork);
  }
}

}  // namespace
}  // namespace tarncore::core::vm

namespace tarncore::core::vm {
namespace {

using namespace testutil;

// A value call the caller cannot fund is refused before any code runs: it
// pushes 0 and hands back all the gas it was given, the stipend included,
// so the caller ends up 2300 richer than the call's price suggests.
TEST(Evm, UnfundedValueCallReturnsGasAndStipend) {
  const uint64_t gas = 100'000;
  Machine m(Fork::kEIP158);
  m.Deploy(kOther, Op(STOP));  // exists and is not empty: no new-account charge
  const CallResult r = m.Run(CallOp(CALL, 0, kOther, 1, 0, 0, 0, 0) + ReturnTop(), gas);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256());
  EXPECT_EQ(r.gas_left, gas - 7 * 3 - (700 + 9000) + 2300 - 15);  // pushes, CALL, stipend back, tail
}

}  // namespace
}  // namespace tarncore::core::vm
