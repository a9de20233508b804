/*
 * Checks how a message is charged and applied, from the pure gas formulas to a receipt for a
 * signed transaction. The free-function tests pass hand-built rule sets to the gas and size checks
 * and pin the values on each side of a limit. The fixture tests run messages through ApplyMessage
 * on an in-memory state, then compare balances, nonces and the gas pool with worked figures.
 * State, header and pool persist between calls within one test, so a test that runs several
 * messages must either revert and refill or follow the sender's rising nonce. A small fake chain
 * serves the ancestor hash lookup.
 */
#include "tarncore/core/state_transition.h"

#include <gtest/gtest.h>

#include <map>

#include "support/hex.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::core {
namespace {

using common::Address;
using common::Hash;
using support::BigInt;

// The 0xaa first byte keeps small values such as Addr(1) to Addr(9) off the precompiled contracts,
// whose addresses are zero but for their low end.
Address Addr(uint8_t last) {
  Address a;
  a[19] = last;
  a[0] = 0xaa;
  return a;
}

// Fork blocks not set here stay inactive, so false gives plain Homestead rules and true stops at
// EIP158. Tests of later forks set more blocks or pass a rule set of their own.
params::ChainConfig Rules(bool eip158) {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  if (eip158) {
    c.EIP150Block = BigInt(0);
    c.EIP155Block = BigInt(0);
    c.EIP158Block = BigInt(0);
  }
  return c;
}

// A funded sender, a block at height 1 and a gas pool of the block's limit.
class StateTransitionTest : public testing::Test {
 protected:
  StateTransitionTest() {
    // The zero root opens an empty state, so the sender funded next is its only account at the
    // start.
    state_ = std::move(*state::StateDB::New(Hash(), &db_));
    state_->SetBalance(sender_, BigInt(1'000'000'000));
    header_.Number = BigInt(1);
    header_.GasLimit = BigInt(10'000'000);
    header_.Coinbase = coinbase_;
    // Non-zero, so the block counts as one before the merge unless a test changes it.
    header_.Difficulty = BigInt(131072);
    header_.Time = BigInt(1000);
    pool_.AddGas(header_.GasLimit);
  }

  // Runs one message from sender_ against the shared state and pool, whose changes stay after the
  // call. The nonce is not looked up: a second successful call needs nonce 1 or a revert in
  // between. Without rules the EVM resolves them from cfg and the header; with rules, a test can
  // run a fork that cfg does not schedule.
  MessageResult Apply(std::optional<Address> to, uint64_t gas, int64_t value = 0, std::vector<uint8_t> data = {},
                      uint64_t nonce = 0, const params::ChainConfig& cfg = Rules(false),
                      std::optional<params::Rules> rules = std::nullopt) {
    types::Message msg(to, sender_, nonce, BigInt(value), BigInt::FromUint64(gas), BigInt(price_), std::move(data),
                       true);
    // ApplyMessage works on references to evm and msg, so both are locals that outlive the call.
    vm::EVM evm(NewEVMContext(msg, header_, nullptr, std::nullopt), *state_, cfg, vm::Config{}, std::move(rules));
    return ApplyMessage(evm, msg, pool_);
  }

  void Deploy(const Address& at, const std::string& hex_code) {
    state_->SetCode(at, *support::HexDecode(hex_code));
  }

  // Declared before state_, which holds a pointer to it: members are destroyed in reverse order,
  // so the state goes first.
  ethdb::MemDatabase db_;
  std::unique_ptr<state::StateDB> state_;
  types::Header header_;
  GasPool pool_;
  const Address sender_ = Addr(1), coinbase_ = Addr(2);
  // Differs from 1 so that a balance check tells wei from gas: 21000 gas must cost 42000.
  const int64_t price_ = 2;
};

TEST(IntrinsicGas, CountsBaseCreationDataBytesAndAccessList) {
  const auto rules = [](params::Fork f) {
    params::Rules r;
    r.fork = f;
    return r;
  };
  const auto frontier = rules(params::Fork::Frontier), homestead = rules(params::Fork::Homestead),
             istanbul = rules(params::Fork::Istanbul), shanghai = rules(params::Fork::Shanghai);
  const std::vector<uint8_t> data = {0, 0, 7};
  const types::AccessList none;
  EXPECT_EQ(IntrinsicGas({}, none, false, homestead), BigInt(21000));
  // Two zero bytes at 4 and one other at 68 add 76; at Istanbul's 16 for the non-zero byte the
  // same data adds 24.
  EXPECT_EQ(IntrinsicGas(data, none, false, homestead), BigInt(21076));
  EXPECT_EQ(IntrinsicGas(data, none, false, istanbul), BigInt(21024));  // EIP-2028
  EXPECT_EQ(IntrinsicGas({}, none, true, homestead), BigInt(53000));
  EXPECT_EQ(IntrinsicGas({}, none, true, frontier), BigInt(21000));  // before Homestead
  // EIP-2930: 2400 per address, 1900 per key, a repeated one counted again.
  const types::AccessList list = {{Addr(1), {common::Hash(), common::Hash()}}, {Addr(1), {}}};
  // Two entries and two keys are charged although the address and the key repeat: 4800 + 3800 on
  // top of 21000.
  EXPECT_EQ(IntrinsicGas({}, list, false, istanbul), BigInt(21000 + 2 * 2400 + 2 * 1900));
  // EIP-3860: 2 per word of init code from Shanghai on, not for a call.
  const std::vector<uint8_t> init(33, 0);
  EXPECT_EQ(IntrinsicGas(init, none, true, istanbul), BigInt(53000 + 33 * 4));
  // 33 bytes round up to two 32-byte words, so the word charge is 4; rounding down would give 2.
  EXPECT_EQ(IntrinsicGas(init, none, true, shanghai), BigInt(53000 + 33 * 4 + 2 * 2));
  EXPECT_EQ(IntrinsicGas(init, none, false, shanghai), BigInt(21000 + 33 * 4));
}

// EIP-3860: a creation's init code is limited from Shanghai on; a call's
// data is not.
TEST(InitCodeSize, LimitedForCreationsFromShanghai) {
  params::Rules istanbul, shanghai;
  istanbul.fork = params::Fork::Istanbul;
  shanghai.fork = params::Fork::Shanghai;
  // Sizes on both sides of the limit: the limit itself passes, one byte more fails.
  const std::vector<uint8_t> at_limit(params::MaxInitCodeSize), over(params::MaxInitCodeSize + 1);
  EXPECT_FALSE(CheckInitCodeSize(at_limit, true, shanghai));
  EXPECT_TRUE(support::Is(CheckInitCodeSize(over, true, shanghai), ErrMaxInitCodeSizeExceeded));
  EXPECT_EQ(CheckInitCodeSize(over, true, shanghai).Text(), "max initcode size exceeded: code size 49153 limit 49152");
  EXPECT_FALSE(CheckInitCodeSize(over, false, shanghai));
  EXPECT_FALSE(CheckInitCodeSize(over, true, istanbul));
}

// Sets the fork alone, which is what the gas checks and the fixture's rules argument need to
// select a rule set without a matching chain config.
params::Rules RulesOf(params::Fork fork) {
  params::Rules r;
  r.fork = fork;
  return r;
}

// EIP-7623's floor (Prague) and EIP-7825's cap (Osaka), each from its own
// rule set only.
TEST(GasFloorAndCap, FromTheirRuleSets) {
  const auto cancun = RulesOf(params::Fork::Cancun), prague = RulesOf(params::Fork::Prague),
             osaka = RulesOf(params::Fork::Osaka);
  const std::vector<uint8_t> data = {0, 0, 7};  // 2 + 4 tokens
  EXPECT_EQ(FloorDataGas({}), 21000u);
  // Six tokens at 10 gas each add 60 to the base of 21000.
  EXPECT_EQ(FloorDataGas(data), 21060u);
  // 60 gas short of the floor, yet accepted, since Cancun has no floor.
  EXPECT_FALSE(CheckFloorDataGas(data, BigInt(21000), cancun));
  EXPECT_FALSE(CheckFloorDataGas(data, BigInt(21060), prague));
  const support::Error low = CheckFloorDataGas(data, BigInt(21059), prague);
  EXPECT_TRUE(support::Is(low, ErrFloorDataGas));
  EXPECT_EQ(low.Text(), "insufficient gas for the calldata floor: gas 21059, floor 21060");

  const BigInt cap = BigInt::FromUint64(params::MaxTxGas), over = cap + BigInt(1);
  EXPECT_FALSE(CheckTxGasCap(over, prague));
  EXPECT_FALSE(CheckTxGasCap(cap, osaka));
  const support::Error high = CheckTxGasCap(over, osaka);
  EXPECT_TRUE(support::Is(high, ErrTxGasLimitTooHigh));
  EXPECT_EQ(high.Text(), "transaction gas limit above the cap: gas 16777217, cap 16777216");
}

// From Prague a transaction pays at least its data's floor, after refunds;
// one that runs past the floor pays what it used. The gas limit must cover
// the floor, and from Osaka may not pass the cap: such messages are invalid
// and buy nothing.
TEST_F(StateTransitionTest, FloorPriceAndGasCapInExecution) {
  // All bytes are non-zero, so they make 400 tokens. That puts the floor of 25000 above the
  // intrinsic 22600, and a plain call shows which of the two was charged.
  const std::vector<uint8_t> data(100, 0xff);  // intrinsic 21000 + 1600, floor 21000 + 4000
  struct Case {
    const char* name;
    params::Fork fork;
    uint64_t gas;
    uint64_t want_used;  // 0: invalid
  };
  const Case cases[] = {
      {"Cancun charges the intrinsic gas", params::Fork::Cancun, 30'000, 22'600},
      {"Prague charges the floor", params::Fork::Prague, 30'000, 25'000},
      {"gas limit at the floor", params::Fork::Prague, 25'000, 25'000},
      {"gas limit below the floor", params::Fork::Prague, 24'999, 0},
      {"Cancun with less than the floor", params::Fork::Cancun, 24'999, 22'600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reverting to this snapshot restores the sender's balance and nonce, which is why each case
    // can send nonce 0.
    const int snap = state_->Snapshot();
    const BigInt before = state_->GetBalance(sender_);
    const MessageResult r = Apply(Addr(3), c.gas, 0, data, 0, Rules(true), RulesOf(c.fork));
    if (c.want_used == 0) {
      EXPECT_TRUE(support::Is(r.err, ErrFloorDataGas)) << r.err.Text();
    } else {
      ASSERT_FALSE(r.err) << r.err.Text();
      EXPECT_EQ(r.used_gas, BigInt::FromUint64(c.want_used));
      EXPECT_EQ(state_->GetBalance(sender_), before - BigInt::FromUint64(c.want_used) * BigInt(price_));
      // What goes back to the pool is measured after the floor: for 30000 gas under Prague 5000
      // return, not the 7400 left after the intrinsic gas.
      EXPECT_EQ(pool_.Gas(), BigInt(10'000'000) - BigInt::FromUint64(c.want_used));
    }
    state_->RevertToSnapshot(snap);
    // The pool is not part of the state, so the revert leaves it reduced. It is replaced before
    // the refill because AddGas adds to what is there.
    pool_ = GasPool();
    pool_.AddGas(BigInt(10'000'000));
  }

  // Code that burns more than the floor pays what it used.
  Deploy(Addr(9), "5b600056");  // JUMPDEST PUSH1 0 JUMP: all the gas
  // Nonce 0 still fits because the loop reverted its messages. This one is kept, so the messages
  // below use nonce 1.
  const MessageResult burnt = Apply(Addr(9), 40'000, 0, data, 0, Rules(true), RulesOf(params::Fork::Prague));
  ASSERT_FALSE(burnt.err) << burnt.err.Text();
  EXPECT_EQ(burnt.used_gas, BigInt(40'000));

  // Above the cap under Osaka: refused before any gas is bought.
  pool_ = GasPool();
  // The cap is above 16 million gas, more than the usual pool of 10 million holds. The larger
  // pool, and a balance that covers the price, leave the cap as the only ground for refusal.
  pool_.AddGas(BigInt(100'000'000));
  const BigInt balance = state_->GetBalance(sender_);
  const MessageResult capped =
      Apply(Addr(3), params::MaxTxGas + 1, 0, {}, 1, Rules(true), RulesOf(params::Fork::Osaka));
  EXPECT_TRUE(support::Is(capped.err, ErrTxGasLimitTooHigh)) << capped.err.Text();
  EXPECT_EQ(pool_.Gas(), BigInt(100'000'000));
  EXPECT_EQ(state_->GetBalance(sender_), balance);
  // Nonce 1 again: the refused message did not use it up.
  const MessageResult at_cap = Apply(Addr(3), params::MaxTxGas, 0, {}, 1, Rules(true), RulesOf(params::Fork::Osaka));
  EXPECT_FALSE(at_cap.err) << at_cap.err.Text();
}

TEST_F(StateTransitionTest, ValueTransferPaysExactlyTheIntrinsicGas) {
  // The target has no code, so nothing runs beyond the intrinsic 21000. The other 29000 of the
  // 50000 bought are returned to sender and pool.
  const MessageResult r = Apply(Addr(3), 50'000, 1000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.used_gas, BigInt(21000));
  EXPECT_EQ(state_->GetBalance(sender_), BigInt(1'000'000'000 - 1000 - 21000 * price_));
  EXPECT_EQ(state_->GetBalance(Addr(3)), BigInt(1000));
  EXPECT_EQ(state_->GetBalance(coinbase_), BigInt(21000 * price_));
  EXPECT_EQ(state_->GetNonce(sender_), 1u);
  EXPECT_EQ(pool_.Gas(), BigInt(10'000'000 - 21000));  // the unused gas went back
}

TEST_F(StateTransitionTest, InvalidMessagesChangeNothingButAreReported) {
  struct Case {
    const char* name;
    uint64_t gas;
    int64_t pool;
    uint64_t nonce;
    std::string want;
  };
  // The first case costs 1.2 billion against a balance of 1 billion, and its gas also exceeds the
  // pool. The expected text therefore pins the order too: the balance is checked before the pool.
  const Case cases[] = {
      {"gas above the balance", 600'000'000, 10'000'000, 0, "insufficient balance to pay for gas"},
      {"gas above the pool", 30'000, 20'000, 0, "gas limit reached"},
      {"below the intrinsic gas", 20'999, 10'000'000, 0, "out of gas"},
      {"nonce too high", 30'000, 10'000'000, 1, "invalid nonce: have 1, expected 0"},
  };
  for (const Case& c : cases) {
    pool_ = GasPool();
    pool_.AddGas(BigInt(c.pool));
    const int snap = state_->Snapshot();
    const MessageResult r = Apply(Addr(3), c.gas, 0, {}, c.nonce);
    EXPECT_EQ(r.err.Text(), c.want) << c.name;
    // The intrinsic gas is charged after the purchase, so that case has already moved balance and
    // pool and is left out of these checks.
    if (c.want != "out of gas") {  // refused before the gas was bought
      EXPECT_EQ(pool_.Gas(), BigInt(c.pool)) << c.name;
      EXPECT_EQ(state_->GetBalance(sender_), BigInt(1'000'000'000)) << c.name;
    }
    // Undoes the gas bought by the intrinsic gas case; the nonce case after it expects the full
    // starting balance.
    state_->RevertToSnapshot(snap);
  }
}

TEST_F(StateTransitionTest, ValueAboveTheBalanceFailsAfterTheGasWasBought) {
  // The value is below the starting balance but above the 999'958'000 left once 42000 is paid for
  // gas. The purchase does not count the value, so the failure comes from the transfer, and the
  // gas stays paid.
  const MessageResult r = Apply(Addr(3), 21'000, 999'999'999);
  EXPECT_EQ(r.err, vm::ErrInsufficientBalance);
  EXPECT_EQ(state_->GetBalance(sender_), BigInt(1'000'000'000 - 21000 * price_));
}

// EIP-4399: DIFFICULTY's opcode answers the mixHash of a block past the
// merge (PREVRANDAO) and the difficulty before; the EVM resolves the rules
// of the block's number, time and place past the merge.
TEST_F(StateTransitionTest, PrevRandaoReplacesTheDifficultyPastTheMerge) {
  params::ChainConfig london = Rules(true);
  for (auto* b : {&london.ByzantiumBlock, &london.ConstantinopleBlock, &london.PetersburgBlock, &london.IstanbulBlock,
                  &london.BerlinBlock, &london.LondonBlock}) {
    *b = BigInt(0);
  }
  // A copy of the London schedule, so the two configs differ only in the terminal difficulty and
  // the Shanghai time.
  params::ChainConfig merged = london;
  merged.TerminalTotalDifficulty = BigInt(0);
  merged.ShanghaiTime = 1000;
  const Hash random = common::HexToHash("0x00000000000000000000000000000000000000000000000000000000cafe0001");
  header_.MixDigest = random;
  // From London on the gas price must cover the block's base fee; zero keeps price_ sufficient.
  header_.BaseFee = BigInt(0);
  Deploy(Addr(4), "44600055");  // DIFFICULTY PUSH1 0 SSTORE
  struct Case {
    const char* name;
    const params::ChainConfig* config;
    int64_t difficulty, time;
    params::Fork fork;
    Hash want;
  };
  // Difficulty 0 alone does not make a block merged: the second case lacks a terminal total
  // difficulty and stays London. Times 999 and 1000 sit on either side of shanghaiTime.
  const Case cases[] = {
      {"before the merge", &london, 131072, 1000, params::Fork::London, common::BigToHash(BigInt(131072))},
      {"difficulty 0 on a chain that never merges", &london, 0, 1000, params::Fork::London, Hash()},
      {"past the merge", &merged, 0, 999, params::Fork::Paris, random},
      {"past the merge at shanghaiTime", &merged, 0, 1000, params::Fork::Shanghai, random},
  };
  for (const Case& c : cases) {
    header_.Difficulty = BigInt(c.difficulty);
    header_.Time = BigInt(c.time);
    // The cases build on one another without a revert, so the nonce is read from the state. Slot 0
    // carries over as well: the second case must overwrite the first one's 131072 with zero.
    types::Message msg(Addr(4), sender_, state_->GetNonce(sender_), BigInt(0), BigInt(100'000), BigInt(price_), {},
                       true);
    // Built here rather than through Apply so that the fork the EVM resolved can be read from it.
    vm::EVM evm(NewEVMContext(msg, header_, nullptr, std::nullopt), *state_, *c.config, vm::Config{});
    EXPECT_EQ(evm.rules.fork, c.fork) << c.name;
    const MessageResult r = ApplyMessage(evm, msg, pool_);
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(state_->GetState(Addr(4), Hash()), c.want) << c.name;
  }
}

TEST_F(StateTransitionTest, FailureInsideTheCodeStillPaysForAllGas) {
  Deploy(Addr(4), "5b600056");  // JUMPDEST PUSH1 0 JUMP: forever
  // A round of the loop costs 12 gas (1 + 3 + 8), so the 79000 left after the intrinsic gas run
  // out. The message stays valid: err is unset, the nonce rises and the beneficiary is paid for
  // the whole limit.
  const MessageResult r = Apply(Addr(4), 100'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.used_gas, BigInt(100'000));
  EXPECT_EQ(state_->GetBalance(coinbase_), BigInt(100'000 * price_));
  EXPECT_EQ(state_->GetNonce(sender_), 1u);
}

TEST_F(StateTransitionTest, RefundIsCappedAtHalfTheGasUsed) {
  // Clears two set slots: 30000 of refunds against 31012 gas used.
  Deploy(Addr(5), "6000600055600060015500");
  // Both slots must hold a non-zero value beforehand, since only clearing a set slot earns the
  // 15000 refund. Here the first byte is set, which is enough.
  state_->SetState(Addr(5), Hash(), Hash(std::array<uint8_t, 32>{1}));
  Hash one;
  one[31] = 1;
  state_->SetState(Addr(5), one, one);
  const MessageResult r = Apply(Addr(5), 100'000);
  ASSERT_FALSE(r.err) << r.err.Text();
  // 21000 intrinsic, four pushes at 3 and two clearing stores at 5000.
  EXPECT_EQ(r.required_gas, BigInt(31012));
  // Half of 31012 is 15506, less than the 30000 earned, so the cap decides the refund.
  EXPECT_EQ(r.used_gas, BigInt(31012 - 15506));
}

TEST_F(StateTransitionTest, CallToAMissingAccountCreatesIt) {
  for (bool eip158 : {false, true}) {
    // A fresh address for each round, as both run on the same state and the first account
    // survives.
    const Address to = Addr(eip158 ? 7 : 6);
    const MessageResult r = Apply(to, 30'000, 0, {}, state_->GetNonce(sender_), Rules(eip158));
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_TRUE(state_->Exist(to));
    // Finalises the pending changes; the flag says whether empty accounts are deleted on the way.
    state_->IntermediateRoot(eip158);
    // Left empty, it survives only without the EIP158 clean-up.
    EXPECT_EQ(state_->Exist(to), !eip158);
  }
}

// Headers 0..4, each pointing at its parent.
class FakeChain final : public ChainContext {
 public:
  FakeChain() {
    Hash parent;
    for (int i = 0; i < 5; ++i) {
      types::Header h;
      h.Number = BigInt(i);
      h.ParentHash = parent;
      // Taken after ParentHash is set, because the hash covers it; the next header then links to
      // this one. Header 0 has the zero hash as its parent.
      parent = h.Hash();
      headers_[parent] = h;
      last_ = h;
    }
  }
  Address Author(const types::Header& h) const override { return h.Coinbase; }
  std::optional<types::Header> GetHeader(const Hash& hash, uint64_t number) const override {
    auto it = headers_.find(hash);
    // Hash and number must both match, so a walk that miscounts its height finds nothing.
    if (it == headers_.end() || it->second.Number != BigInt::FromUint64(number)) return std::nullopt;
    return it->second;
  }
  // Header 5 on top of the stored ones. It is not in the map itself, like a block still being
  // executed.
  types::Header Child() const {
    types::Header h;
    h.Number = BigInt(5);
    h.ParentHash = last_.Hash();
    return h;
  }
  // Searches by number, independently of the parent links that the test wants to see followed; an
  // unknown number gives the zero hash.
  Hash HashOf(int n) const {
    for (const auto& [hash, h] : headers_)
      if (h.Number == BigInt(n)) return hash;
    return {};
  }

 private:
  std::map<Hash, types::Header> headers_;
  types::Header last_;
};

TEST(GetHashFn, WalksParentsAndGivesZeroOutsideTheChain) {
  FakeChain chain;
  auto get = GetHashFn(chain.Child(), &chain);
  // The direct parent, whose hash the child header already carries; reaching number 0 below takes
  // the walk through the stored headers.
  EXPECT_EQ(get(4), chain.HashOf(4));
  EXPECT_EQ(get(0), chain.HashOf(0));
  EXPECT_EQ(get(5), Hash());  // the reference block itself
  EXPECT_EQ(get(9), Hash());
}

TEST_F(StateTransitionTest, ApplyTransactionWritesTheReceipt) {
  auto key = crypto::GenerateKey();
  ASSERT_TRUE(key);
  const Address from = crypto::PubkeyToAddress(key->pub);
  state_->SetBalance(from, BigInt(10'000'000));
  const params::ChainConfig cfg = Rules(true);
  // Init code logging one topic-less event, then returning no code.
  types::TxData d;
  d.Price = BigInt(1);
  d.GasLimit = BigInt(100'000);
  d.Payload = *support::HexDecode("60006000a000");  // PUSH1 0 PUSH1 0 LOG0 STOP
  auto tx = types::SignTx(types::Transaction(d), *types::MakeSigner(cfg, header_), *key);
  ASSERT_TRUE(tx);
  // Gives the state the transaction's hash and index for the logs it will record, so it has to
  // come before the run.
  state_->Prepare((*tx)->Hash(), Hash(), 0);
  // Starts above zero to show that the gas is added to the running total rather than written over
  // it.
  BigInt used(1000);
  const TransactionResult r =
      ApplyTransaction(cfg, nullptr, std::nullopt, pool_, *state_, header_, **tx, used, vm::Config{});
  ASSERT_FALSE(r.err) << r.err.Text();
  // 53597 in all: the creation's base, the data bytes, two pushes and a LOG0 without data. Empty
  // returned code adds no deposit cost.
  const uint64_t want_gas = 53000 + 3 * 4 + 3 * 68 + 3 + 3 + 375;  // three zero, three non-zero bytes
  EXPECT_EQ(r.gas, BigInt::FromUint64(want_gas));
  EXPECT_EQ(used, BigInt::FromUint64(1000 + want_gas));
  EXPECT_EQ(r.receipt->CumulativeGasUsed, used);
  // The address derives from the sender and the nonce it had before the transaction, 0.
  EXPECT_EQ(r.receipt->ContractAddress, crypto::CreateAddress(from, 0));
  ASSERT_EQ(r.receipt->Logs.size(), 1u);
  EXPECT_EQ(r.receipt->Logs[0]->Address, crypto::CreateAddress(from, 0));
  EXPECT_EQ(r.receipt->TxHash, (*tx)->Hash());
  // Before Byzantium a receipt carries the 32-byte state root, and this config stops at EIP158.
  EXPECT_EQ(r.receipt->PostState.size(), 32u);
  EXPECT_TRUE(types::BloomLookup(r.receipt->Bloom, r.receipt->ContractAddress.array()));
}

}  // namespace
}  // namespace tarncore::core
