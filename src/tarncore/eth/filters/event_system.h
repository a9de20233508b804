// EventSystem: hands each of the chain's and the pool's events on the
// multiplexer to the subscriptions that want it.
//
// A subscription names its kind and, for logs, its criteria; what it
// receives goes to its Sink. Events are matched and handed to the sinks on
// the posting thread (the chain's dispatcher, a thread adding to the pool,
// the block in progress), through a function subscription of the
// multiplexer: no thread of its own, no hand-off per event. So sinks must
// never block. A sink that cannot take a delivery ends its subscription
// with ErrSubscriptionOverflow, so a slow consumer loses its subscription
// and holds up no one else.
//
// A subscription receives only events posted after it was created, and
// nothing after Unsubscribe returns. Thread-safe.
#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/log.h"
#include "tarncore/eth/filters/criteria.h"
#include "tarncore/rpc/types.h"

namespace tarncore::event {
class TypeMux;
class TypeMuxSubscription;
struct TypeMuxEvent;
}  // namespace tarncore::event

namespace tarncore::eth::filters {

// Kinds of subscription. Their numbers are the filter kinds the API reports.
enum class Type : uint8_t {
  kLogs = 1,                 // logs of blocks joining (or leaving) the chain
  kPendingLogs = 2,          // logs of the block in progress
  kMinedAndPendingLogs = 3,  // both of the above
  kPendingTransactions = 4,  // hashes of transactions entering the pending set
  kBlocks = 5,               // blocks joining the chain
};

inline constexpr support::ErrorDef ErrSubscriptionOverflow{"subscription queue overflow"};
inline constexpr support::ErrorDef ErrInvalidBlockRange{"invalid from and to block combination: from > to"};

// One delivery: matching logs, a pending transaction's hash, or a new block.
using Delivery = std::variant<std::vector<core::types::LogPtr>, common::Hash, core::types::BlockPtr>;

class Sink {
 public:
  virtual ~Sink() = default;
  // Takes one delivery without blocking; false when it cannot.
  virtual bool Deliver(Delivery d) = 0;
};

class EventSystem;

class Subscription {
 public:
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;

  const rpc::ID& ID() const { return id_; }
  Type type() const { return type_; }

  // Ends the subscription; once it returns the sink gets nothing more.
  // Idempotent.
  void Unsubscribe();
  // Signalled when the subscription ends: unsubscribed, overflowed, or the
  // event system stopped.
  std::stop_token Err() const { return ended_.get_token(); }
  // ErrSubscriptionOverflow when the sink refused a delivery; null otherwise.
  support::Error error() const;

 private:
  friend class EventSystem;
  Subscription(EventSystem& es, Type type, FilterCriteria crit, std::shared_ptr<Sink> sink);

  EventSystem& es_;
  const rpc::ID id_;
  const Type type_;
  const std::chrono::system_clock::time_point created_;
  const FilterCriteria crit_;
  const std::shared_ptr<Sink> sink_;
  std::stop_source ended_;
  support::Error err_;  // guarded by es_.mu_
};

class EventSystem {
 public:
  // Subscribes to mux. mux must outlive the system.
  explicit EventSystem(event::TypeMux& mux);
  // Unsubscribes from the multiplexer and ends every subscription.
  // Idempotent; later subscriptions come back ended. REQUIRES: the
  // multiplexer still exists.
  void Stop();
  ~EventSystem() { Stop(); }
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  // Logs matching crit, of the kind its bounds choose (absent bounds are
  // "latest"): pending..pending follows the block in progress; latest or a
  // number up to pending follows both; latest..latest, n..m with n <= m and
  // n..latest follow the chain. Anything else fails with
  // ErrInvalidBlockRange.
  support::Result<std::shared_ptr<Subscription>> SubscribeLogs(const FilterCriteria& crit,
                                                               std::shared_ptr<Sink> sink);
  std::shared_ptr<Subscription> SubscribePendingTxEvents(std::shared_ptr<Sink> sink);
  std::shared_ptr<Subscription> SubscribeNewHeads(std::shared_ptr<Sink> sink);

 private:
  friend class Subscription;
  using Index = std::unordered_map<rpc::ID, std::shared_ptr<Subscription>>;

  std::shared_ptr<Subscription> Install(Type type, FilterCriteria crit, std::shared_ptr<Sink> sink);
  void Uninstall(Subscription& sub);
  // Removes sub from the index and signals its end. REQUIRES: mu_ held.
  void EndLocked(Subscription& sub, support::Error err);
  void Broadcast(const event::TypeMuxEvent& ev);
  void DeliverTo(Index& subs, const event::TypeMuxEvent& ev, const auto& make,
                 std::vector<std::shared_ptr<Subscription>>& overflowed);
  static Index& Slot(std::array<Index, 6>& index, Type type) { return index[static_cast<size_t>(type)]; }

  // Held for every delivery: installing or removing a subscription waits for
  // the delivery in progress, so none races it. Sinks take their own locks
  // under it; nothing else is taken.
  std::mutex mu_;
  std::array<Index, 6> index_;  // by Type; guarded by mu_

  // Last: events arrive once the rest exists.
  const std::shared_ptr<event::TypeMuxSubscription> mux_sub_;
};

}  // namespace tarncore::eth::filters
