/*
 * Takes signed transactions in, sorts them by sender into pending_ and queue_, and announces those
 * that become executable. A new transaction passes AddLocked, which either swaps it for a pending
 * one of the same nonce or puts it in the queue; PromoteExecutables then moves gapless runs into
 * pending_ and into outbox_. On a head event, FollowHead sets the new rules and base fee, and
 * ResetState demotes, recounts nonces and promotes again. Remember and Forget keep the hash index
 * all_ and the price order priced_ in step with the two lists. Work on the lists needs mu_;
 * PostPromoted and PostPayableAgain run after it is released.
 */
#include "tarncore/core/tx_pool.h"

#include <algorithm>
#include <mutex>
#include <queue>
#include <shared_mutex>
#include <unordered_set>
#include <utility>

#include "support/go_format.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/tx_admission.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/log/logger.h"

namespace tarncore::core {

using types::Transactions;
using types::TransactionPtr;

namespace {

constexpr std::chrono::seconds kStatusInterval{8};
constexpr std::chrono::seconds kEvictionInterval{60};

// Call sites test this first, so that a disabled trace level costs no argument building while mu_
// is held.
bool Tracing() { return log::Enabled(log::Lvl::kTrace); }

// A contract creation has no recipient, so it is logged with a null one.
support::LogValue ToOf(const TransactionPtr& tx) {
  return tx->To() ? support::LogValue(*tx->To()) : support::LogValue(nullptr);
}

}  // namespace

// The default initialisers register the counters when the constructor builds this struct, so later
// updates need no lookup by name.
struct TxPool::Metrics {
  support::metrics::Counter* pending_discard = support::metrics::NewRegisteredCounter(
      "txpool/pending/discard", "Pending transactions dropped: the pool full, or a replacement refused.");
  support::metrics::Counter* pending_replace = support::metrics::NewRegisteredCounter(
      "txpool/pending/replace", "Pending transactions replaced by one with a higher price.");
  support::metrics::Counter* pending_ratelimit = support::metrics::NewRegisteredCounter(
      "txpool/pending/ratelimit", "Pending transactions dropped over the per-account or global limits.");
  support::metrics::Counter* pending_nofunds = support::metrics::NewRegisteredCounter(
      "txpool/pending/nofunds", "Pending transactions dropped: no longer funded or out of gas.");
  support::metrics::Counter* queued_discard = support::metrics::NewRegisteredCounter(
      "txpool/queued/discard", "Queued transactions dropped: the pool full, or a replacement refused.");
  support::metrics::Counter* queued_replace = support::metrics::NewRegisteredCounter(
      "txpool/queued/replace", "Queued transactions replaced by one with a higher price.");
  support::metrics::Counter* queued_ratelimit = support::metrics::NewRegisteredCounter(
      "txpool/queued/ratelimit", "Queued transactions dropped over the per-account or global limits.");
  support::metrics::Counter* queued_nofunds = support::metrics::NewRegisteredCounter(
      "txpool/queued/nofunds", "Queued transactions dropped: no longer funded or out of gas.");
  support::metrics::Counter* invalid = support::metrics::NewRegisteredCounter(
      "txpool/invalid", "Transactions refused as invalid.");
  support::metrics::Counter* underpriced = support::metrics::NewRegisteredCounter(
      "txpool/underpriced", "Transactions refused or evicted as underpriced.");

  // Refused additions by reason. The reasons are a fixed set, so a flood of
  // bad transactions adds no names to the registry.
  static support::metrics::Counter* RefusedCounter(std::string_view reason) {
    return support::metrics::NewRegisteredCounter(support::metrics::Labelled("txpool/refused", {{"reason", reason}}),
                                                  "Transactions the pool refused, by reason.");
  }
  // Refused scans this table in order and the first match counts. The two overflow errors share
  // one label on purpose of the table: both are reported as value_overflow. Keep the array size
  // equal to the number of entries, since a spare slot would hold a null definition that Refused
  // dereferences.
  const std::pair<const support::ErrorDef*, support::metrics::Counter*> refused[15] = {
      {&ErrNonce, RefusedCounter("nonce_too_low")},
      {&ErrInsufficientFunds, RefusedCounter("insufficient_funds")},
      {&ErrIntrinsicGas, RefusedCounter("intrinsic_gas")},
      {&ErrGasLimit, RefusedCounter("gas_limit")},
      {&ErrUnderpriced, RefusedCounter("underpriced")},
      {&ErrReplaceUnderpriced, RefusedCounter("replacement_underpriced")},
      {&ErrInvalidSender, RefusedCounter("invalid_sender")},
      {&ErrUnknownSender, RefusedCounter("unknown_sender")},
      {&ErrAccountQueueFull, RefusedCounter("account_queue_full")},
      {&ErrNegativeValue, RefusedCounter("negative_value")},
      {&ErrGasPriceTooHigh, RefusedCounter("value_overflow")},
      {&ErrValueTooHigh, RefusedCounter("value_overflow")},
      {&types::ErrTxTypeNotSupported, RefusedCounter("type_not_supported")},
      {&ErrTipAboveFeeCap, RefusedCounter("tip_above_fee_cap")},
      {&ErrDelegatedSenderInFlight, RefusedCounter("delegated_sender_in_flight")},
  };
  support::metrics::Counter* refused_known = RefusedCounter("known");
  support::metrics::Counter* refused_other = RefusedCounter("other");

  // AddLocked builds the duplicate error from a format string, not from an ErrorDef, so it is
  // recognised by its text. A change to that wording there must be made here too, or duplicates
  // are counted as "other".
  void Refused(const support::Error& err) const {
    for (const auto& [def, counter] : refused) {
      if (support::Is(err, *def)) {
        counter->Inc();
        return;
      }
    }
    (err.Text().starts_with("known transaction") ? refused_known : refused_other)->Inc();
  }
};

// The head as one operation sees it: the state is opened on first use and
// kept, so a batch reads one state and one gas limit.
class TxPool::Head {
 public:
  explicit Head(const TxPool& pool) : pool_(pool) {}
  // Takes a state that is already open, so that ResetState checks the lists against the same state
  // it built the nonces from.
  Head(const TxPool& pool, std::unique_ptr<state::StateDB> state) : pool_(pool), state_(std::move(state)) {}

  support::Result<state::StateDB*> State() {
    // A failure is remembered as well as a success: after one failed open, later calls in the same
    // operation return the same error without trying again.
    if (!state_ && !err_) {
      auto st = pool_.current_state_();
      if (st) {
        state_ = std::move(*st);
      } else {
        err_ = st.error();
      }
    }
    if (err_) return support::Fail(err_);
    return state_.get();
  }
  // The reference points into this Head and is valid only as long as it lives.
  const support::BigInt& GasLimit() {
    if (!gas_limit_) gas_limit_ = pool_.gas_limit_();
    return *gas_limit_;
  }
  // Why the state could not be opened, if it was tried and failed.
  const support::Error& error() const { return err_; }

 private:
  const TxPool& pool_;
  std::unique_ptr<state::StateDB> state_;
  support::Error err_;
  std::optional<support::BigInt> gas_limit_;
};

std::unique_ptr<TxPool> NewTxPool(const TxPoolConfig& config, const params::ChainConfig& chainconfig,
                                  event::TypeMux& mux, TxPool::StateFn current_state, TxPool::GasLimitFn gas_limit,
                                  std::shared_ptr<TxPoolClock> clock) {
  return std::make_unique<TxPool>(config, chainconfig, mux, std::move(current_state), std::move(gas_limit),
                                  std::move(clock));
}

// The two tasks start last because they use nearly everything set up before them: the
// subscription, the lists and the first reset. Until a head arrives by SetHead or by event, rules_
// and base_fee_ keep their default values.
TxPool::TxPool(const TxPoolConfig& config, const params::ChainConfig& chainconfig, event::TypeMux& mux,
               StateFn current_state, GasLimitFn gas_limit, std::shared_ptr<TxPoolClock> clock)
    : config_(config.sanitize()),
      chainconfig_(chainconfig),
      mux_(mux),
      current_state_(std::move(current_state)),
      gas_limit_(std::move(gas_limit)),
      clock_(clock ? std::move(clock) : SystemTxPoolClock()),
      // Every type the chain's id signs; the rules in force decide which
      // types are taken (AdmitTx).
      signer_(types::NewPragueSigner(chainconfig.ChainId.value_or(support::BigInt()))),
      metrics_(std::make_unique<Metrics>()),
      gas_price_(support::BigInt::FromUint64(config_.PriceLimit)) {
  events_ = mux_.Subscribe<ChainHeadEvent, RemovedTransactionEvent>();
  {
    std::unique_lock lock(mu_);
    ResetState();
  }
  PostPromoted();
  event_task_ = std::jthread([this] { EventLoop(); });
  expiry_task_ = std::jthread([this](std::stop_token stop) { ExpiryLoop(stop); });
}

TxPool::~TxPool() { Stop(); }

void TxPool::Stop() {
  // Unsubscribing ends EventLoop, which returns once its channel is closed, and the stop request
  // ends the wait in ExpiryLoop; both must come before the joins or these would block. call_once
  // lets the destructor follow an explicit Stop. Neither task may call this, as a thread cannot
  // join itself.
  std::call_once(stop_once_, [this] {
    events_->Unsubscribe();
    expiry_task_.request_stop();
    if (event_task_.joinable()) event_task_.join();
    if (expiry_task_.joinable()) expiry_task_.join();
    log::Info("Transaction pool stopped");
  });
}

// --- Public operations

void TxPool::RecoverSender(const TransactionPtr& tx) const {
  // A bad signature is refused by the validation under the lock.
  (void)types::Sender(signer_, *tx);
}

// Adds under the lock, then promotes for this one sender, then posts with the lock released. A
// replacement skips promotion: it takes over a nonce already held, so it fills no gap and unblocks
// nothing.
support::Error TxPool::Add(const TransactionPtr& tx) {
  RecoverSender(tx);
  {
    std::unique_lock lock(mu_);
    Head head(*this);
    auto replaced = AddLocked(tx, head);
    if (!replaced) {
      metrics_->Refused(replaced.error());
      // SetLocal marks the hash before the add, so a refusal has to undo the mark. A duplicate is
      // refused too, but it is still pooled and keeps its mark.
      ForgetLocalUnlessPooled(tx->Hash());
      return replaced.error();
    }
    if (!*replaced) {
      if (auto st = head.State(); !st) return st.error();
      const std::vector<common::Address> accounts{SenderOf(tx)};
      PromoteExecutables(head, &accounts);
    }
  }
  PostPromoted();
  return {};
}

support::Error TxPool::AddBatch(const Transactions& txs) {
  for (const TransactionPtr& tx : txs) RecoverSender(tx);
  support::Error err;
  {
    std::unique_lock lock(mu_);
    // One Head for the batch means the transactions are judged against one state, even if the
    // chain moves on meanwhile.
    Head head(*this);
    std::vector<common::Address> dirty;
    std::unordered_set<common::Address> seen;
    for (const TransactionPtr& tx : txs) {
      auto replaced = AddLocked(tx, head);
      if (!replaced) {
        metrics_->Refused(replaced.error());
        ForgetLocalUnlessPooled(tx->Hash());
      }
      if (!replaced || *replaced) continue;
      // Senders are collected once each, in order of first appearance, so ten transactions from
      // one account lead to a single promotion pass over its queue.
      if (common::Address from = SenderOf(tx); seen.insert(from).second) dirty.push_back(from);
    }
    if (!dirty.empty()) {
      if (auto st = head.State(); st) {
        PromoteExecutables(head, &dirty);
      } else {
        err = st.error();
      }
    } else {
      // With nothing newly queued there is nothing to promote, but validation may have tried the
      // state and failed; that failure is still reported.
      err = head.error();
    }
  }
  PostPromoted();
  return err;
}

TransactionPtr TxPool::Get(const common::Hash& hash) const {
  std::shared_lock lock(mu_);
  auto it = all_.find(hash);
  return it == all_.end() ? nullptr : it->second;
}

void TxPool::Remove(const common::Hash& hash) {
  std::unique_lock lock(mu_);
  RemoveTxLocked(hash);
}

void TxPool::RemoveBatch(const Transactions& txs) {
  std::unique_lock lock(mu_);
  for (const TransactionPtr& tx : txs) RemoveTxLocked(tx->Hash());
}

support::Result<AccountTxs> TxPool::Pending() const {
  std::shared_lock lock(mu_);
  AccountTxs out;
  for (const auto& [addr, list] : pending_) out.emplace(addr, list.Flatten());
  return out;
}

TxPoolContent TxPool::Content() const {
  std::shared_lock lock(mu_);
  TxPoolContent out;
  for (const auto& [addr, list] : pending_) out.Pending.emplace(addr, list.Flatten());
  for (const auto& [addr, list] : queue_) out.Queued.emplace(addr, list.Flatten());
  return out;
}

TxPoolStats TxPool::Stats() const {
  std::shared_lock lock(mu_);
  TxPoolStats stats;
  for (const auto& [addr, list] : pending_) stats.Pending += list.Len();
  for (const auto& [addr, list] : queue_) stats.Queued += list.Len();
  stats.Locals = locals_.size();
  return stats;
}

std::shared_ptr<state::ManagedState> TxPool::State() const {
  std::shared_lock lock(mu_);
  return pending_state_;
}

support::BigInt TxPool::GasPrice() const {
  std::shared_lock lock(mu_);
  return gas_price_;
}

void TxPool::SetGasPrice(const support::BigInt& price) {
  std::unique_lock lock(mu_);
  gas_price_ = price;
  // Removal goes through RemoveTxLocked, so a sender that loses a pending transaction here also
  // has its later ones moved back to the queue and its next nonce lowered.
  for (const TransactionPtr& tx : priced_.Cap(price, locals_)) RemoveTxLocked(tx->Hash());
  log::Info("Transaction pool price threshold updated", "price", price);
}

void TxPool::SetLocal(const TransactionPtr& tx) {
  std::unique_lock lock(mu_);
  locals_.Add(tx->Hash(), clock_->Now());
}

// --- Admission

common::Address TxPool::SenderOf(const TransactionPtr& tx) const {
  // Pooled transactions passed ValidateTx, which cached their sender.
  return types::Sender(signer_, *tx).value_or(common::Address{});
}

// Builds the policy for AdmitTx from the pool's own fields. A null priceFloor exempts a local
// transaction from the minimum price, and baseFee is set only once London is in force. The policy
// points at members guarded by mu_, so it must not outlive this call.
support::Error TxPool::ValidateTx(const TransactionPtr& tx, Head& head) {
  AdmissionPolicy policy;
  if (!locals_.Contains(tx->Hash())) policy.priceFloor = &gas_price_;
  if (rules_.IsLondon()) policy.baseFee = &base_fee_;
  return AdmitTx(*tx, signer_, [&head] { return head.State(); }, head.GasLimit(), rules_, policy).err;
}

support::Error TxPool::CheckDelegatedSender(const TransactionPtr& tx, const common::Address& from, Head& head) {
  if (!rules_.IsPrague()) return {};
  // The sender's other nonces in the pool; the same nonce is a replacement.
  size_t others = 0;
  // Counts over both lists, leaving out the nonce that tx would replace. With nonces 5 and 6
  // pending and 9 queued, a new 6 gives (2 - 1) + (1 - 0) = 2 others, while a sender whose only
  // pooled nonce is 6 gives 0 and may replace it.
  for (const auto* lists : {&pending_, &queue_}) {
    if (auto it = lists->find(from); it != lists->end())
      others += it->second.Len() - (it->second.Contains(tx->Nonce()) ? 1 : 0);
  }
  // The state is read only when the sender has something else pooled, so the common case ends
  // here.
  if (others == 0) return {};
  auto st = head.State();
  if (st && Delegated(**st, from)) return ErrDelegatedSenderInFlight;
  return {};
}

// The checks run from cheap to costly: duplicate hash, validation, delegated sender, then room in
// the pool. Eviction comes after them, so that a transaction refused by these checks pushes nobody
// out. The result is true for a replacement in either list and false for a new nonce, which the
// caller must then try to promote.
support::Result<bool> TxPool::AddLocked(const TransactionPtr& tx, Head& head) {
  const common::Hash hash = tx->Hash();
  if (all_.contains(hash)) {
    if (Tracing()) log::Trace("Discarding already known transaction", "hash", hash);
    return support::Fail(support::Errorf("known transaction: %x", hash));
  }
  if (support::Error err = ValidateTx(tx, head)) {
    if (Tracing()) log::Trace("Discarding invalid transaction", "hash", hash, "err", err);
    metrics_->invalid->Inc();
    return support::Fail(err);
  }
  const common::Address from = SenderOf(tx);
  auto pending = pending_.find(from);
  const bool pending_nonce = pending != pending_.end() && pending->second.Contains(tx->Nonce());
  if (support::Error err = CheckDelegatedSender(tx, from, head)) return support::Fail(err);

  if (all_.size() >= config_.GlobalSlots + config_.GlobalQueue) {
    if (priced_.Underpriced(tx, locals_)) {
      if (Tracing()) log::Trace("Discarding underpriced transaction", "hash", hash, "price", tx->GasPrice());
      metrics_->underpriced->Inc();
      return support::Fail(ErrUnderpriced);
    }
    // A replacement that will be refused must not cost anyone a slot.
    if (pending_nonce) {
      // Accepts asks without changing the list; the replacement itself happens in Add below, once
      // room has been made.
      if (!pending->second.Accepts(*tx, config_.PriceBump)) {
        metrics_->pending_discard->Inc();
        return support::Fail(ErrReplaceUnderpriced);
      }
    } else if (auto queued = queue_.find(from);
               queued != queue_.end() && !queued->second.Accepts(*tx, config_.PriceBump)) {
      metrics_->queued_discard->Inc();
      return support::Fail(ErrReplaceUnderpriced);
    }
    // Makes room for one more than the pool holds. With a capacity of 100 and 100 pooled, 100 - 99
    // = 1 has to go; with 103 pooled, 4 do.
    const size_t excess = all_.size() - (config_.GlobalSlots + config_.GlobalQueue - 1);
    for (const TransactionPtr& drop : priced_.Discard(excess, locals_)) {
      if (Tracing()) log::Trace("Discarding freshly underpriced transaction", "hash", drop->Hash(), "price", drop->GasPrice());
      metrics_->underpriced->Inc();
      RemoveTxLocked(drop->Hash());
    }
    pending = pending_.find(from);  // the eviction may have changed the lists
  }

  // The list is asked again instead of relying on pending_nonce, because the eviction above may
  // have removed the very transaction to be replaced, or moved it to the queue.
  if (pending != pending_.end() && pending->second.Contains(tx->Nonce())) {
    auto res = pending->second.Add(tx, config_.PriceBump);
    if (!res.inserted) {
      metrics_->pending_discard->Inc();
      return support::Fail(ErrReplaceUnderpriced);
    }
    // The old transaction leaves the index and the new one enters, but the nonce is the same, so
    // pending_state_ and the account's heartbeat stay as they are.
    Forget(res.old->Hash());
    metrics_->pending_replace->Inc();
    Remember(hash, tx);
    if (Tracing()) log::Trace("Pooled new executable transaction", "hash", hash, "from", from, "to", ToOf(tx));
    return true;
  }
  // Only a nonce beyond the account's next one is turned away from a full queue. If the next nonce
  // is 7, then 7 still gets in, since promotion takes it straight out again, while 8 is refused
  // unless it replaces a queued 8. Without pending_state_ the next nonce is unknown and the check
  // is skipped.
  if (auto queued = queue_.find(from); queued != queue_.end() && queued->second.Len() >= config_.AccountQueue &&
                                       !queued->second.Contains(tx->Nonce()) && pending_state_ &&
                                       tx->Nonce() > pending_state_->GetNonce(from)) {
    metrics_->queued_ratelimit->Inc();
    return support::Fail(ErrAccountQueueFull);
  }
  auto replaced = EnqueueTx(hash, tx);
  if (!replaced) return replaced;
  if (Tracing()) log::Trace("Pooled new future transaction", "hash", hash, "from", from, "to", ToOf(tx));
  return replaced;
}

// Serves both new transactions and those demoted from pending_. A demoted one is still in all_, so
// Remember leaves the index and the price list alone and it is not entered twice.
support::Result<bool> TxPool::EnqueueTx(const common::Hash& hash, const TransactionPtr& tx) {
  TxList& list = queue_.try_emplace(SenderOf(tx), false).first->second;
  auto res = list.Add(tx, config_.PriceBump);
  if (!res.inserted) {
    metrics_->queued_discard->Inc();
    return support::Fail(ErrReplaceUnderpriced);
  }
  if (res.old) {
    Forget(res.old->Hash());
    metrics_->queued_replace->Inc();
  }
  Remember(hash, tx);
  return res.old != nullptr;
}

void TxPool::Remember(const common::Hash& hash, const TransactionPtr& tx) {
  // The price list gets an entry only when the hash is new to all_, so the two hold a transaction
  // once however often it moves between the lists.
  if (all_.try_emplace(hash, tx).second) priced_.Put(tx);
}

void TxPool::Forget(const common::Hash& hash) {
  // Removed is called only when an entry really left all_; a second Forget of the same hash
  // therefore does not disturb the price list's count of stale entries.
  if (all_.erase(hash) > 0) priced_.Removed();
  locals_.Remove(hash);
}

void TxPool::ForgetLocalUnlessPooled(const common::Hash& hash) {
  if (!all_.contains(hash)) locals_.Remove(hash);
}

// --- Moving between the lists

void TxPool::PromoteTx(const common::Address& addr, const common::Hash& hash, const TransactionPtr& tx) {
  // Pending lists are created with true and queue lists with false. The callers use the invalids
  // that a pending list reports, the transactions stranded behind a removed one.
  TxList& list = pending_.try_emplace(addr, true).first->second;
  auto res = list.Add(tx, config_.PriceBump);
  if (!res.inserted) {
    // The caller has already taken tx out of the queue, so a refused one is in neither list and
    // must leave the index as well.
    Forget(hash);
    metrics_->pending_discard->Inc();
    return;
  }
  if (res.old) {
    Forget(res.old->Hash());
    metrics_->pending_replace->Inc();
  }
  Remember(hash, tx);
  // This is where heartbeats are set; CapQueued and ExpireQueued read them to tell how recently an
  // account had a promotion.
  beats_[addr] = clock_->Now();
  // After nonce 7 is promoted the account's next nonce is 8, which is where the next call to Ready
  // starts.
  pending_state_->SetNonce(addr, tx->Nonce() + 1);
  // Appending while mu_ is still held makes the outbox order the promotion order. The lock order
  // is mu_ first, then outbox_mu_, so code holding outbox_mu_ must not take mu_.
  std::lock_guard out(outbox_mu_);
  outbox_.push_back(tx);
}

void TxPool::PromoteExecutables(Head& head, const std::vector<common::Address>* accounts) {
  auto st = head.State();
  if (!st) return;
  state::StateDB& state = **st;
  // Normally ResetState has set this. It is created here when no reset has managed to open the
  // state so far.
  if (!pending_state_) pending_state_ = state::ManagedState::ManageState(state);
  const support::BigInt& gas_limit = head.GasLimit();

  std::vector<common::Address> all_queued;
  if (accounts == nullptr) {
    all_queued.reserve(queue_.size());
    for (const auto& [addr, list] : queue_) all_queued.push_back(addr);
    accounts = &all_queued;
  }
  for (const common::Address& addr : *accounts) {
    auto it = queue_.find(addr);
    if (it == queue_.end()) continue;
    TxList& list = it->second;
    // Stale nonces go first, then what the balance or the block gas limit rules out, so that Ready
    // sees only transactions that could be executed.
    for (const TransactionPtr& tx : list.Forward(state.GetNonce(addr))) {
      if (Tracing()) log::Trace("Removed old queued transaction", "hash", tx->Hash());
      Forget(tx->Hash());
    }
    for (const TransactionPtr& tx : list.Filter(state.GetBalance(addr), gas_limit).removed) {
      if (Tracing()) log::Trace("Removed unpayable queued transaction", "hash", tx->Hash());
      Forget(tx->Hash());
      metrics_->queued_nofunds->Inc();
    }
    // Ready takes the unbroken run from the account's next nonce: with next nonce 7 and 7, 8 and
    // 10 queued, it yields 7 and 8 and leaves 10. The run is fixed before the loop starts, so the
    // nonces PromoteTx advances do not affect it.
    for (const TransactionPtr& tx : list.Ready(pending_state_->GetNonce(addr))) {
      const common::Hash hash = tx->Hash();
      if (Tracing()) log::Trace("Promoting queued transaction", "hash", hash);
      PromoteTx(addr, hash, tx);
    }
    // The cap follows promotion, so that it counts only what still has to wait and does not drop
    // transactions that were about to leave the queue.
    for (const TransactionPtr& tx : list.Cap(config_.AccountQueue)) {
      if (Tracing()) log::Trace("Removed cap-exceeding queued transaction", "hash", tx->Hash());
      Forget(tx->Hash());
      metrics_->queued_ratelimit->Inc();
    }
    // PromoteTx does not touch queue_, so the iterator and the list reference are still valid
    // here; the erase must stay the last use of both.
    if (list.Empty()) queue_.erase(it);
  }
  CapPending();
  CapQueued();
}

// Brings the pending total down to GlobalSlots at the cost of the largest remote accounts. Take
// GlobalSlots 20, AccountSlots 4 and accounts of 12, 10 and 3: the first is cut to 10, leaving 23,
// then both large ones lose one per round, to 9 and 9, then 8 and 8. The total ends at 19, since a
// round is always finished; the account of 3 loses nothing.
void TxPool::CapPending() {
  size_t pending = 0;
  for (const auto& [addr, list] : pending_) pending += list.Len();
  if (pending <= config_.GlobalSlots) return;
  const size_t before = pending;

  auto len_of = [this](const common::Address& addr) -> size_t {
    auto it = pending_.find(addr);
    return it == pending_.end() ? 0 : it->second.Len();
  };
  // Drops addr's highest-nonce pending transaction; the account's next
  // nonce falls back to it so the queue cannot promote across the hole.
  auto drop_last = [&](const common::Address& addr) {
    auto it = pending_.find(addr);
    if (it == pending_.end()) return;
    // Cutting from the highest nonce leaves the rest of the run executable. What is cut is
    // forgotten, not requeued.
    for (const TransactionPtr& tx : it->second.Cap(it->second.Len() - 1)) {
      Forget(tx->Hash());
      if (pending_state_->GetNonce(addr) > tx->Nonce()) pending_state_->SetNonce(addr, tx->Nonce());
      --pending;
    }
    if (it->second.Empty()) pending_.erase(it);
  };

  // Accounts over their own allowance whose transactions are remote (one
  // transaction decides), largest first.
  std::priority_queue<std::pair<size_t, common::Address>> spammers;
  for (const auto& [addr, list] : pending_) {
    // The first transaction in nonce order is the one looked at; if it is marked local, the
    // account is spared entirely.
    if (list.Len() > config_.AccountSlots && !locals_.Contains(list.items().begin()->second->Hash())) {
      spammers.emplace(list.Len(), addr);
    }
  }
  // Even out the largest offenders step by step, down to the next one's size.
  std::vector<common::Address> offenders;
  while (pending > config_.GlobalSlots && !spammers.empty()) {
    offenders.push_back(spammers.top().second);
    spammers.pop();
    if (offenders.size() < 2) continue;
    // Earlier offenders have already been evened out to one size, so comparing the last but one
    // with the newcomer speaks for all of them.
    const size_t threshold = len_of(offenders.back());
    while (pending > config_.GlobalSlots && len_of(offenders[offenders.size() - 2]) > threshold) {
      for (size_t i = 0; i + 1 < offenders.size(); ++i) drop_last(offenders[i]);
    }
  }
  // Then cut every offender evenly, no further than its own allowance.
  while (!offenders.empty() && pending > config_.GlobalSlots && len_of(offenders.back()) > config_.AccountSlots) {
    for (const common::Address& addr : offenders) drop_last(addr);
  }
  metrics_->pending_ratelimit->Inc(static_cast<int64_t>(before - pending));
}

void TxPool::CapQueued() {
  size_t queued = 0;
  for (const auto& [addr, list] : queue_) queued += list.Len();
  if (queued <= config_.GlobalQueue) return;

  // Accounts by last promotion, oldest first; never promoted counts as oldest.
  std::vector<std::pair<TxPoolClock::time_point, common::Address>> accounts;
  accounts.reserve(queue_.size());
  for (const auto& [addr, list] : queue_) {
    // An account without a heartbeat gets the smallest time point and so sorts to the front.
    auto beat = beats_.find(addr);
    accounts.emplace_back(beat == beats_.end() ? TxPoolClock::time_point::min() : beat->second, addr);
  }
  std::sort(accounts.begin(), accounts.end());

  // Accounts are taken from the back, the latest promotion first, until the excess is gone. With
  // 15 queued and a limit of 10, drop is 5: an account of 3 loses everything, leaving 2, and a
  // next account of 4 loses its two highest nonces.
  for (size_t drop = queued - config_.GlobalQueue; drop > 0 && !accounts.empty();) {
    const common::Address addr = accounts.back().second;
    accounts.pop_back();
    // Flatten gives a list to walk that is separate from the queue, which RemoveTxLocked changes
    // and, once empty, erases.
    const Transactions txs = queue_.at(addr).Flatten();
    if (txs.size() <= drop) {
      for (const TransactionPtr& tx : txs) RemoveTxLocked(tx->Hash());
      drop -= txs.size();
      metrics_->queued_ratelimit->Inc(static_cast<int64_t>(txs.size()));
      continue;
    }
    for (size_t i = txs.size(); i > 0 && drop > 0; --i, --drop) {
      RemoveTxLocked(txs[i - 1]->Hash());
      metrics_->queued_ratelimit->Inc();
    }
  }
}

// Goes over each pending list against the new state. With nonces 5, 6 and 7 pending and the
// account now at 6, transaction 5 is dropped as used; if 6 can no longer be paid it is dropped
// too, and 7 goes back to the queue to wait for a new 6.
void TxPool::DemoteUnexecutables(Head& head) {
  auto st = head.State();
  if (!st) return;
  state::StateDB& state = **st;
  const support::BigInt& gas_limit = head.GasLimit();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const common::Address addr = it->first;
    TxList& list = it->second;
    for (const TransactionPtr& tx : list.Forward(state.GetNonce(addr))) {
      if (Tracing()) log::Trace("Removed old pending transaction", "hash", tx->Hash());
      Forget(tx->Hash());
    }
    auto [drops, invalids] = list.Filter(state.GetBalance(addr), gas_limit);
    for (const TransactionPtr& tx : drops) {
      if (Tracing()) log::Trace("Removed unpayable pending transaction", "hash", tx->Hash());
      Forget(tx->Hash());
      metrics_->pending_nofunds->Inc();
    }
    for (const TransactionPtr& tx : invalids) {
      const common::Hash hash = tx->Hash();
      if (Tracing()) log::Trace("Demoting pending transaction", "hash", hash);
      (void)EnqueueTx(hash, tx);
    }
    // Erasing yields the next iterator; advancing an erased one would be undefined behaviour.
    it = list.Empty() ? pending_.erase(it) : std::next(it);
  }
}

void TxPool::RemoveTxLocked(const common::Hash& hash) {
  auto found = all_.find(hash);
  if (found == all_.end()) return;
  // Keeps the transaction alive: Forget erases the map entry that found points to, and tx is still
  // needed to find it in the lists.
  const TransactionPtr tx = found->second;
  const common::Address addr = SenderOf(tx);
  Forget(hash);

  if (auto pending = pending_.find(addr); pending != pending_.end()) {
    auto res = pending->second.Remove(tx);
    if (res.removed) {
      if (pending->second.Empty()) pending_.erase(pending);
      // The later transactions are no longer executable; they wait in the
      // queue for the gap to fill.
      for (const TransactionPtr& later : res.invalids) (void)EnqueueTx(later->Hash(), later);
      // The next nonce falls back to the gap. Removing 6 from pending 5, 6 and 7 moves 7 to the
      // queue and makes 6 the next nonce, so 7 is promoted only after a new 6 arrives.
      if (pending_state_ && pending_state_->GetNonce(addr) > tx->Nonce()) pending_state_->SetNonce(addr, tx->Nonce());
      return;
    }
  }
  // Reached only when the transaction was not in the pending list. A queued one can go without
  // moving others, as queued nonces may have gaps.
  if (auto queued = queue_.find(addr); queued != queue_.end()) {
    queued->second.Remove(tx);
    if (queued->second.Empty()) queue_.erase(queued);
  }
}

void TxPool::SetHead(const types::Header& head) {
  types::Transactions again;
  {
    std::unique_lock lock(mu_);
    // The old fee has to be read before FollowHead overwrites it, and under the same lock, or
    // PayableAgain would compare against the wrong value.
    const support::BigInt before = base_fee_;
    FollowHead(head);
    again = PayableAgain(before);
  }
  PostPayableAgain(std::move(again));
}

void TxPool::FollowHead(const types::Header& head) {
  rules_ = types::NextBlockRules(chainconfig_, head);
  base_fee_ = types::NextBaseFee(chainconfig_, head);
  // The price list is given the new fee in the same step, so that later evictions do not rank by
  // the previous block's fee.
  priced_.SetBaseFee(base_fee_);
}

types::Transactions TxPool::PayableAgain(const support::BigInt& before) const {
  types::Transactions again;
  if (base_fee_ >= before) return again;
  for (const auto& [addr, list] : pending_) {
    const auto& txs = list.items();
    // Finds the first transaction that the old fee priced out and the new one does not, then takes
    // everything after it. With the fee falling from 100 to 80 and caps of 120, 90 and 150 in
    // nonce order, the second and third are returned: the third could always pay, but was stuck
    // behind the second.
    auto it = std::find_if(txs.begin(), txs.end(), [&](const auto& entry) {
      const support::BigInt& cap = entry.second->GasFeeCap();
      return cap < before && cap >= base_fee_;
    });
    for (; it != txs.end(); ++it) again.push_back(it->second);
  }
  return again;
}

void TxPool::PostPayableAgain(types::Transactions txs) {
  if (txs.empty()) return;
  log::Debug("Pending transactions pay the base fee again", "count", txs.size());
  (void)mux_.Post(TxsPayableAgainEvent{std::move(txs)});  // fails only once the multiplexer stopped
}

// Rebuilds the pool's view from the current head state; the caller holds mu_. If the state cannot
// be opened, the lists and the previous pending_state_ stay as they were.
void TxPool::ResetState() {
  auto st = current_state_();
  if (!st) {
    log::Error("Failed reset txpool state", "err", st.error());
    return;
  }
  // Must come before the next line, which moves the state out of st.
  pending_state_ = state::ManagedState::ManageState(**st);
  Head head(*this, std::move(*st));
  DemoteUnexecutables(head);
  // The fresh state knows only mined nonces, so each account is advanced past its last pending
  // one: with 5 and 6 pending, the next is 7. Promotion relies on this and has to come after it.
  for (const auto& [addr, list] : pending_) pending_state_->SetNonce(addr, list.Last()->Nonce() + 1);
  PromoteExecutables(head, nullptr);
}

void TxPool::ExpireQueued() {
  std::unique_lock lock(mu_);
  const TxPoolClock::time_point now = clock_->Now();
  // Addresses are collected first because RemoveTxLocked erases emptied queue entries, which would
  // invalidate the iterator of a loop over queue_.
  std::vector<common::Address> expired;
  for (const auto& [addr, list] : queue_) {
    auto beat = beats_.find(addr);
    if (beat == beats_.end() || now - beat->second > config_.Lifetime) expired.push_back(addr);
  }
  for (const common::Address& addr : expired) {
    for (const TransactionPtr& tx : queue_.at(addr).Flatten()) RemoveTxLocked(tx->Hash());
  }
  // A heartbeat outlives the account's pending list, so that the account's
  // next queued transaction is timed from its last promotion. One older
  // than Lifetime says no more than a missing one: forget those of accounts
  // with nothing pooled.
  std::erase_if(beats_, [&](const auto& beat) {
    return now - beat.second > config_.Lifetime && !pending_.contains(beat.first) && !queue_.contains(beat.first);
  });
}

// --- Events and tasks

void TxPool::PostPromoted() {
  std::unique_lock lock(outbox_mu_);
  // A subscriber that calls back into the pool during Post also arrives here, finds posting_ set
  // and returns while the backlog is within its bound, so events are not posted nested.
  if (posting_) {
    // Whoever is posting delivers ours too, in order; only wait while the
    // backlog is over its bound.
    outbox_cv_.wait(lock, [&] { return !posting_ || outbox_.size() <= kOutboxLimit; });
    // If the wait ended because the poster finished, this caller goes on and takes over the
    // posting itself.
    if (posting_) return;
  }
  posting_ = true;
  while (!outbox_.empty()) {
    TransactionPtr tx = std::move(outbox_.front());
    outbox_.pop_front();
    // The waiters' condition first becomes true when the size falls from one above the limit to
    // the limit, so one wake-up at that crossing is enough.
    if (outbox_.size() == kOutboxLimit) outbox_cv_.notify_all();
    // Released for the Post so that PromoteTx, which holds mu_, can append without waiting for a
    // slow subscriber.
    lock.unlock();
    (void)mux_.Post(TxPreEvent{std::move(tx)});  // fails only once the multiplexer stopped
    lock.lock();
  }
  // The outbox was seen empty under this same lock, so nothing is left behind: whoever appends
  // later calls PostPromoted and finds posting_ false.
  posting_ = false;
  outbox_cv_.notify_all();
}

void TxPool::EventLoop() {
  // Reports follow the steady clock, whereas expiry follows the pool's own clock_.
  auto next_report = std::chrono::steady_clock::now() + kStatusInterval;
  TxPoolStats last{};
  size_t last_stales = 0;
  while (true) {
    auto ev = events_->Chan().RecvUntil(next_report);
    // An empty result means either that the report is due or that the channel is closed; only the
    // second ends the task.
    if (!ev && events_->Chan().closed()) return;
    if (ev) {
      if (const auto* head = (*ev)->As<ChainHeadEvent>()) {
        types::Transactions again;
        {
          std::unique_lock lock(mu_);
          const support::BigInt before = base_fee_;
          // The rules of the block after the head, the one being built.
          if (head->Block) FollowHead(head->Block->header());
          ResetState();
          // Runs after the reset, so transactions that were mined, dropped or demoted by the new
          // head are not announced again.
          again = PayableAgain(before);
        }
        PostPromoted();
        PostPayableAgain(std::move(again));
      } else if (const auto* removed = (*ev)->As<RemovedTransactionEvent>()) {
        (void)AddBatch(removed->Txs);
      }
    }
    // Each event shortens the wait for the report but does not postpone it, because the deadline
    // moves only once it has passed.
    if (std::chrono::steady_clock::now() < next_report) continue;
    next_report = std::chrono::steady_clock::now() + kStatusInterval;
    const TxPoolStats stats = Stats();
    size_t stales;
    {
      std::shared_lock lock(mu_);
      stales = priced_.stales();
    }
    // An idle pool stays quiet: a line is written only when one of the three numbers differs from
    // the last report.
    if (stats.Pending != last.Pending || stats.Queued != last.Queued || stales != last_stales) {
      log::Debug("Transaction pool status report", "executable", stats.Pending, "queued", stats.Queued, "stales",
                 stales);
      last = stats;
      last_stales = stales;
    }
  }
}

// The first pass comes one interval after the start, and each later wait is counted from the end
// of the pass before it.
void TxPool::ExpiryLoop(std::stop_token stop) {
  while (clock_->WaitUntil(stop, clock_->Now() + kEvictionInterval)) ExpireQueued();
}

}  // namespace tarncore::core
