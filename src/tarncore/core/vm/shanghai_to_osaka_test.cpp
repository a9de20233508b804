// The instructions and machine rules from Shanghai to Osaka, each against
// its EIP's rules and cases: PUSH0 (3855), the init code limit and price
// (3860), the warm coinbase (3651), transient storage (1153), MCOPY (5656),
// SELFDESTRUCT's new rule (6780), BLOBHASH and BLOBBASEFEE (4844, 7516),
// CLZ (7939).
#include <gtest/gtest.h>

#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/jump_table.h"
#include "tarncore/core/vm/testutil_evm.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {
namespace {

using namespace testutil;  // NOLINT

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}
common::Hash Slot(uint64_t n) { return WordToHash(Uint256(n)); }

// Each instruction is undefined before its rule set and has its EIP's
// price from it on.
TEST(NewerRules, InstructionsFromTheirRuleSets) {
  struct Case {
    OpCode op;
    params::Fork first;
    uint64_t gas;
  };
  const Case cases[] = {
      {PUSH0, params::Fork::Shanghai, 2}, {TLOAD, params::Fork::Cancun, 100},  {TSTORE, params::Fork::Cancun, 100},
      {MCOPY, params::Fork::Cancun, 3},   {BLOBHASH, params::Fork::Cancun, 3}, {BLOBBASEFEE, params::Fork::Cancun, 2},
      {CLZ, params::Fork::Osaka, 5},
  };
  for (const Case& c : cases) {
    const auto before = static_cast<params::Fork>(static_cast<int>(c.first) - 1);
    EXPECT_FALSE(InstructionSet(before)[c.op].valid) << OpCodeString(c.op);
    for (int f = static_cast<int>(c.first); f < params::kForkCount; ++f) {
      const Operation& o = InstructionSet(static_cast<params::Fork>(f))[c.op];
      EXPECT_TRUE(o.valid) << OpCodeString(c.op) << " " << f;
      EXPECT_EQ(o.constant_gas, c.gas) << OpCodeString(c.op);
    }
  }
  EXPECT_EQ(Machine(Fork::kLondon).Run(Op(PUSH0)).err.Text(), "invalid opcode 0x5f");
  EXPECT_EQ(Machine(Fork::kPrague).Run(Push(1) + Op(CLZ)).err.Text(), "invalid opcode 0x1e");
}

// EIP-3855's cases: one PUSH0 for 2 gas, 1024 of them fill the stack, 1025
// overflow it.
TEST(NewerRules, Push0) {
  Machine m(Fork::kShanghai);
  const StructLogger& log = m.Trace();
  const auto r = m.Run(Op(PUSH0) + ReturnTop());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256());
  EXPECT_EQ(StepCost(log, PUSH0), 2u);
  EXPECT_FALSE(Machine(Fork::kShanghai).Run(Repeat(Op(PUSH0), 1024)).err);
  EXPECT_EQ(Machine(Fork::kShanghai).Run(Repeat(Op(PUSH0), 1025)).err.Text(), "stack limit reached 1024 (1024)");
}

// EIP-7939's cases, and its price of 5.
TEST(NewerRules, Clz) {
  const Uint256 high = Uint256(1) << 255;
  const struct {
    Uint256 x;
    uint64_t want;
  } cases[] = {
      {Uint256(), 256},      {high, 0}, {Uint256::Max(), 0}, {high >> 1, 1}, {Uint256::Max() >> 1, 1},
      {Uint256(1), 255},     {Uint256(1) << 64, 191}, {Uint256(0xff) << 128, 120},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kOsaka);
    const StructLogger& log = m.Trace();
    const auto r = m.Run(Push(c.x) + Op(CLZ) + ReturnTop());
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(Word(r.ret), Uint256(c.want)) << c.x.Hex();
    EXPECT_EQ(StepCost(log, CLZ), 5u);
  }
}

// EIP-5656's cases (memory laid out before, copied, read back; 6 gas each
// with no growth), and a copy that grows memory pays for the growth.
TEST(NewerRules, MCopy) {
  const struct {
    uint64_t dst, src, len;
    const char *pre, *post;
  } cases[] = {
      {0, 32, 32,
       "0000000000000000000000000000000000000000000000000000000000000000"
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
       "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"},
      {0, 0, 32, "0101010101010101010101010101010101010101010101010101010101010101",
       "0101010101010101010101010101010101010101010101010101010101010101"},
      {0, 1, 8, "0001020304050607080000000000000000000000000000000000000000000000",
       "0102030405060708080000000000000000000000000000000000000000000000"},
      {1, 0, 8, "0001020304050607080000000000000000000000000000000000000000000000",
       "0000010203040506070000000000000000000000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    const std::string pre = c.pre;
    std::string code;
    for (size_t i = 0; i < pre.size(); i += 64)
      code += Op(PUSH32) + pre.substr(i, 64) + Push(i / 2) + Op(MSTORE);
    code += Push(c.len) + Push(c.src) + Push(c.dst) + Op(MCOPY);
    code += Push(pre.size() / 2) + Push(0) + Op(RETURN);
    Machine m(Fork::kCancun);
    const StructLogger& log = m.Trace();
    const auto r = m.Run(code);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(support::HexEncode(r.ret), c.post) << c.dst << " " << c.src << " " << c.len;
    EXPECT_EQ(StepCost(log, MCOPY), 6u);
  }
  // Into empty memory: 3 + 3 × 2 words + the growth to 3 words (9), the
  // larger of the two ranges; a zero length copies and grows nothing.
  Machine m(Fork::kCancun);
  const StructLogger& log = m.Trace();
  const auto r = m.Run(Push(64) + Push(32) + Push(0) + Op(MCOPY) + Push(0) + Push(1000) + Push(2000) + Op(MCOPY) +
                       Op(MSIZE) + ReturnTop());
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(Word(r.ret), Uint256(96));
  EXPECT_EQ(StepCost(log, MCOPY, 0), 3u + 6 + 9);
  EXPECT_EQ(StepCost(log, MCOPY, 1), 3u);
}

// EIP-1153: slots per account that read zero until written, are shared by
// the frames of one transaction, are undone with a failed frame, are gone
// when the transaction ends, and cannot be written under a static call.
TEST(NewerRules, TransientStorage) {
  const std::string load0 = Push(0) + Op(TLOAD);
  const std::string store = Push(7) + Push(0) + Op(TSTORE);
  {
    // Written, read back, untouched persistent storage; a callee sees its
    // own slots, a DELEGATECALL callee the caller's.
    Machine m(Fork::kCancun);
    m.Deploy(kOther, load0 + ReturnTop());
    const std::string call = CallOp(CALL, 50000, kOther, 0, 0, 0, 32, 32) + Op(POP) + Push(32) + Op(MLOAD);
    const std::string dcall = CallOp(DELEGATECALL, 50000, kOther, 0, 0, 0, 64, 32) + Op(POP) + Push(64) + Op(MLOAD);
    // [own slot 0] + 10 × [callee's] + 100 × [delegate's] into one word.
    const auto r = m.Run(store + load0 + call + Push(10) + Op(MUL) + Op(ADD) + dcall + Push(100) + Op(MUL) +
                         Op(ADD) + ReturnTop());
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(Word(r.ret), Uint256(7 + 0 + 700));
    EXPECT_TRUE(m.State().GetState(kContract, Slot(0)).IsZero());
    EXPECT_EQ(m.State().GetTransientState(kContract, Slot(0)), Slot(7));
    // The transaction ends: nothing is left.
    m.State().FinaliseTx(true);
    EXPECT_TRUE(m.State().GetTransientState(kContract, Slot(0)).IsZero());
  }
  {
    // A callee's writes are undone when it reverts, kept when it returns.
    Machine m(Fork::kCancun);
    m.Deploy(Addr(0xaa), Push(5) + Push(1) + Op(TSTORE) + Push(0) + Push(0) + Op(REVERT));
    m.Deploy(Addr(0xbb), Push(6) + Push(1) + Op(TSTORE) + Op(STOP));
    const auto r = m.Run(CallOp(CALL, 50000, Addr(0xaa), 0, 0, 0, 0, 0) + CallOp(CALL, 50000, Addr(0xbb), 0, 0, 0, 0, 0) +
                         Op(STOP));
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(m.State().GetTransientState(Addr(0xaa), Slot(1)).IsZero());
    EXPECT_EQ(m.State().GetTransientState(Addr(0xbb), Slot(1)), Slot(6));
  }
  {
    // Under STATICCALL TLOAD works and TSTORE fails the callee.
    Machine m(Fork::kCancun);
    m.Deploy(Addr(0xaa), load0 + Op(POP) + Op(STOP));
    m.Deploy(Addr(0xbb), store + Op(STOP));
    const auto r = m.Run(CallOp(STATICCALL, 50000, Addr(0xaa), 0, 0, 0, 0, 0) +
                         CallOp(STATICCALL, 50000, Addr(0xbb), 0, 0, 0, 0, 0) + Push(10) + Op(MUL) + Op(ADD) +
                         ReturnTop());
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(Word(r.ret), Uint256(1));
  }
  // 100 gas each, with no warm or cold price and no stipend rule: a TSTORE
  // runs with less than 2300 gas left.
  Machine m(Fork::kCancun);
  const StructLogger& log = m.Trace();
  EXPECT_FALSE(m.Run(store + load0 + Op(STOP), 300).err);
  EXPECT_EQ(StepCost(log, TSTORE), 100u);
  EXPECT_EQ(StepCost(log, TLOAD), 100u);
}

// EIP-6780: SELFDESTRUCT deletes only an account created in the same
// transaction; any other only gives its balance away (to itself: kept).
TEST(NewerRules, SelfdestructOnlyDeletesANewAccount) {
  const common::Address heir = Addr(0x4e1);
  {
    Machine m(Fork::kCancun);
    m.Deploy(kOther, Push(heir) + Op(SELFDESTRUCT), 50);
    m.State().SetState(kOther, Slot(1), Slot(2));
    EXPECT_FALSE(m.Call(kOther, 100000).err);
    EXPECT_FALSE(m.State().HasSuicided(kOther));
    EXPECT_EQ(m.State().GetBalance(kOther), support::BigInt(0));
    EXPECT_EQ(m.State().GetBalance(heir), support::BigInt(50));
    EXPECT_EQ(m.State().GetCodeSize(kOther), 1u + 20 + 1);
    EXPECT_EQ(m.State().GetState(kOther, Slot(1)), Slot(2));
  }
  {
    Machine m(Fork::kCancun);
    m.Deploy(kOther, Op(ADDRESS) + Op(SELFDESTRUCT), 50);
    EXPECT_FALSE(m.Call(kOther, 100000).err);
    EXPECT_EQ(m.State().GetBalance(kOther), support::BigInt(50));
  }
  {
    // Before Cancun the same code is deleted.
    Machine m(Fork::kShanghai);
    m.Deploy(kOther, Push(heir) + Op(SELFDESTRUCT), 50);
    EXPECT_FALSE(m.Call(kOther, 100000).err);
    EXPECT_TRUE(m.State().HasSuicided(kOther));
  }
  {
    // Init code that self-destructs: created in this transaction, deleted,
    // its balance given to the heir.
    Machine m(Fork::kCancun);
    const std::string init = Push(heir) + Op(SELFDESTRUCT);
    const auto r = m.Evm().Create(AccountRef(kOrigin), Bytes(init), 100000, Uint256(9));
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(m.State().CreatedInTransaction(r.address));
    EXPECT_TRUE(m.State().HasSuicided(r.address));
    EXPECT_EQ(m.State().GetBalance(heir), support::BigInt(9));
    m.State().FinaliseTx(true);
    EXPECT_FALSE(m.State().Exist(r.address));
    EXPECT_FALSE(m.State().CreatedInTransaction(r.address));
  }
}

// BLOBHASH reads the transaction's versioned hashes (zero past the last,
// and for every index on this chain, which carries no blobs); BLOBBASEFEE
// is the context's, 1 without blobs.
TEST(NewerRules, BlobHashAndBlobBaseFee) {
  Machine m(Fork::kCancun);
  const auto hash = [&](const Uint256& i) { return Word(m.Run(Push(i) + Op(BLOBHASH) + ReturnTop()).ret); };
  EXPECT_EQ(hash(Uint256()), Uint256());
  m.Evm().BlobHashes = {Slot(0x0101), Slot(0x0102)};
  EXPECT_EQ(hash(Uint256(1)), Uint256(0x0102));
  EXPECT_EQ(hash(Uint256(2)), Uint256());
  EXPECT_EQ(hash(Uint256(1) << 64), Uint256());
  EXPECT_EQ(Word(m.Run(Op(BLOBBASEFEE) + ReturnTop()).ret), Uint256(1));
}

// EIP-3860: CREATE and CREATE2 pay 2 per word of init code and fail the
// frame beyond 49152 bytes, as if out of gas.
TEST(NewerRules, InitCodeLimitAndPrice) {
  const auto create = [](OpCode op, uint64_t size) {
    std::string s = op == CREATE2 ? Push(0) : "";
    return s + Push(size) + Push(0) + Push(0) + Op(op) + Op(STOP);
  };
  for (const OpCode op : {CREATE, CREATE2}) {
    const uint64_t hash = op == CREATE2 ? 6 : 0;
    // 64 bytes: 32000 + 2 words of memory (6) + 2 × (2 + hash) per word.
    Machine shanghai(Fork::kShanghai), berlin(Fork::kBerlin);
    const StructLogger& log = shanghai.Trace();
    const StructLogger& old = berlin.Trace();
    EXPECT_FALSE(shanghai.Run(create(op, 64)).err);
    EXPECT_FALSE(berlin.Run(create(op, 64)).err);
    EXPECT_EQ(StepCost(log, op), 32000u + 6 + 2 * (2 + hash)) << OpCodeString(op);
    EXPECT_EQ(StepCost(old, op), 32000u + 6 + 2 * hash) << OpCodeString(op);

    EXPECT_FALSE(Machine(Fork::kShanghai).Run(create(op, params::MaxInitCodeSize), 10'000'000).err);
    const auto over = Machine(Fork::kShanghai).Run(create(op, params::MaxInitCodeSize + 1), 10'000'000);
    EXPECT_EQ(over.err, ErrOutOfGas) << OpCodeString(op);
    EXPECT_EQ(over.gas_left, 0u);
    EXPECT_FALSE(Machine(Fork::kBerlin).Run(create(op, params::MaxInitCodeSize + 1), 10'000'000).err);
  }
}

// EIP-3651: from Shanghai on a transaction starts with the coinbase warm.
TEST(NewerRules, CoinbaseStartsWarm) {
  const common::Address coinbase = Addr(0xc0b);
  for (const Fork f : {Fork::kLondon, Fork::kShanghai}) {
    Machine m(f);
    m.Evm().Coinbase = coinbase;
    m.Evm().PrepareAccessList(kOrigin, kContract);
    EXPECT_EQ(m.State().AddressInAccessList(coinbase), f == Fork::kShanghai) << ForkName(f);
  }
}

// The precompiled contracts of Prague (BLS12-381, 0x0b-0x11) and Osaka
// (P256VERIFY, 0x100) exist, and start warm (EIP-2929), from their rule set
// on: before it a call there reaches an empty account.
TEST(NewerRules, PraguesAndOsakasPrecompiles) {
  const common::Address g1add = Addr(0x0b), map_fp2 = Addr(0x11), p256 = Addr(0x100);
  for (const Fork f : {Fork::kCancun, Fork::kPrague, Fork::kOsaka}) {
    SCOPED_TRACE(ForkName(f));
    Machine m(f);
    m.Evm().PrepareAccessList(kOrigin, kContract);
    EXPECT_EQ(m.State().AddressInAccessList(g1add), f >= Fork::kPrague);
    EXPECT_EQ(m.State().AddressInAccessList(map_fp2), f >= Fork::kPrague);
    EXPECT_EQ(m.State().AddressInAccessList(p256), f >= Fork::kOsaka);
    EXPECT_FALSE(m.State().AddressInAccessList(Addr(0x12)));
    // G1ADD of two points at infinity (256 zero bytes) answers the point at
    // infinity, 128 bytes, for 375 gas.
    const CallResult r = m.Run(CallOp(CALL, 375, g1add, 0, 0, 256, 0, 0) + Op(RETURNDATASIZE) + Op(MUL) + ReturnTop());
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(Word(r.ret), Uint256(f >= Fork::kPrague ? 128 : 0));
  }
}

}  // namespace
}  // namespace tarncore::core::vm
