// PublicFilterAPI: the "eth" methods for logs and change notifications.
//
// Installed filters (eth_newFilter, eth_newBlockFilter,
// eth_newPendingTransactionFilter) collect what arrives for them until the
// client polls with eth_getFilterChanges; a filter not polled for five
// minutes is removed by the sweep that runs every five minutes, so it goes
// between five and ten minutes after its last poll. Filters cost memory, not
// threads: the event system's one loop appends to every installed filter.
//
// Push subscriptions (eth_subscribe "newHeads", "newPendingTransactions",
// "logs", "syncing") need a connection with notifications (WebSocket, IPC,
// in process). The node never downloads a chain from peers (blocks come
// from the consensus engine), so "syncing" sends false, the answer of
// eth_syncing, once and nothing after. Each has a bounded queue and one forwarding thread that writes
// to the connection. While the connection has more than max_backlog bytes
// unsent the forwarder holds back and the queue fills; when it overflows,
// the subscription is ended on the server (logged at warn level; the client
// is sent nothing more and its eth_unsubscribe finds no such subscription).
// Delivery (on the thread that posted the event) never waits for a
// subscriber.
//
// eth_getLogs and eth_getFilterLogs search the chain (filter.h) within the
// configured limits. Lists in answers are never null.
//
// Thread-safe. Threads: the sweep, one forwarder per push subscription;
// all are stopped and joined by Stop or the destructor. Locks: mu_ (the
// filter map) → the event system's lock → a filter's own buffer lock; a
// delivery takes only the last two.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/tx_pool_clock.h"
#include "tarncore/core/types/log.h"
#include "tarncore/eth/filters/backend.h"
#include "tarncore/eth/filters/criteria.h"
#include "tarncore/eth/filters/event_system.h"
#include "tarncore/eth/filters/filter.h"
#include "tarncore/rpc/service.h"
#include "tarncore/rpc/types.h"

namespace support {
class JsonWriter;
}

namespace tarncore::eth::filters {

inline constexpr support::ErrorDef ErrFilterNotFound{"filter not found"};

// How long an installed filter lives without a poll, and how often the
// sweep looks for such filters.
inline constexpr std::chrono::minutes kFilterDeadline{5};

struct FilterConfig {
  // Bounds of eth_getLogs and eth_getFilterLogs.
  SearchLimits limits;
  // Deliveries a push subscription may have queued (a block's logs count
  // once); one more ends the subscription.
  size_t subscription_queue = 1000;
  // Bytes a connection may have unsent before its push subscriptions hold
  // their deliveries back in their queues.
  size_t max_backlog = 1 << 20;
  // Where filter deadlines are read and the sweep waits; null: the system
  // clock.
  std::shared_ptr<core::TxPoolClock> clock;
};

// The answer of eth_getFilterChanges: logs for a log filter, hashes for a
// block or pending-transaction filter.
struct FilterChanges {
  std::variant<std::vector<core::types::LogPtr>, std::vector<common::Hash>> items;
};
void ToJson(support::JsonWriter& w, const FilterChanges& changes);

class PublicFilterAPI {
 public:
  static void RpcMethods(rpc::MethodTable<PublicFilterAPI>& t);

  // light_mode turns the log-bloom index off (a light client has none).
  // REQUIRES: Stop (or the destructor) runs before the backend's event
  // multiplexer goes away.
  PublicFilterAPI(std::shared_ptr<Backend> backend, bool light_mode, FilterConfig config = {});
  ~PublicFilterAPI();
  PublicFilterAPI(const PublicFilterAPI&) = delete;
  PublicFilterAPI& operator=(const PublicFilterAPI&) = delete;

  // Ends every filter and subscription and joins the threads. Idempotent;
  // methods called later find no filters and deliver nothing.
  void Stop();

  // Installs a log filter; fails with ErrInvalidBlockRange.
  support::Result<rpc::ID> NewFilter(FilterCriteria crit);
  rpc::ID NewBlockFilter();
  rpc::ID NewPendingTransactionFilter();
  // What the filter collected since the last poll; restarts its deadline.
  support::Result<FilterChanges> GetFilterChanges(rpc::ID id);
  // Every log in the chain matching a log filter's criteria.
  support::Result<std::vector<core::types::LogPtr>> GetFilterLogs(const rpc::Context& ctx, rpc::ID id);
  // Whether a filter was removed.
  bool UninstallFilter(rpc::ID id);
  // Every log in the chain matching crit.
  support::Result<std::vector<core::types::LogPtr>> GetLogs(const rpc::Context& ctx, FilterCriteria crit);

  // Push subscriptions: each new head's header; each new pending
  // transaction's hash; each matching log (removed ones flagged).
  support::Result<rpc::Subscription> NewHeads(const rpc::Context& ctx);
  support::Result<rpc::Subscription> NewPendingTransactions(const rpc::Context& ctx);
  support::Result<rpc::Subscription> Logs(const rpc::Context& ctx, FilterCriteria crit);
  // The synchronisation status: not syncing.
  support::Result<rpc::Subscription> Syncing(const rpc::Context& ctx);

 private:
  class FilterBuffer;
  class Forwarders;
  using TimePoint = core::TxPoolClock::time_point;

  struct InstalledFilter {
    Type type;
    FilterCriteria crit;
    TimePoint deadline;
    std::shared_ptr<FilterBuffer> buffer;
    std::shared_ptr<Subscription> sub;
  };

  rpc::ID Install(Type type, FilterCriteria crit, std::shared_ptr<FilterBuffer> buffer,
                  std::shared_ptr<Subscription> sub);
  support::Result<rpc::Subscription> Push(const rpc::Context& ctx,
                                          const std::function<support::Result<std::shared_ptr<Subscription>>(
                                              std::shared_ptr<Sink>)>& subscribe);
  void Sweep();

  // Constant after construction.
  const std::shared_ptr<Backend> backend_;
  const bool use_mipmap_;
  const FilterConfig config_;
  const std::shared_ptr<core::TxPoolClock> clock_;

  std::mutex mu_;
  std::map<rpc::ID, InstalledFilter> filters_;  // guarded by mu_
  bool stopped_ = false;                        // guarded by mu_

  std::unique_ptr<EventSystem> events_;
  std::unique_ptr<Forwarders> forwarders_;
  std::jthread sweeper_;
};

std::shared_ptr<PublicFilterAPI> NewPublicFilterAPI(std::shared_ptr<Backend> backend, bool light_mode,
                                                    FilterConfig config = {});

}  // namespace tarncore::eth::filters
