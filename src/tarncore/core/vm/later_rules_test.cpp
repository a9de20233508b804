// The instructions and rules from Byzantium to Istanbul, each against the
// figures of its EIP: REVERT and the return data (140, 211), STATICCALL
// (214), the shifts (145), CREATE2's address (1014), EXTCODEHASH (1052),
// net SSTORE metering (1283, 2200), CHAINID and SELFBALANCE (1344, 1884).
#include <gtest/gtest.h>

#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/testutil_evm.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::vm {
namespace {

using namespace testutil;  // NOLINT

// REVERT hands its output back, keeps the gas left and undoes the frame's
// changes; the caller sees 0, the output in memory and as return data.
TEST(LaterRules, RevertKeepsGasAndOutputAndUndoesState) {
  Machine m(Fork::kByzantium);
  // Stores 1 in slot 1, then reverts with the word 0x2a.
  m.Deploy(kOther, Push(1) + Push(1) + Op(SSTORE) + Push(0x2a) + Push(0) + Op(MSTORE) + Push(32) + Push(0) + Op(REVERT));
  const auto top = m.Call(kOther, 100000);
  EXPECT_EQ(top.err, ErrExecutionReverted);
  EXPECT_EQ(Word(top.ret), Uint256(0x2a));
  EXPECT_GT(top.gas_left, 100000u - 30000);  // only what ran was paid
  EXPECT_TRUE(m.State().GetState(kOther, common::BigToHash(support::BigInt(1))).IsZero());

  // The caller: [success, RETURNDATASIZE, the word at 0] summed into one word.
  const auto r = m.Run(CallOp(CALL, 50000, kOther, 0, 0, 0, 0, 32) + Op(RETURNDATASIZE) + Op(ADD) + Push(0) +
                       Op(MLOAD) + Op(ADD) + ReturnTop());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256(0 + 32 + 0x2a));
}

// Copying past the end of the return data fails the frame.
TEST(LaterRules, ReturnDataCopyOutOfBoundsFailsTheFrame) {
  Machine m(Fork::kByzantium);
  m.Deploy(kOther, Push(7) + Push(0) + Op(MSTORE) + Push(32) + Push(0) + Op(RETURN));
  const std::string call = CallOp(CALL, 50000, kOther, 0, 0, 0, 0, 0) + Op(POP);
  EXPECT_FALSE(m.Run(call + Push(32) + Push(0) + Push(0) + Op(RETURNDATACOPY) + Op(STOP)).err);
  const auto past = m.Run(call + Push(1) + Push(32) + Push(0) + Op(RETURNDATACOPY) + Op(STOP), 100000);
  EXPECT_EQ(past.err, ErrReturnDataOutOfBounds);
  EXPECT_EQ(past.gas_left, 0u);
}

// Under STATICCALL every state change fails the callee: a store, a log, a
// CALL with value, a creation and a self-destruct; reads work.
TEST(LaterRules, StaticCallForbidsStateChanges) {
  struct Case {
    const char* name;
    std::string callee;
    uint64_t want;  // the success flag
  };
  const Case cases[] = {
      {"read", Push(0) + Op(SLOAD) + Op(POP) + Push(kOrigin) + Op(BALANCE) + Op(STOP), 1},
      {"store", Push(1) + Push(0) + Op(SSTORE), 0},
      {"log", Push(0) + Push(0) + Op(LOG0), 0},
      {"call with value", CallOp(CALL, 0, kOrigin, 1, 0, 0, 0, 0), 0},
      {"call without value", CallOp(CALL, 0, kOrigin, 0, 0, 0, 0, 0), 1},
      {"create", Push(0) + Push(0) + Push(0) + Op(CREATE), 0},
      {"selfdestruct", Push(kOrigin) + Op(SELFDESTRUCT), 0},
  };
  for (const Case& c : cases) {
    Machine m(Fork::kByzantium);
    m.Deploy(kOther, c.callee, 10);
    const auto r = m.Run(CallOp(STATICCALL, 100000, kOther, 0, 0, 0, 0, 0) + ReturnTop());
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(Word(r.ret), Uint256(c.want)) << c.name;
  }
}

// EIP-145's examples.
TEST(LaterRules, Shifts) {
  const Uint256 one(1), max = Uint256::Max(), high = Uint256(1) << 255;
  struct Case {
    OpCode op;
    Uint256 value, shift, want;
  };
  const Case cases[] = {
      {SHL, one, Uint256(1), Uint256(2)},       {SHL, one, Uint256(255), high},  {SHL, one, Uint256(256), Uint256()},
      {SHL, max, Uint256(1), max - Uint256(1)}, {SHR, high, Uint256(1), high >> 1}, {SHR, high, Uint256(255), one},
      {SHR, max, Uint256(256), Uint256()},      {SAR, high, Uint256(1), (Uint256(3) << 254)},
      {SAR, high, Uint256(256), max},           {SAR, max, Uint256(0x100), max},  {SAR, Uint256(0x7f) << 248, Uint256(254), one},
      {SAR, max, Uint256(0), max},
  };
  for (const Case& c : cases) {
    Machine m(Fork::kConstantinople);
    const auto r = m.Run(Push(c.value) + Push(c.shift) + Op(c.op) + ReturnTop());
    ASSERT_FALSE(r.err) << OpCodeString(c.op);
    EXPECT_EQ(Word(r.ret), c.want) << OpCodeString(c.op) << " " << c.value.Hex() << " by " << c.shift.Hex();
  }
  // Not an instruction before Constantinople.
  EXPECT_EQ(Machine(Fork::kByzantium).Run(Push(1) + Push(1) + Op(SHL)).err.Text(), "invalid opcode 0x1b");
}

// EIP-1014's examples: the address of the sender, the salt and the init code.
TEST(LaterRules, Create2Addresses) {
  struct Case {
    const char *sender, *salt, *code, *want;
  };
  const Case cases[] = {
      {"0x0000000000000000000000000000000000000000", "00", "00", "0x4D1A2e2bB4F88F0250f26Ffff098B0b30B26BF38"},
      {"0xdeadbeef00000000000000000000000000000000", "00", "00", "0xB928f69Bb1D91Cd65274e3c79d8986362984fDA3"},
      {"0xdeadbeef00000000000000000000000000000000", "feed000000000000000000000000000000000000", "00",
       "0xD04116cDd17beBE565EB2422F2497E06cC1C9833"},
      {"0x00000000000000000000000000000000deadbeef", "cafebabe", "deadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef"
       "deadbeefdeadbeefdeadbeefdeadbeefdeadbeef", "0x1d8bfDC5D46DC4f61D6b6115972536eBE6A8854C"},
      {"0x0000000000000000000000000000000000000000", "00", "", "0xE33C0C7F7df4809055C3ebA6c09CFe4BaF1BD9e0"},
  };
  for (const Case& c : cases) {
    Machine m(Fork::kConstantinople);
    const auto r = m.Evm().Create2(AccountRef(common::HexToAddress(c.sender)), Bytes(c.code), 100000, Uint256(),
                                   Uint256::FromBigEndian(Bytes(c.salt)));
    EXPECT_EQ(r.address, common::HexToAddress(c.want)) << c.want;
  }
  // The same address twice collides: the second creation fails with all its gas.
  Machine m(Fork::kConstantinople);
  const std::string create2 = Push(0) + Push(0) + Push(0) + Push(0) + Op(CREATE2);
  const auto r = m.Run(create2 + create2 + ReturnTop());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256());
}

// EXTCODEHASH, CHAINID and SELFBALANCE.
TEST(LaterRules, AccountReadsAndTheChainId) {
  Machine m(Fork::kIstanbul);
  m.Deploy(kOther, "6001");
  m.State().AddBalance(Addr(0x5a), support::BigInt(1));  // an account without code
  const auto hash = [&](const common::Address& a) { return Word(m.Run(Push(a) + Op(EXTCODEHASH) + ReturnTop()).ret); };
  EXPECT_EQ(hash(kOther), HashToWord(common::Hash(crypto::Keccak256(Bytes("6001")))));
  EXPECT_EQ(hash(Addr(0x5a)), HashToWord(common::Hash(crypto::Keccak256(std::span<const uint8_t>{}))));
  EXPECT_EQ(hash(Addr(0x5b)), Uint256());  // missing
  EXPECT_EQ(Word(m.Run(Op(CHAINID) + ReturnTop()).ret), Uint256(1));
  m.State().AddBalance(kContract, support::BigInt(77));
  EXPECT_EQ(Word(m.Run(Op(SELFBALANCE) + ReturnTop()).ret), Uint256(77));
}

// EIP-1283 (Constantinople) and EIP-2200 (Istanbul): the gas and refund of
// each sequence of stores to slot 0, from its value at the transaction's
// start; Petersburg keeps the old prices.
TEST(LaterRules, NetSstoreMetering) {
  struct Case {
    const char* code;
    uint64_t original;
    uint64_t gas_1283, refund_1283, gas_2200, refund_2200;
  };
  const Case cases[] = {
      {"60006000556000600055", 0, 412, 0, 1612, 0},
      {"60006000556001600055", 0, 20212, 0, 20812, 0},
      {"60016000556000600055", 0, 20212, 19800, 20812, 19200},
      {"60016000556002600055", 0, 20212, 0, 20812, 0},
      {"60006000556000600055", 1, 5212, 15000, 5812, 15000},
      {"60006000556001600055", 1, 5212, 4800, 5812, 4200},
      {"60026000556000600055", 1, 5212, 15000, 5812, 15000},
      {"60026000556001600055", 1, 5212, 4800, 5812, 4200},
      {"60016000556001600055", 1, 412, 0, 1612, 0},
      {"600160005560006000556001600055", 0, 40218, 19800, 40818, 19200},
      {"600060005560016000556000600055", 1, 10218, 19800, 10818, 19200},
  };
  for (const Case& c : cases) {
    for (const Fork fork : {Fork::kConstantinople, Fork::kIstanbul}) {
      Machine m(fork);
      m.Deploy(kContract, c.code);
      if (c.original != 0) m.State().SetState(kContract, common::Hash(), common::BigToHash(support::BigInt(1)));
      m.State().FinaliseTx(true);  // the value above is the one the transaction begins with
      const auto r = m.Call(kContract, 100000);
      ASSERT_FALSE(r.err) << c.code;
      const bool istanbul = fork == Fork::kIstanbul;
      EXPECT_EQ(100000 - r.gas_left, istanbul ? c.gas_2200 : c.gas_1283) << ForkName(fork) << " " << c.code;
      EXPECT_EQ(m.State().GetRefund(), support::BigInt::FromUint64(istanbul ? c.refund_2200 : c.refund_1283))
          << ForkName(fork) << " " << c.code;
    }
  }
  // Petersburg: 20000 for the set, 5000 for the reset, 15000 back for it.
  Machine p(Fork::kPetersburg);
  const auto r = p.Run("60016000556000600055", 100000);
  EXPECT_EQ(100000 - r.gas_left, 25012u);
  EXPECT_EQ(p.State().GetRefund(), support::BigInt(15000));
  // EIP-2200's sentry: a store with 2300 gas or less left fails.
  Machine s(Fork::kIstanbul);
  EXPECT_EQ(s.Run("6001600055", 2306).err, ErrOutOfGas);
  EXPECT_FALSE(s.Run("6001600055", 2307 + 20000).err);
}

}  // namespace
}  // namespace tarncore::core::vm
