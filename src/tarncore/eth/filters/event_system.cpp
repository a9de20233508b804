/*
 * Sorts events from the multiplexer into per-kind tables of subscriptions and passes each matching
 * one to its sink. Installing, ending and broadcasting share one mutex, which guards the tables
 * and each subscription's error. Broadcast picks the table for the event's type, DeliverTo builds
 * and hands over the deliveries, and EndLocked then removes the subscriptions whose sinks refused.
 */
#include "tarncore/eth/filters/event_system.h"

#include "tarncore/core/chain_events.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/rpc/subscription.h"

namespace tarncore::eth::filters {

using core::types::LogPtr;

Subscription::Subscription(EventSystem& es, Type type, FilterCriteria crit, std::shared_ptr<Sink> sink)
    : es_(es),
      id_(rpc::NewID()),
      type_(type),
      created_(std::chrono::system_clock::now()),
      crit_(std::move(crit)),
      sink_(std::move(sink)) {}

// Goes through es_, as does error(), so the event system must still exist when either is called.
void Subscription::Unsubscribe() { es_.Uninstall(*this); }

support::Error Subscription::error() const {
  std::lock_guard lock(es_.mu_);
  return err_;
}

EventSystem::EventSystem(event::TypeMux& mux)
    : mux_sub_(mux.SubscribeFunc<core::ChainLogsEvent, core::RemovedLogsEvent, core::PendingLogsEvent,
                                 core::TxPreEvent, core::ChainEvent>(
          [this](const event::TypeMuxEvent& ev) { Broadcast(ev); })) {}

void EventSystem::Stop() {
  // Must come before taking mu_: a delivery in progress needs mu_ to finish, so waiting for it
  // with the lock held would deadlock.
  mux_sub_->Unsubscribe();  // waits for a delivery in progress; none follows
  std::lock_guard lock(mu_);
  for (auto& subs : index_) {
    for (auto& [id, sub] : subs) sub->ended_.request_stop();
    subs.clear();
  }
}

support::Result<std::shared_ptr<Subscription>> EventSystem::SubscribeLogs(const FilterCriteria& crit,
                                                                          std::shared_ptr<Sink> sink) {
  constexpr int64_t kLatest = rpc::BlockNumber::kLatest;
  constexpr int64_t kPending = rpc::BlockNumber::kPending;
  const int64_t from = crit.FromBlock.value_or(kLatest);
  const int64_t to = crit.ToBlock.value_or(kLatest);
  Type type;
  // With latest as -1 and pending as -2: -2..-2 is pending only, 5..9 and 5..-1 are mined only,
  // and -1..-2 or 5..-2 is both. 9..5, -1..5 and -2..-1 fit no branch and fail.
  if (from == kPending && to == kPending) {
    type = Type::kPendingLogs;
  } else if ((from == kLatest && to == kLatest) || (from >= 0 && to >= from) || (from >= 0 && to == kLatest)) {
    type = Type::kLogs;
  } else if (from >= kLatest && to == kPending) {
    type = Type::kMinedAndPendingLogs;
  } else {
    return support::Fail(ErrInvalidBlockRange);
  }
  return Install(type, crit, std::move(sink));
}

std::shared_ptr<Subscription> EventSystem::SubscribePendingTxEvents(std::shared_ptr<Sink> sink) {
  return Install(Type::kPendingTransactions, {}, std::move(sink));
}

std::shared_ptr<Subscription> EventSystem::SubscribeNewHeads(std::shared_ptr<Sink> sink) {
  return Install(Type::kBlocks, {}, std::move(sink));
}

std::shared_ptr<Subscription> EventSystem::Install(Type type, FilterCriteria crit, std::shared_ptr<Sink> sink) {
  std::shared_ptr<Subscription> sub(new Subscription(*this, type, std::move(crit), std::move(sink)));
  std::lock_guard lock(mu_);
  // Checked under mu_ because Stop closes the multiplexer subscription before it locks: either
  // this sees it closed, or the sweep in Stop finds the new entry and ends it.
  if (mux_sub_->Closed()) {
    sub->ended_.request_stop();
    return sub;
  }
  if (type == Type::kMinedAndPendingLogs) {
    // One object under the same ID in two tables; EndLocked erases the ID from every table, so
    // both entries go together.
    Slot(index_, Type::kLogs)[sub->id_] = sub;
    Slot(index_, Type::kPendingLogs)[sub->id_] = sub;
  } else {
    Slot(index_, type)[sub->id_] = sub;
  }
  return sub;
}

void EventSystem::Uninstall(Subscription& sub) {
  std::lock_guard lock(mu_);
  EndLocked(sub, {});
}

void EventSystem::EndLocked(Subscription& sub, support::Error err) {
  // The first end wins: unsubscribing after an overflow leaves the overflow error in place.
  if (sub.ended_.stop_requested()) return;
  for (auto& subs : index_) subs.erase(sub.id_);
  sub.err_ = err;
  // Stop callbacks registered on the Err() token run inside this call with mu_ held, so they must
  // not call Unsubscribe() or error(), which lock it again.
  sub.ended_.request_stop();
}

void EventSystem::DeliverTo(Index& subs, const event::TypeMuxEvent& ev, const auto& make,
                            std::vector<std::shared_ptr<Subscription>>& overflowed) {
  for (auto& [id, sub] : subs) {
    if (sub->created_ >= ev.Time) continue;  // subscribed after the event was posted
    std::optional<Delivery> d = make(*sub);
    // Refusals are only collected here, since EndLocked erases from the map being iterated. The
    // shared pointers also keep each subscription alive through that erase.
    if (d && !sub->sink_->Deliver(std::move(*d))) overflowed.push_back(sub);
  }
}

void EventSystem::Broadcast(const event::TypeMuxEvent& ev) {
  auto mined = [](const std::vector<LogPtr>& logs) {
    return [&logs](const Subscription& sub) -> std::optional<Delivery> {
      // Negative bounds are open in FilterLogs, so 5..-1 passes logs from block 5 on, while 5..9
      // drops those of block 10.
      auto matched = FilterLogs(logs, sub.crit_.FromBlock, sub.crit_.ToBlock, sub.crit_.Addresses, sub.crit_.Topics);
      if (matched.empty()) return std::nullopt;
      return Delivery(std::move(matched));
    };
  };

  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<Subscription>> overflowed;
  if (const auto* logs = ev.As<core::ChainLogsEvent>()) {
    if (!logs->empty()) DeliverTo(Slot(index_, Type::kLogs), ev, mined(*logs), overflowed);
  } else if (const auto* removed = ev.As<core::RemovedLogsEvent>()) {
    DeliverTo(Slot(index_, Type::kLogs), ev, mined(removed->Logs), overflowed);
  } else if (const auto* pending = ev.As<core::PendingLogsEvent>()) {
    DeliverTo(Slot(index_, Type::kPendingLogs), ev,
              [&](const Subscription& sub) -> std::optional<Delivery> {
                // Pending logs have no block yet: only the upper bound applies.
                auto matched = FilterLogs(pending->Logs, std::nullopt, sub.crit_.ToBlock, sub.crit_.Addresses,
                                          sub.crit_.Topics);
                if (matched.empty()) return std::nullopt;
                return Delivery(std::move(matched));
              },
              overflowed);
  } else if (const auto* tx = ev.As<core::TxPreEvent>()) {
    // Hashed once, outside the callback that runs per subscription.
    const common::Hash hash = tx->Tx->Hash();
    DeliverTo(Slot(index_, Type::kPendingTransactions), ev,
              [&](const Subscription&) -> std::optional<Delivery> { return Delivery(hash); }, overflowed);
  } else if (const auto* chain = ev.As<core::ChainEvent>()) {
    DeliverTo(Slot(index_, Type::kBlocks), ev,
              [&](const Subscription&) -> std::optional<Delivery> { return Delivery(chain->Block); }, overflowed);
  }
  for (auto& sub : overflowed) EndLocked(*sub, ErrSubscriptionOverflow);
}

}  // namespace tarncore::eth::filters
