#include "tarncore/core/tx_pool.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "tarncore/core/errors.h"
#include "tarncore/core/testutil_tx_pool.h"

namespace tarncore::core {

// Checks the pool's indexes against each other.
struct TxPoolInspector {
  static void ExpectConsistent(TxPool& pool, state::StateDB& head) {
    // Held over the whole check, so that the maps compared below all belong to the same moment.
    std::shared_lock lock(pool.mu_);
    size_t listed = 0;
    // An ASSERT that fails in here returns from the lambda only; the checks after the two calls
    // still run.
    auto check_lists = [&](const auto& lists, bool pending) {
      for (const auto& [addr, list] : lists) {
        ASSERT_FALSE(list.Empty()) << addr.Hex();
        listed += list.Len();
        // Reading the first item needs a non-empty list, which the ASSERT above ensures. For a
        // pending list this becomes a running counter: with head nonce 3, the nonces must be 3, 4,
        // 5 and so on.
        uint64_t expect = list.items().begin()->first;
        if (pending) {
          EXPECT_EQ(expect, head.GetNonce(addr)) << "pending list starts off the account nonce";
        }
        for (const auto& [nonce, tx] : list.items()) {
          // Looked up by hash, so a list entry whose transaction was dropped from all_ or replaced
          // there under another hash is caught.
          auto it = pool.all_.find(tx->Hash());
          ASSERT_TRUE(it != pool.all_.end()) << "listed transaction missing from all";
          EXPECT_EQ(pool.SenderOf(tx), addr);
          EXPECT_EQ(tx->Nonce(), nonce);
          if (pending) {
            EXPECT_EQ(nonce, expect++) << "gap in the pending list of " << addr.Hex();
          }
        }
        if (pending) {
          EXPECT_FALSE(pool.queue_.contains(addr) && pool.queue_.at(addr).Contains(list.items().begin()->first));
        } else {
          EXPECT_LE(list.Len(), pool.config_.AccountQueue);
        }
      }
    };
    check_lists(pool.pending_, true);
    check_lists(pool.queue_, false);
    // Each listed transaction was found in all_ above, so differing totals mean that one is listed
    // twice or not at all.
    EXPECT_EQ(listed, pool.all_.size()) << "a transaction of all is in no list, or in two";
    // Checked in one direction only: each transaction of all_ must be in the heap, while heap
    // entries for transactions that have already left the pool are tolerated.
    std::set<common::Hash> heap;
    for (const auto& tx : pool.priced_.entries()) heap.insert(tx->Hash());
    for (const auto& [hash, tx] : pool.all_) EXPECT_TRUE(heap.contains(hash)) << "priced heap misses a transaction";
    // The two global limits bound the pool as a sum, not separately: with 4 and 2, six pending
    // transactions and an empty queue are within it.
    EXPECT_LE(pool.all_.size(), pool.config_.GlobalSlots + pool.config_.GlobalQueue);
    for (const auto& hash : pool.locals_.Hashes()) {
      EXPECT_TRUE(pool.all_.contains(hash)) << "a local mark outlived its transaction";
    }
  }
  static size_t Locals(TxPool& pool) {
    std::shared_lock lock(pool.mu_);
    return pool.locals_.size();
  }
};

namespace {

using support::BigInt;
using types::Transactions;
using types::TransactionPtr;

// 10^18, the balance of each funded account. Gas is paid on top of the value, so a transfer of
// exactly this amount is not payable.
const BigInt kEther = BigInt(1'000'000'000) * BigInt(1'000'000'000);

class TxPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chain_.Change([&](state::StateDB& s) {
      for (size_t i = 0; i + 1 < acc_.addrs.size(); ++i) s.SetBalance(acc_.addrs[i], kEther);
    });
  }
  void Start(TxPoolConfig config = DefaultTxPoolConfig, params::ChainConfig cc = {}) {
    cc.ChainId = BigInt(1);
    cc.HomesteadBlock = BigInt(0);
    chain_config_ = std::move(cc);
    pool_ = NewTxPool(config, chain_config_, mux_, [this] { return chain_.State(); },
                      [this] { return chain_.GasLimit(); }, clock_);
    clock_->AwaitSleepers(1);
  }
  const common::Address& Addr(size_t i) const { return acc_.addrs[i]; }
  // Senders and nonces of a content map, for compact expectations.
  static std::map<common::Address, std::vector<uint64_t>> Nonces(const AccountTxs& txs) {
    std::map<common::Address, std::vector<uint64_t>> out;
    for (const auto& [addr, list] : txs) {
      for (const auto& tx : list) out[addr].push_back(tx->Nonce());
    }
    return out;
  }
  void ExpectConsistent() { TxPoolInspector::ExpectConsistent(*pool_, *chain_.State().value()); }

  params::ChainConfig chain_config_;  // the pool keeps a reference
  testutil::TestAccounts acc_{8};  // the last one has no funds
  testutil::TestChain chain_;
  event::TypeMux mux_;
  std::shared_ptr<testutil::ManualClock> clock_ = std::make_shared<testutil::ManualClock>();
  testutil::TxPreRecorder events_{mux_};
  // Declared last and therefore destroyed first: the pool holds callbacks into chain_ and a link
  // to mux_, which must outlive it.
  std::unique_ptr<TxPool> pool_;
};

TEST_F(TxPoolTest, ValidationRefusesInOrderAndLeavesThePoolUnchanged) {
  chain_.Change([&](state::StateDB& s) { s.SetNonce(Addr(1), 3); });
  Start();
  const BigInt two256 = BigInt(1).Lsh(256);
  auto unsigned_tx = types::NewTransaction(0, common::Address{}, 1, 21000, 1, {});
  struct Case {
    const char* name;
    TransactionPtr tx;
    support::Error want;
  };
  const Case cases[] = {
      {"below the price floor", acc_.Transfer(0, 0, 0), ErrUnderpriced},
      {"no signature", unsigned_tx, ErrInvalidSender},
      {"nonce below the account's", acc_.Transfer(1, 2, 1), ErrNonce},
      {"more gas than a block", acc_.Transfer(0, 0, 1, 1'000'001), ErrGasLimit},
      {"value above 256 bits", acc_.Transfer(0, 0, 1, 21000, two256), ErrValueTooHigh},
      {"unfunded sender", acc_.Transfer(7, 0, 1), ErrInsufficientFunds},
      {"value beyond the balance", acc_.Transfer(0, 0, 1, 21000, kEther), ErrInsufficientFunds},
      {"gas below intrinsic", acc_.Transfer(0, 0, 1, 20999), ErrIntrinsicGas},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pool_->Add(c.tx), c.want) << c.name;
  }
  // A gas price above 256 bits (built by hand: the helper takes 64-bit prices).
  auto big_price = types::NewTransaction(0, common::Address{}, 1, 21000, two256, {});
  big_price = types::SignTx(*big_price, *acc_.signer, acc_.keys[0]).value();
  EXPECT_EQ(pool_->Add(big_price), ErrGasPriceTooHigh);
  // A typed transaction before the rule set of its type (EIP-2718), named
  // in the refusal; the same refusal whatever else it fails.
  types::TxData typed;
  typed.Type = types::DynamicFeeTxType;
  typed.ChainID = 1;
  typed.GasLimit = 21000;
  typed.Price = 1;
  typed.Recipient = common::Address{};
  auto dynamic_fee = types::SignTx(types::Transaction(typed), *types::NewLondonSigner(1), acc_.keys[0]).value();
  const support::Error refused = pool_->Add(dynamic_fee);
  EXPECT_TRUE(support::Is(refused, types::ErrTxTypeNotSupported)) << refused.Text();
  EXPECT_EQ(refused.Text(), "transaction type 2 not supported before London");

  EXPECT_EQ(pool_->Stats().Pending + pool_->Stats().Queued, 0u);
  EXPECT_TRUE(events_.Take().empty());

  auto tx = acc_.Transfer(0, 0, 1);
  ASSERT_FALSE(pool_->Add(tx));
  EXPECT_EQ(pool_->Add(tx).Text(), "known transaction: " + tx->Hash().Hex().substr(2));
  EXPECT_EQ(pool_->AddBatch({acc_.Transfer(7, 0, 1), unsigned_tx}), support::Error{}) << "batch ignores refusals";
}

// Admission follows the rules of the block after the head: from Istanbul a
// non-zero data byte costs 16 (EIP-2028), from Byzantium a sender with code
// is refused (EIP-3607).
TEST_F(TxPoolTest, AdmissionFollowsTheRulesOfTheNextBlock) {
  chain_.Change([&](state::StateDB& s) { s.SetCode(Addr(2), {0x00}); });
  params::ChainConfig istanbul;
  istanbul.EIP150Block = istanbul.EIP155Block = istanbul.EIP158Block = istanbul.ByzantiumBlock =
      istanbul.ConstantinopleBlock = istanbul.PetersburgBlock = BigInt(0);
  istanbul.IstanbulBlock = BigInt(1);  // the block after the genesis head
  Start(DefaultTxPoolConfig, istanbul);
  const auto with_byte = [&](size_t from, int64_t gas) {
    auto tx = types::NewTransaction(0, common::Address{}, 1, BigInt(gas), BigInt(1), std::vector<uint8_t>{0x01});
    return types::SignTx(*tx, *acc_.signer, acc_.keys[from]).value();
  };
  EXPECT_EQ(pool_->Add(with_byte(0, 21016)), ErrIntrinsicGas);  // before SetHead: the pool's own default rules
  pool_->SetHead(types::Header{});
  EXPECT_EQ(pool_->Add(with_byte(0, 21015)), ErrIntrinsicGas);
  EXPECT_FALSE(pool_->Add(with_byte(0, 21016)));
  EXPECT_EQ(pool_->Add(acc_.Transfer(2, 0, 1)), ErrSenderNoEOA);
}

TEST_F(TxPoolTest, NonceGapWaitsInTheQueueUntilFilled) {
  Start();
  auto tx0 = acc_.Transfer(0, 0, 1), tx1 = acc_.Transfer(0, 1, 1), tx2 = acc_.Transfer(0, 2, 1);
  // Nonce 2 arrives while the account is at 0, so it can only be queued, and nothing is announced
  // for it yet.
  ASSERT_FALSE(pool_->Add(tx2));
  EXPECT_EQ(pool_->Stats().Queued, 1u);
  EXPECT_TRUE(events_.Take().empty());

  ASSERT_FALSE(pool_->Add(tx0));
  // Take also empties the recorder, so each later call returns only the events posted since this
  // one.
  EXPECT_EQ(events_.Take(), (Transactions{tx0}));
  EXPECT_EQ(pool_->Stats().Pending, 1u);
  EXPECT_EQ(pool_->Stats().Queued, 1u);

  ASSERT_FALSE(pool_->Add(tx1));
  EXPECT_EQ(events_.Take(), (Transactions{tx1, tx2})) << "announced in the order they became pending";
  EXPECT_EQ(Nonces(pool_->Pending().value()), (std::map<common::Address, std::vector<uint64_t>>{{Addr(0), {0, 1, 2}}}));
  EXPECT_EQ(pool_->Stats().Queued, 0u);
  // The pool's own state runs ahead of the chain: the head nonce is still 0, but 0, 1 and 2 are
  // pending, so the next usable nonce is 3.
  EXPECT_EQ(pool_->State()->GetNonce(Addr(0)), 3u);
  ExpectConsistent();
}

TEST_F(TxPoolTest, ReplacementMustRaiseThePriceByTheFullBump) {
  Start();
  // Nonce 0 is executable at once, while 5 waits behind the missing 1 to 4, so the same rule is
  // tried on both lists.
  for (uint64_t nonce : {0, 5}) {  // pending, then queued
    SCOPED_TRACE(nonce);
    auto old = acc_.Transfer(0, nonce, 100);
    ASSERT_FALSE(pool_->Add(old));
    // Discards the announcement of the first transaction, which would otherwise spoil the
    // emptiness check after the replacement.
    events_.Take();
    // With a bump of 10 percent on a price of 100 the threshold is 110, and reaching it is not
    // enough: 110 is refused and 111 is the lowest price accepted.
    EXPECT_EQ(pool_->Add(acc_.Transfer(0, nonce, 110)), ErrReplaceUnderpriced);
    EXPECT_EQ(pool_->Get(old->Hash()), old) << "a refused replacement leaves the old transaction";
    ExpectConsistent();

    auto better = acc_.Transfer(0, nonce, 111);
    ASSERT_FALSE(pool_->Add(better));
    EXPECT_EQ(pool_->Get(old->Hash()), nullptr);
    EXPECT_EQ(pool_->Get(better->Hash()), better);
    EXPECT_TRUE(events_.Take().empty()) << "an in-place replacement is not announced";
    ExpectConsistent();
  }
  EXPECT_EQ(pool_->Stats().Pending, 1u);
  EXPECT_EQ(pool_->Stats().Queued, 1u);
}

params::ChainConfig LondonConfig() {
  params::ChainConfig c;
  c.EIP150Block = c.EIP155Block = c.EIP158Block = c.ByzantiumBlock = c.ConstantinopleBlock = c.PetersburgBlock =
      c.IstanbulBlock = c.BerlinBlock = c.LondonBlock = BigInt(0);
  return c;
}
// A London head whose next block's base fee is zero, so these tests' small
// caps all clear it.
types::Header ZeroBaseFeeHead() {
  types::Header h;
  h.BaseFee = BigInt(0);
  return h;
}

// Where fee caps are involved a replacement must raise both the fee cap and
// the tip by the full bump (reaching it is enough, as wallets bump by 10%).
TEST_F(TxPoolTest, FeeCapReplacementMustRaiseBothCapsByTheBump) {
  Start(DefaultTxPoolConfig, LondonConfig());
  pool_->SetHead(ZeroBaseFeeHead());
  auto old = acc_.DynamicFee(0, 0, 100, 10);
  ASSERT_FALSE(pool_->Add(old));
  struct Case {
    const char* name;
    types::TransactionPtr tx;
    bool replaces;
  };
  const Case cases[] = {
      {"fee cap raised, tip not", acc_.DynamicFee(0, 0, 200, 10), false},
      {"tip raised, fee cap short by one", acc_.DynamicFee(0, 0, 109, 50), false},
      {"both raised by 10%", acc_.DynamicFee(0, 0, 110, 11), true},
      // A legacy price is both caps: 121 is 110 + 10%, and far above 11.
      {"legacy at 120", acc_.Transfer(0, 0, 120), false},
      {"legacy at 121", acc_.Transfer(0, 0, 121), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const support::Error err = pool_->Add(c.tx);
    EXPECT_EQ(err, c.replaces ? support::Error() : support::Error(ErrReplaceUnderpriced)) << err.Text();
    EXPECT_EQ(pool_->Get(c.tx->Hash()) != nullptr, c.replaces);
  }
  EXPECT_EQ(pool_->Stats().Pending, 1u);
  ExpectConsistent();
}

// From Prague on, a sender whose code is a delegation designator (EIP-7702)
// has at most one transaction in the pool: its code may spend the balance
// from any transaction. A replacement of that one is still taken; other
// senders are not limited.
TEST_F(TxPoolTest, DelegatedSenderHasOneTransactionAtATime) {
  params::ChainConfig prague = LondonConfig();
  prague.TerminalTotalDifficulty = BigInt(0);
  prague.ShanghaiTime = prague.CancunTime = prague.PragueTime = 0;
  chain_.Change([&](state::StateDB& s) {
    s.SetCode(Addr(0), types::AddressToDelegation(common::HexToAddress("0x00000000000000000000000000000000000000aa")));
  });
  Start(DefaultTxPoolConfig, prague);
  pool_->SetHead(ZeroBaseFeeHead());
  ASSERT_FALSE(pool_->Add(acc_.DynamicFee(0, 0, 100, 10)));
  EXPECT_EQ(pool_->Add(acc_.DynamicFee(0, 1, 100, 10)), ErrDelegatedSenderInFlight);
  EXPECT_FALSE(pool_->Add(acc_.DynamicFee(0, 0, 110, 11)));
  ASSERT_FALSE(pool_->Add(acc_.DynamicFee(1, 0, 100, 10)));
  EXPECT_FALSE(pool_->Add(acc_.DynamicFee(1, 1, 100, 10)));
  EXPECT_EQ(pool_->Stats().Pending, 3u);
  ExpectConsistent();
}

// The pool ranks by the tip paid, not the fee cap: a full pool evicts the
// transaction with the least tip however high its fee cap.
TEST_F(TxPoolTest, FullPoolEvictsTheLeastTip) {
  TxPoolConfig config;
  config.GlobalSlots = 2;
  config.GlobalQueue = 1;
  Start(config, LondonConfig());
  pool_->SetHead(ZeroBaseFeeHead());
  auto high_cap_low_tip = acc_.DynamicFee(0, 0, 1000, 1);
  ASSERT_FALSE(pool_->Add(high_cap_low_tip));
  ASSERT_FALSE(pool_->Add(acc_.Transfer(1, 0, 5)));
  ASSERT_FALSE(pool_->Add(acc_.DynamicFee(2, 0, 6, 6)));
  EXPECT_EQ(pool_->Add(acc_.DynamicFee(3, 0, 2000, 1)), ErrUnderpriced) << "a tip no higher than the least pooled";
  auto newcomer = acc_.DynamicFee(3, 0, 4, 2);
  ASSERT_FALSE(pool_->Add(newcomer));
  EXPECT_EQ(pool_->Get(high_cap_low_tip->Hash()), nullptr);
  EXPECT_EQ(pool_->Get(newcomer->Hash()), newcomer);
  ExpectConsistent();
}

// A pending transaction that the base fee priced out waits in the pool, and
// is announced again, with its sender's later ones, once a new head lowers
// the base fee to its cap: not while it is still priced out, and not when it
// paid all along.
TEST_F(TxPoolTest, PricedOutTransactionsAreAnnouncedAgainWhenTheBaseFeeFalls) {
  Start(DefaultTxPoolConfig, LondonConfig());
  pool_->SetHead(ZeroBaseFeeHead());
  std::mutex mu;
  std::vector<Transactions> again;
  auto sub = mux_.SubscribeFunc<TxsPayableAgainEvent>([&](const event::TypeMuxEvent& ev) {
    std::lock_guard lock(mu);
    again.push_back(ev.As<TxsPayableAgainEvent>()->Txs);
  });
  auto a0 = acc_.DynamicFee(0, 0, 100, 1), a1 = acc_.DynamicFee(0, 1, 1000, 1), b0 = acc_.DynamicFee(1, 0, 1000, 1),
       c0 = acc_.DynamicFee(2, 0, 300, 1);
  ASSERT_EQ(pool_->AddBatch({a0, a1, b0, c0}), support::Error{});
  struct Step {
    int64_t base_fee;
    std::vector<Transactions> want;
  };
  const Step steps[] = {
      {200, {}},          // past a0's cap: it waits
      {150, {}},          // lower, still past it
      {400, {}},          // past c0's too
      {300, {{c0}}},      // c0 pays again (its cap is the base fee)
      {90, {{a0, a1}}},   // a0 too, and a1 behind it
      {80, {}},           // both paid already
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.base_fee);
    chain_.Mine(mux_, [](state::StateDB&) {}, BigInt(step.base_fee));
    std::lock_guard lock(mu);
    EXPECT_EQ(std::exchange(again, {}), step.want);
  }
  sub->Unsubscribe();
  EXPECT_EQ(pool_->Stats().Pending, 4u);
  ExpectConsistent();
}

TEST_F(TxPoolTest, NewHeadDropsIncludedAndDemotesUnpayable) {
  Start();
  // tx1 moves most of the balance, so a balance drop makes it alone unpayable.
  auto tx0 = acc_.Transfer(0, 0, 1), tx1 = acc_.Transfer(0, 1, 1, 21000, kEther.Quo(2)),
       tx2 = acc_.Transfer(0, 2, 1), tx3 = acc_.Transfer(0, 3, 1);
  ASSERT_EQ(pool_->AddBatch({tx0, tx1, tx2, tx3}), support::Error{});
  EXPECT_EQ(events_.Take().size(), 4u);

  // The checks that follow read the pool directly, so they depend on it having handled the new
  // head by the time Mine returns.
  chain_.Mine(mux_, [&](state::StateDB& s) { s.SetNonce(Addr(0), 1); });  // tx0 included
  EXPECT_EQ(pool_->Get(tx0->Hash()), nullptr);
  EXPECT_EQ(pool_->Stats().Pending, 3u);
  ExpectConsistent();

  // The balance falls to a quarter of kEther. tx1 moves half and is dropped, which leaves a hole
  // at nonce 1; tx2 and tx3 are still payable but can no longer run, so they go back to the queue.
  chain_.Mine(mux_, [&](state::StateDB& s) { s.SetBalance(Addr(0), kEther.Quo(4)); });
  EXPECT_EQ(pool_->Get(tx1->Hash()), nullptr) << "unpayable";
  EXPECT_EQ(pool_->Stats().Pending, 0u);
  EXPECT_EQ(Nonces(pool_->Content().Queued), (std::map<common::Address, std::vector<uint64_t>>{{Addr(0), {2, 3}}}));
  EXPECT_EQ(pool_->State()->GetNonce(Addr(0)), 1u);
  ExpectConsistent();

  // Filling the gap again promotes the demoted ones, announcing all three.
  auto refill = acc_.Transfer(0, 1, 1);
  ASSERT_FALSE(pool_->Add(refill));
  EXPECT_EQ(events_.Take(), (Transactions{refill, tx2, tx3}));
}

TEST_F(TxPoolTest, QueuedTransactionsExpireAfterLifetimeWithoutPromotion) {
  Start();
  ASSERT_FALSE(pool_->Add(acc_.Transfer(0, 5, 1)));  // never promoted: no heartbeat
  ASSERT_FALSE(pool_->Add(acc_.Transfer(1, 0, 1)));
  ASSERT_FALSE(pool_->Add(acc_.Transfer(1, 2, 1)));  // heartbeat from nonce 0
  // Far less than the three hours of Lifetime, so account 1, promoted at the start, keeps its
  // nonce 2. Account 0 has no promotion to count from and loses its nonce 5 in the first expiry
  // pass.
  clock_->Advance(std::chrono::seconds(61));
  EXPECT_EQ(Nonces(pool_->Content().Queued), (std::map<common::Address, std::vector<uint64_t>>{{Addr(1), {2}}}));

  // Now account 1's promotion is three hours and 61 seconds old, past Lifetime, so its queued
  // nonce goes as well.
  clock_->Advance(DefaultTxPoolConfig.Lifetime);
  EXPECT_EQ(pool_->Stats().Queued, 0u);
  EXPECT_EQ(pool_->Stats().Pending, 1u) << "expiry touches only the queue";
  ExpectConsistent();
}

// An account whose pending transactions were all included keeps its
// heartbeat: a later nonce waiting in the queue for the one before it (which
// may arrive a moment later over another connection) has not expired a
// minute on. Account 0 queues it before the inclusion, account 1 after.
TEST_F(TxPoolTest, QueuedTransactionsOfAnAccountWhosePendingWereIncludedDoNotExpire) {
  Start();
  ASSERT_FALSE(pool_->AddBatch({acc_.Transfer(0, 0, 1), acc_.Transfer(1, 0, 1), acc_.Transfer(0, 2, 1)}));
  // Both accounts move to nonce 1, which empties their pending lists. Account 0 already has nonce
  // 2 queued here and has to keep it through the change.
  chain_.Mine(mux_, [&](state::StateDB& s) {
    s.SetNonce(Addr(0), 1);
    s.SetNonce(Addr(1), 1);
  });
  ASSERT_EQ(pool_->Stats().Pending, 0u);
  ASSERT_FALSE(pool_->Add(acc_.Transfer(1, 2, 1)));

  clock_->Advance(std::chrono::seconds(61));
  EXPECT_EQ(Nonces(pool_->Content().Queued),
            (std::map<common::Address, std::vector<uint64_t>>{{Addr(0), {2}}, {Addr(1), {2}}}));
  // Nonce 1 is what both accounts now need next, so each promotes it together with the waiting 2.
  ASSERT_FALSE(pool_->AddBatch({acc_.Transfer(0, 1, 1), acc_.Transfer(1, 1, 1)}));
  EXPECT_EQ(Nonces(*pool_->Pending()),
            (std::map<common::Address, std::vector<uint64_t>>{{Addr(0), {1, 2}}, {Addr(1), {1, 2}}}));
  ExpectConsistent();
}

// A future transaction that would join a full queue is refused, not
// accepted and then dropped by the cap; one that closes the gap, or replaces
// a queued one, still gets in.
TEST_F(TxPoolTest, FullAccountQueueRefusesFutureTransactionsInsteadOfDroppingThem) {
  TxPoolConfig config;
  config.AccountQueue = 2;
  Start(config);
  ASSERT_FALSE(pool_->AddBatch({acc_.Transfer(0, 2, 1), acc_.Transfer(0, 3, 1)}));
  EXPECT_EQ(pool_->Add(acc_.Transfer(0, 4, 1)), ErrAccountQueueFull);
  EXPECT_EQ(pool_->Add(acc_.Transfer(0, 1, 1)), ErrAccountQueueFull) << "a gap would remain before it";
  EXPECT_FALSE(pool_->Add(acc_.Transfer(0, 3, 2))) << "a replacement takes no new place";
  // Nonce 0 is accepted although 2 and 3 still fill the queue, because it is executable and needs
  // no queue place. Nonce 1 then closes the gap and takes 2 and 3 with it, so 4 is next in line
  // and becomes pending too.
  EXPECT_FALSE(pool_->Add(acc_.Transfer(0, 0, 1)));
  EXPECT_FALSE(pool_->Add(acc_.Transfer(0, 1, 1)));
  EXPECT_EQ(Nonces(*pool_->Pending()), (std::map<common::Address, std::vector<uint64_t>>{{Addr(0), {0, 1, 2, 3}}}));
  EXPECT_FALSE(pool_->Add(acc_.Transfer(0, 4, 1)));
  EXPECT_EQ(pool_->Stats().Queued, 0u);
  ExpectConsistent();
}

TEST_F(TxPoolTest, FullPoolEvictsTheCheapestRemoteTransactionButNotLocalOnes) {
  TxPoolConfig config;
  config.GlobalSlots = 4;
  config.GlobalQueue = 2;
  Start(config);
  auto local = acc_.Transfer(0, 0, 1);
  pool_->SetLocal(local);
  ASSERT_FALSE(pool_->Add(local));
  auto cheapest_remote = acc_.Transfer(1, 0, 2);
  ASSERT_FALSE(pool_->Add(cheapest_remote));
  // Fills the pool exactly: the local one, the cheapest remote one and these four make six, the
  // sum of both limits. Each account has a single transaction, below AccountSlots, so the excess
  // over GlobalSlots is not cut.
  for (size_t i = 2; i < 6; ++i) ASSERT_FALSE(pool_->Add(acc_.Transfer(i, 0, 10)));

  EXPECT_EQ(pool_->Add(acc_.Transfer(6, 0, 1)), ErrUnderpriced) << "no more than the cheapest pooled";
  // Price 3 beats the remote transaction at 2, which is evicted. The local one at 1 is cheaper
  // still but is passed over.
  auto newcomer = acc_.Transfer(6, 0, 3);
  ASSERT_FALSE(pool_->Add(newcomer));
  EXPECT_EQ(pool_->Get(cheapest_remote->Hash()), nullptr);
  EXPECT_EQ(pool_->Get(local->Hash()), local);
  EXPECT_EQ(pool_->Get(newcomer->Hash()), newcomer);
  EXPECT_EQ(pool_->Stats().Pending, 6u);
  ExpectConsistent();

  // A replacement that will be refused evicts nobody.
  EXPECT_EQ(pool_->Add(acc_.Transfer(6, 0, 3, 21000, 2)), ErrReplaceUnderpriced);
  // The refused transaction had the price of the one it would replace, and another value so that
  // its hash was new. The pool is full, so an eviction made before the refusal would show here as
  // five.
  EXPECT_EQ(pool_->Stats().Pending, 6u);
}

TEST_F(TxPoolTest, OnlyTransactionsMarkedLocalSkipThePriceFloor) {
  Start();
  pool_->SetGasPrice(BigInt(10));
  auto cheap = acc_.Transfer(0, 0, 5);
  EXPECT_EQ(pool_->Add(cheap), ErrUnderpriced);
  // The same transaction is accepted once marked, so the earlier refusal for its price left
  // nothing behind that blocks it.
  pool_->SetLocal(cheap);
  EXPECT_FALSE(pool_->Add(cheap));

  auto remote = acc_.Transfer(1, 0, 15);
  ASSERT_FALSE(pool_->Add(remote));
  // Now 15 is below the floor as well as 5, but only the unmarked transaction is dropped.
  pool_->SetGasPrice(BigInt(20));
  EXPECT_EQ(pool_->Get(remote->Hash()), nullptr) << "a raised floor drops remote transactions below it";
  EXPECT_EQ(pool_->Get(cheap->Hash()), cheap);
  EXPECT_EQ(pool_->GasPrice(), BigInt(20));
}

TEST_F(TxPoolTest, LocalMarksLastOnlyWhileTheirTransactionsArePooled) {
  Start();
  // Marked, then refused: unmarked at once.
  auto stale = acc_.Transfer(0, 0, 1, 20999);
  pool_->SetLocal(stale);
  EXPECT_EQ(pool_->Add(stale), ErrIntrinsicGas);
  // Marked and pooled; a second submission of it is refused as known and
  // keeps the mark.
  auto mined = acc_.Transfer(0, 0, 1), replaced = acc_.Transfer(1, 0, 1), removed = acc_.Transfer(2, 0, 1);
  for (const auto& tx : {mined, replaced, removed}) {
    pool_->SetLocal(tx);
    ASSERT_FALSE(pool_->Add(tx));
  }
  pool_->SetLocal(mined);
  EXPECT_TRUE(pool_->Add(mined));
  // Three, not four: the mark of the refused one is gone, and submitting a pooled transaction
  // again neither removed nor doubled its mark.
  EXPECT_EQ(TxPoolInspector::Locals(*pool_), 3u);

  chain_.Mine(mux_, [&](state::StateDB& s) { s.SetNonce(Addr(0), 1); });  // included
  // The mark belongs to a hash, not to an account, so the replacement from the same sender does
  // not inherit it.
  ASSERT_FALSE(pool_->Add(acc_.Transfer(1, 0, 2)));                       // replaced by a remote one
  pool_->Remove(removed->Hash());
  EXPECT_EQ(TxPoolInspector::Locals(*pool_), 0u);
  ExpectConsistent();
}

TEST_F(TxPoolTest, PendingOverflowEvensOutTheLargestRemoteAccounts) {
  Start();
  Transactions batch;
  for (uint64_t n = 0; n < 17; ++n) batch.push_back(acc_.Transfer(0, n, 1));
  ASSERT_EQ(pool_->AddBatch(batch), support::Error{});
  EXPECT_EQ(pool_->Stats().Pending, 17u) << "below GlobalSlots nobody is cut";
  // Destroyed explicitly, because the assignment in Start would otherwise build the second pool
  // while the first still shares mux_ and the clock.
  pool_.reset();

  TxPoolConfig config;
  config.GlobalSlots = 8;
  config.AccountSlots = 2;
  Start(config);
  batch.clear();
  for (uint64_t n = 0; n < 6; ++n) batch.push_back(acc_.Transfer(0, n, 1));
  for (uint64_t n = 0; n < 4; ++n) batch.push_back(acc_.Transfer(1, n, 1));
  // Ten pending against a limit of 8, with both accounts above their 2 guaranteed slots. The
  // larger one gives up both surplus transactions, going from 6 to 4, and the smaller keeps its 4.
  ASSERT_EQ(pool_->AddBatch(batch), support::Error{});
  auto pending = Nonces(pool_->Pending().value());
  EXPECT_EQ(pending[Addr(0)].size(), 4u);
  EXPECT_EQ(pending[Addr(1)].size(), 4u);
  EXPECT_EQ(pool_->State()->GetNonce(Addr(0)), 4u) << "the next nonce follows the cut";
  ExpectConsistent();

  // The queue cannot promote across the hole the cut left.
  ASSERT_FALSE(pool_->Add(acc_.Transfer(0, 6, 1)));
  // Nonces 0 to 3 are left after the cut, so 6 waits for 4 and 5, which were dropped and not moved
  // to the queue.
  EXPECT_EQ(pool_->Stats().Queued, 1u);
  ExpectConsistent();
}

TEST_F(TxPoolTest, RandomOperationsKeepTheIndexesConsistent) {
  TxPoolConfig config;
  config.GlobalSlots = 12;
  config.GlobalQueue = 6;
  config.AccountSlots = 2;
  config.AccountQueue = 4;
  Start(config);
  // The fixed seed makes a given build repeat the same sequence, so a reported step can be reached
  // again.
  std::mt19937 rng(17);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  std::vector<uint64_t> base(6, 0);  // head nonces
  Transactions seen;
  auto random_tx = [&] {
    const size_t from = pick(6);
    // Nonces run from the head nonce to seven above it, which mixes executable transactions, gaps
    // and replacements in small lists.
    auto tx = acc_.Transfer(from, base[from] + pick(8), 1 + static_cast<int64_t>(pick(30)), 21000,
                            pick(4) == 0 ? kEther.Quo(3) : BigInt(1));
    if (pick(8) == 0) pool_->SetLocal(tx);
    // Refused transactions are remembered too, so later removals and removed-block events also
    // name some the pool does not hold.
    seen.push_back(tx);
    return tx;
  };
  for (int step = 0; step < 1500; ++step) {
    // Out of 20 values, 10 add one transaction, 2 add a batch, 3 remove one, and 15, 16 and 17
    // each have their own operation; the rest mine a block. While seen is empty, 12 to 14 and 17
    // mine as well, since picking from nothing would divide by zero.
    const size_t op = pick(20);
    if (op < 10) {
      (void)pool_->Add(random_tx());
    } else if (op < 12) {
      Transactions batch;
      for (size_t i = pick(6); i > 0; --i) batch.push_back(random_tx());
      (void)pool_->AddBatch(batch);
    } else if (op < 15 && !seen.empty()) {
      pool_->Remove(seen[pick(seen.size())]->Hash());
    } else if (op == 15) {
      pool_->SetGasPrice(BigInt(1 + static_cast<int64_t>(pick(5))));
    } else if (op == 16) {
      clock_->Advance(std::chrono::minutes(1 + pick(120)));
    } else if (op == 17 && !seen.empty()) {
      (void)mux_.Post(RemovedTransactionEvent{{seen[pick(seen.size())], seen[pick(seen.size())]}});
    } else {
      chain_.Mine(mux_, [&](state::StateDB& s) {
        for (size_t i = 0; i < 6; ++i) {
          // Advances by 0 to 2, whether or not the pool ever held those nonces, and updates base
          // so that later transactions start from the new head.
          base[i] += pick(3);
          s.SetNonce(Addr(i), base[i]);
          s.SetBalance(Addr(i), pick(3) == 0 ? kEther.Quo(2) : kEther);
        }
      });
    }
    chain_.Mine(mux_, [](state::StateDB&) {});  // lets a posted removal finish before the check
    ExpectConsistent();
    // Stops at the first inconsistent step, because later ones would only report the same damage
    // again.
    if (HasFailure()) {
      ADD_FAILURE() << "at step " << step;
      break;
    }
  }
  events_.Take();
}

TEST_F(TxPoolTest, QueueOverflowDropsTheMostRecentlyActiveAccountsFirst) {
  TxPoolConfig config;
  config.GlobalQueue = 4;
  Start(config);
  // Account 0 was promoted long ago, account 1 just now; account 2 never.
  ASSERT_FALSE(pool_->Add(acc_.Transfer(0, 0, 1)));
  // Separates the two promotion times while staying under a minute. Both accounts have nonce 0
  // pending and lack 1, so what they add from nonce 2 on stays queued.
  clock_->Advance(std::chrono::seconds(30));
  ASSERT_FALSE(pool_->Add(acc_.Transfer(1, 0, 1)));
  ASSERT_FALSE(pool_->AddBatch({acc_.Transfer(0, 2, 1), acc_.Transfer(0, 3, 1), acc_.Transfer(2, 5, 1),
                                acc_.Transfer(1, 2, 1), acc_.Transfer(1, 3, 1), acc_.Transfer(1, 4, 1)}));
  // Six queued, two over: account 1's two highest nonces go.
  EXPECT_EQ(Nonces(pool_->Content().Queued), (std::map<common::Address, std::vector<uint64_t>>{
                                                 {Addr(0), {2, 3}}, {Addr(1), {2}}, {Addr(2), {5}}}));
  ExpectConsistent();
}

TEST_F(TxPoolTest, TransactionsOfARemovedBlockComeBack) {
  Start();
  auto tx0 = acc_.Transfer(0, 0, 1), tx1 = acc_.Transfer(0, 1, 1);
  (void)mux_.Post(RemovedTransactionEvent{{tx0, tx1}});
  // The removed transactions are handled apart from Post; mining an unchanged block waits for that
  // before the pool is read.
  chain_.Mine(mux_, [](state::StateDB&) {});
  EXPECT_EQ(pool_->Stats().Pending, 2u);
  EXPECT_EQ(events_.Take(), (Transactions{tx0, tx1}));
}

TEST_F(TxPoolTest, StalledSubscriberHoldsUpNeitherReadersNorOtherWriters) {
  Start();
  // Nothing reads from this subscription until the end of the test, so delivery to it blocks
  // whoever is posting.
  auto stalled = mux_.Subscribe<TxPreEvent>();
  auto tx0 = acc_.Transfer(0, 0, 1);
  // Needs its own thread: this Add does not return while the stalled subscriber leaves its event
  // unread.
  std::thread adder([&] { EXPECT_FALSE(pool_->Add(tx0)); });
  // Once the recorder (subscribed first) has tx0, the adder is the poster
  // and is delivering to the stalled subscriber, outside the pool's lock.
  // Waiting only for tx0 to be in the pool is not enough: the next Add
  // could become the poster first and wait on the stalled reader itself.
  events_.WaitFor(1);
  EXPECT_EQ(pool_->Stats().Pending, 1u);
  EXPECT_FALSE(pool_->Add(acc_.Transfer(1, 3, 1))) << "a queued addition posts nothing";
  auto tx1 = acc_.Transfer(0, 1, 1);
  EXPECT_FALSE(pool_->Add(tx1)) << "a promotion behind a busy poster leaves its event to it";
  chain_.Mine(mux_, [&](state::StateDB& s) { s.SetBalance(Addr(5), kEther); });

  auto first = stalled->Chan().Recv();
  auto second = stalled->Chan().Recv();
  ASSERT_TRUE(first && second);
  EXPECT_EQ((*first)->As<TxPreEvent>()->Tx, tx0);
  EXPECT_EQ((*second)->As<TxPreEvent>()->Tx, tx1);
  stalled->Unsubscribe();
  // Joined only after both events were received: the adder delivers tx1's event too, so joining
  // earlier would wait forever.
  adder.join();
  EXPECT_EQ(events_.Take(), (Transactions{tx0, tx1}));
}

TEST_F(TxPoolTest, SanitizeRestoresPriceLimitAndBump) {
  TxPoolConfig config;
  config.PriceLimit = 0;
  config.PriceBump = 0;
  config.AccountSlots = 0;
  const TxPoolConfig got = config.sanitize();
  EXPECT_EQ(got.PriceLimit, 1u);
  EXPECT_EQ(got.PriceBump, 10u);
  EXPECT_EQ(got.AccountSlots, 0u) << "nothing else is examined";
  // Started with the unrepaired configuration, so a gas price of 1 shows that the pool sanitizes
  // what it is given.
  Start(config);
  EXPECT_EQ(pool_->GasPrice(), BigInt(1));
}

TEST(TxSetTest, ForgetsEntriesAddedTwoHoursAgoUnlessAddedAgain) {
  TxSet set;
  const TxSet::Clock::time_point t0{std::chrono::hours(10)};
  common::Hash a, b, c;
  a[0] = 1;
  b[0] = 2;
  c[0] = 3;
  set.Add(a, t0);
  set.Add(b, t0);
  set.Add(b, t0 + std::chrono::hours(1));
  // With t0 at 10:00:00, this add happens at 12:00:01 and the cutoff is 10:00:01. a, added at
  // 10:00:00, is forgotten; b was added again at 11:00:00 and stays.
  set.Add(c, t0 + TxSet::kDuration + std::chrono::seconds(1));
  EXPECT_FALSE(set.Contains(a));
  EXPECT_TRUE(set.Contains(b));
  EXPECT_TRUE(set.Contains(c));
  set.Remove(b);
  set.Remove(a);  // unknown: ignored
  EXPECT_FALSE(set.Contains(b));
  EXPECT_EQ(set.size(), 1u);
  // b's entry is gone with it: adding b again and expiring the window leaves c's fate to c's time.
  set.Add(b, t0 + 2 * TxSet::kDuration);
  EXPECT_TRUE(set.Contains(b));
  EXPECT_TRUE(set.Contains(c));
  // The time is 16:00:02 and the cutoff 14:00:02, so c from 12:00:01 and b from 14:00:00 both go
  // and only a is left.
  set.Add(a, t0 + 3 * TxSet::kDuration + std::chrono::seconds(2));
  EXPECT_EQ(set.Hashes(), std::vector<common::Hash>{a});
}

}  // namespace
}  // namespace tarncore::core
