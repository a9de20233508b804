// TxPool: the signed transactions submitted to this node and not yet in a
// block.
//
// Each sender's transactions sit in nonce order either in its pending list
// (executable now: the nonces continue the account's nonce without a gap)
// or in its queue (a gap lies before them). New transactions are checked
// against the head state; a transaction of the same sender and nonce is
// replaced only by one paying PriceBump percent more; the pool limits its
// size per account and overall, evicts the cheapest remote transactions
// when full, drops queued transactions of accounts idle for Lifetime, and
// re-checks everything when the chain head changes.
//
// Every transaction that becomes pending is announced with a TxPreEvent on
// the multiplexer, in the order the transactions became pending; pending
// ones that the base fee had priced out are announced again with a
// TxsPayableAgainEvent once a new head lowers it below their fee cap. Events
// are posted after the pool's lock is released, so a slow subscriber never
// holds up the pool's readers, and a subscriber may call back into the
// pool. An operation that promoted transactions returns once its events
// are posted, or handed to another caller that is posting already.
//
// Threads: an event task (chain heads, transactions dropped by a
// reorganisation, a status log every 8 seconds) and an expiry task (every
// 60 seconds); both are joined by Stop, also run by the destructor.
//
// Thread-safe: one reader/writer lock guards all pool data.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/metrics.h"
#include "support/result.h"
#include "support/rw_mutex.h"
#include "tarncore/common/types.h"
#include "tarncore/core/chain_events.h"
#include "tarncore/core/state/managed_state.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/tx_list.h"
#include "tarncore/core/tx_pool_clock.h"
#include "tarncore/core/tx_pool_config.h"
#include "tarncore/core/tx_set.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// A transaction that became pending (executable).
struct TxPreEvent {
  types::TransactionPtr Tx;
};

// Pending transactions whose fee cap was below the base fee of the block
// being built and which pay it again, now that a new head lowered it: for
// each sender, from the first such transaction on, in nonce order. They
// were announced before (and refused meanwhile for their fee cap, wherever
// they went), so whoever passes pending transactions on sends them again.
struct TxsPayableAgainEvent {
  types::Transactions Txs;
};

// Transactions by sender, each list in nonce order.
using AccountTxs = std::map<common::Address, types::Transactions>;

struct TxPoolContent {
  AccountTxs Pending;
  AccountTxs Queued;
};

struct TxPoolStats {
  size_t Pending = 0;
  size_t Queued = 0;
  size_t Locals = 0;  // pooled transactions marked local
};

class TxPool {
 public:
  // The head state, or why it cannot be opened.
  using StateFn = std::function<support::Result<std::unique_ptr<state::StateDB>>()>;
  // The head block's gas limit.
  using GasLimitFn = std::function<support::BigInt()>;

  // Use NewTxPool.
  TxPool(const TxPoolConfig& config, const params::ChainConfig& chainconfig, event::TypeMux& mux,
         StateFn current_state, GasLimitFn gas_limit, std::shared_ptr<TxPoolClock> clock);
  ~TxPool();
  TxPool(const TxPool&) = delete;
  TxPool& operator=(const TxPool&) = delete;

  // Validates tx and adds it: to the pending list when its nonce is next
  // (posting a TxPreEvent for it and any queued transactions it unblocks),
  // else to the queue. Errors (the pool is unchanged):
  //   "known transaction: %x"       the hash is pooled already
  //   ErrUnderpriced                remote and below GasPrice(), or the pool
  //                                 is full and tx pays no more than its
  //                                 cheapest transaction
  //   ErrReplaceUnderpriced         same nonce as a pooled transaction, not
  //                                 paying PriceBump percent more
  //   the admission errors (tx_admission.h) after ErrUnderpriced, with
  //   the head block's gas limit as the gas left.
  // A pending transaction replaced in place posts no event.
  support::Error Add(const types::TransactionPtr& tx);
  // Recovers tx's sender the way validation checks it and caches it in the
  // transaction. Add and AddBatch do this before taking the pool's lock,
  // since it is the dearest step of validation; a caller that holds a lock
  // of its own around Add calls it first. Thread-safe; takes no lock.
  void RecoverSender(const types::TransactionPtr& tx) const;
  // Adds each transaction as Add does, ignoring their errors, under one
  // lock and one promotion pass. Returns only a failure to open the head
  // state.
  support::Error AddBatch(const types::Transactions& txs);

  // The pooled transaction with this hash, or null.
  types::TransactionPtr Get(const common::Hash& hash) const;
  // Removes the transaction; later pending transactions of its sender move
  // back to the queue. Unknown hashes are ignored.
  void Remove(const common::Hash& hash);
  void RemoveBatch(const types::Transactions& txs);

  // The executable transactions by sender, in nonce order. The error is
  // always nil (kept for callers that combine it with state errors).
  support::Result<AccountTxs> Pending() const;
  // Pending and queued transactions by sender, in nonce order.
  TxPoolContent Content() const;
  TxPoolStats Stats() const;
  // The head state with the nonces pending transactions have used: its
  // GetNonce is an account's next free nonce. Shared, internally locked;
  // replaced (not changed) at each head change. Null until the head state
  // could be opened once.
  std::shared_ptr<state::ManagedState> State() const;

  // The minimum gas price of remote transactions.
  support::BigInt GasPrice() const;
  // Sets it, and drops every remote transaction priced below it.
  void SetGasPrice(const support::BigInt& price);
  // Marks tx as local: it skips the price floor and is never evicted for
  // price. Call it just before Add. The mark is forgotten when the
  // transaction leaves the pool (or fails to enter it), or after two hours.
  void SetLocal(const types::TransactionPtr& tx);

  // Unsubscribes from the multiplexer and joins the tasks. Idempotent.
  void Stop();
  // Takes the rules and the base fee of the block after this head (the pool
  // follows each new head itself).
  void SetHead(const types::Header& head);

 private:
  friend struct TxPoolInspector;  // tests: internal consistency checks

  // The head state and gas limit, read once per operation when needed.
  class Head;
  struct Metrics;

  // --- All REQUIRE mu_ held for writing.
  // Adds tx to pending (in-place replacement) or the queue; returns whether
  // it replaced a transaction.
  support::Result<bool> AddLocked(const types::TransactionPtr& tx, Head& head);
  support::Error ValidateTx(const types::TransactionPtr& tx, Head& head);
  // EIP-7702's advice, from Prague on: a sender whose code is a delegation
  // designator may spend its balance from any transaction that calls it,
  // so the pool holds one transaction of it at a time.
  support::Error CheckDelegatedSender(const types::TransactionPtr& tx, const common::Address& from, Head& head);
  support::Result<bool> EnqueueTx(const common::Hash& hash, const types::TransactionPtr& tx);
  void PromoteTx(const common::Address& addr, const common::Hash& hash, const types::TransactionPtr& tx);
  // Promotes what became executable among the queues of accounts (every
  // queued account when null), then enforces the global limits.
  void PromoteExecutables(Head& head, const std::vector<common::Address>* accounts);
  void CapPending();
  void CapQueued();
  void DemoteUnexecutables(Head& head);
  void RemoveTxLocked(const common::Hash& hash);
  void ResetState();
  // Takes the rules and the base fee of the block after head. REQUIRES: mu_
  // held for writing.
  void FollowHead(const types::Header& head);
  // The pending transactions for a TxsPayableAgainEvent when the base fee
  // fell from before. REQUIRES: mu_ held.
  types::Transactions PayableAgain(const support::BigInt& before) const;
  // Posts them, when there are any. REQUIRES: mu_ not held.
  void PostPayableAgain(types::Transactions txs);
  void ExpireQueued();
  // Deletes hash from all_ and the local set, and tells the priced list.
  void Forget(const common::Hash& hash);
  // After a failed add: a transaction marked local but not pooled is
  // unmarked, so the local set only ever holds pooled transactions.
  void ForgetLocalUnlessPooled(const common::Hash& hash);
  // Puts tx into all_ and the priced list unless it is there already.
  void Remember(const common::Hash& hash, const types::TransactionPtr& tx);
  common::Address SenderOf(const types::TransactionPtr& tx) const;

  // Posts the TxPreEvents queued by the caller's operation, in order.
  // REQUIRES: mu_ not held.
  void PostPromoted();

  void EventLoop();
  void ExpiryLoop(std::stop_token stop);

  // Constant after construction.
  const TxPoolConfig config_;
  const params::ChainConfig chainconfig_;
  event::TypeMux& mux_;
  const StateFn current_state_;
  const GasLimitFn gas_limit_;
  const std::shared_ptr<TxPoolClock> clock_;
  const types::SignerPtr signer_;
  std::unique_ptr<Metrics> metrics_;

  mutable support::RwMutex mu_;
  // Guarded by mu_.
  support::BigInt gas_price_;
  params::Rules rules_;  // of the block after the head
  support::BigInt base_fee_;  // of the block after the head; zero before London
  TxSet locals_;
  std::shared_ptr<state::ManagedState> pending_state_;
  std::unordered_map<common::Address, TxList> pending_;
  std::unordered_map<common::Address, TxList> queue_;
  std::unordered_map<common::Address, TxPoolClock::time_point> beats_;
  TxPricedList::TxMap all_;
  TxPricedList priced_{all_};

  // TxPreEvents not yet posted, in promotion order. Appended under mu_;
  // drained outside it by one caller at a time. Callers wait (outside mu_)
  // while more than kOutboxLimit are queued, so a stalled subscriber
  // holds up promotions instead of growing this without limit.
  static constexpr size_t kOutboxLimit = 4096;
  std::mutex outbox_mu_;
  std::condition_variable outbox_cv_;
  std::deque<types::TransactionPtr> outbox_;  // guarded by outbox_mu_
  bool posting_ = false;                      // guarded by outbox_mu_

  std::shared_ptr<event::TypeMuxSubscription> events_;
  std::once_flag stop_once_;
  std::jthread event_task_;
  std::jthread expiry_task_;
};

// A pool on the sanitised config, subscribed to mux for ChainHeadEvent and
// RemovedTransactionEvent, reset to the head state, with its tasks running.
// mux must outlive the pool. A null clock is the system clock.
std::unique_ptr<TxPool> NewTxPool(const TxPoolConfig& config, const params::ChainConfig& chainconfig,
                                  event::TypeMux& mux, TxPool::StateFn current_state, TxPool::GasLimitFn gas_limit,
                                  std::shared_ptr<TxPoolClock> clock = nullptr);

}  // namespace tarncore::core
