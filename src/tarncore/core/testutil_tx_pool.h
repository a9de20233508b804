// Test helpers for the transaction pool: a clock the test moves by hand, a
// small chain of states the pool reads its head from, and a recorder of
// TxPreEvents.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tarncore/core/chain_events.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/event/type_mux.h"

namespace tarncore::core::testutil {

// Time moves only through Advance, which returns once every waiter it woke
// has finished its work and waits again.
class ManualClock final : public TxPoolClock {
 public:
  time_point Now() override {
    std::lock_guard l(mu_);
    return now_;
  }
  bool WaitUntil(std::stop_token stop, time_point deadline) override {
    std::unique_lock l(mu_);
    if (busy_ > 0) --busy_;
    const uint64_t id = next_id_++;
    sleepers_[id] = deadline;
    cv_.notify_all();
    const bool stopped = !cv_.wait(l, stop, [&] { return now_ >= deadline; });
    sleepers_.erase(id);
    cv_.notify_all();
    if (stopped) return false;
    ++busy_;
    return true;
  }
  void Advance(std::chrono::nanoseconds d) {
    std::unique_lock l(mu_);
    now_ += d;
    cv_.notify_all();
    cv_.wait(l, [&] {
      if (busy_ > 0) return false;
      for (const auto& [id, deadline] : sleepers_) {
        if (deadline <= now_) return false;
      }
      return true;
    });
  }
  // Waits until n threads wait on the clock.
  void AwaitSleepers(size_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return sleepers_.size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  time_point now_{std::chrono::hours(1000)};
  std::map<uint64_t, time_point> sleepers_;
  size_t busy_ = 0;
  uint64_t next_id_ = 0;
};

// Records every TxPreEvent posted on a multiplexer.
class TxPreRecorder {
 public:
  explicit TxPreRecorder(event::TypeMux& mux) : mux_(mux), sub_(mux.Subscribe<TxPreEvent>()) {
    thread_ = std::thread([this] {
      while (auto ev = sub_->Chan().Recv()) {
        std::lock_guard l(mu_);
        txs_.push_back((*ev)->As<TxPreEvent>()->Tx);
        cv_.notify_all();
      }
    });
  }
  ~TxPreRecorder() {
    sub_->Unsubscribe();
    thread_.join();
  }
  // Waits until n transactions were announced since the last Take; they
  // stay to be taken.
  void WaitFor(size_t n) {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return txs_.size() >= n; });
  }
  // The transactions announced since the last call, in order. Posts a
  // marker of its own and waits for it, so nothing posted before is missed.
  types::Transactions Take() {
    (void)mux_.Post(TxPreEvent{nullptr});
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return !txs_.empty() && txs_.back() == nullptr; });
    txs_.pop_back();
    return std::exchange(txs_, {});
  }

 private:
  event::TypeMux& mux_;
  std::shared_ptr<event::TypeMuxSubscription> sub_;
  std::mutex mu_;
  std::condition_variable cv_;
  types::Transactions txs_;
  std::thread thread_;
};

// A chain of world states in memory: the head the pool reads, moved on by
// Mine, which announces each new head as the block chain would.
class TestChain {
 public:
  TestChain() {
    auto st = state::StateDB::New(common::Hash{}, &db_);
    root_ = st.value()->Commit(false).value();
  }
  support::Result<std::unique_ptr<state::StateDB>> State() {
    std::lock_guard l(mu_);
    return state::StateDB::New(root_, &db_);
  }
  support::BigInt GasLimit() {
    std::lock_guard l(mu_);
    return gas_limit_;
  }
  void SetGasLimit(const support::BigInt& g) {
    std::lock_guard l(mu_);
    gas_limit_ = g;
  }
  // Applies change to the head state and makes the result the new head,
  // without telling anyone.
  void Change(const std::function<void(state::StateDB&)>& change) {
    auto st = State().value();
    change(*st);
    const common::Hash root = st->Commit(false).value();
    std::lock_guard l(mu_);
    root_ = root;
  }
  // Change, then a ChainHeadEvent for a new block; returns once the pool's
  // event task has handled it (a second post waits for the first). With a
  // base fee the block carries it, and under London (the block's gas limit
  // being zero) so does the next.
  void Mine(event::TypeMux& mux, const std::function<void(state::StateDB&)>& change,
            std::optional<support::BigInt> base_fee = std::nullopt) {
    Change(change);
    types::Header h;
    h.Number = support::BigInt::FromUint64(++number_);
    h.BaseFee = std::move(base_fee);
    (void)mux.Post(ChainHeadEvent{types::NewBlockWithHeader(h)});
    (void)mux.Post(RemovedTransactionEvent{});
  }

 private:
  ethdb::MemDatabase db_;
  std::mutex mu_;
  common::Hash root_;
  support::BigInt gas_limit_{1'000'000};
  uint64_t number_ = 0;
};

// Deterministic keys and signed transfers.
struct TestAccounts {
  explicit TestAccounts(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      std::array<uint8_t, 32> d{};
      d[30] = static_cast<uint8_t>((i + 1) >> 8);
      d[31] = static_cast<uint8_t>(i + 1);
      keys.push_back(crypto::ToECDSA(d).value());
      addrs.push_back(crypto::PubkeyToAddress(keys.back().pub));
    }
  }
  types::TransactionPtr Transfer(size_t from, uint64_t nonce, int64_t price, int64_t gas = 21000,
                                 const support::BigInt& value = 1) const {
    auto tx = types::NewTransaction(nonce, common::Address{}, value, support::BigInt(gas), support::BigInt(price), {});
    return types::SignTx(*tx, *signer, keys[from]).value();
  }

  // A dynamic fee (EIP-1559) transfer.
  types::TransactionPtr DynamicFee(size_t from, uint64_t nonce, int64_t fee_cap, int64_t tip) const {
    types::TxData d;
    d.Type = types::DynamicFeeTxType;
    d.ChainID = support::BigInt(1);
    d.AccountNonce = nonce;
    d.Price = support::BigInt(fee_cap);
    d.TipCap = support::BigInt(tip);
    d.GasLimit = support::BigInt(21000);
    d.Recipient = common::Address{};
    d.Amount = support::BigInt(1);
    return types::SignTx(types::Transaction(std::move(d)), *types::NewLondonSigner(support::BigInt(1)), keys[from])
        .value();
  }

  types::SignerPtr signer = types::NewEIP155Signer(support::BigInt(1));
  std::vector<crypto::PrivateKey> keys;
  std::vector<common::Address> addrs;
};

}  // namespace tarncore::core::testutil
