/*
 * Serves log, block and pending-transaction notifications in two ways. Polled filters pair an
 * event subscription with a buffer in a map under one mutex, and a sweeper thread drops the ones
 * whose deadline has passed. Push subscriptions put a bounded queue between the event system and a
 * forwarding thread, which sends each delivery through the connection's notifier. Both kinds
 * receive events through the same sink interface, so the event system does not tell them apart.
 * Stopping joins the sweeper, then the forwarders, then stops the event system, and clears the map
 * last.
 */
#include "tarncore/eth/filters/api.h"

#include <condition_variable>

#include "support/chan.h"
#include "support/json_writer.h"
#include "tarncore/common/json.h"
#include "tarncore/core/types/header.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/subscription.h"

namespace tarncore::eth::filters {

using core::types::LogPtr;
using support::Fail;

void ToJson(support::JsonWriter& w, const FilterChanges& changes) {
  std::visit(
      [&](const auto& items) {
        // The array is opened before the loop looks at the items, so an empty list is written as
        // [] and not as null.
        w.BeginArray();
        for (const auto& item : items) {
          using common::ToJson;
          using core::types::ToJson;
          ToJson(w, item);
        }
        w.EndArray();
      },
      changes.items);
}

// What an installed filter collected since its last poll. Deliveries
// append; polls take the lists.
class PublicFilterAPI::FilterBuffer final : public Sink {
 public:
  // Keeps only the hash of a block, so a filter that is seldom polled does not hold whole blocks
  // in memory. Deliveries arrive on the posting thread while polls come from RPC threads, hence
  // the lock.
  bool Deliver(Delivery d) override {
    std::lock_guard lock(mu_);
    if (auto* logs = std::get_if<std::vector<LogPtr>>(&d)) {
      logs_.insert(logs_.end(), logs->begin(), logs->end());
    } else if (auto* hash = std::get_if<common::Hash>(&d)) {
      hashes_.push_back(*hash);
    } else {
      hashes_.push_back(std::get<core::types::BlockPtr>(d)->Hash());
    }
    // Nothing is refused here, unlike in QueueSink: what ends an idle filter is its deadline.
    return true;
  }
  std::vector<LogPtr> TakeLogs() {
    std::lock_guard lock(mu_);
    // Swapping in an empty list under the lock hands each entry to exactly one poll, even when two
    // polls race.
    return std::exchange(logs_, {});
  }
  std::vector<common::Hash> TakeHashes() {
    std::lock_guard lock(mu_);
    return std::exchange(hashes_, {});
  }

 private:
  std::mutex mu_;
  std::vector<LogPtr> logs_;         // guarded by mu_
  std::vector<common::Hash> hashes_;  // guarded by mu_
};

namespace {

// The queue of one push subscription; a full queue refuses the delivery.
class QueueSink final : public Sink {
 public:
  explicit QueueSink(size_t capacity) : queue(capacity) {}
  // TrySend does not wait for room, so a slow subscriber cannot hold up the thread that posts the
  // event.
  bool Deliver(Delivery d) override { return queue.TrySend(std::move(d)); }
  support::Chan<Delivery> queue;
};

// Sends one delivery and stops at the first error. A delivery of three logs becomes three
// notifications, while a block becomes one that carries only its header.
support::Error Notify(rpc::Notifier& notifier, const rpc::ID& id, const Delivery& d) {
  if (const auto* logs = std::get_if<std::vector<LogPtr>>(&d)) {
    for (const auto& log : *logs) {
      if (support::Error err = notifier.Notify(id, log)) return err;
    }
    return {};
  }
  if (const auto* hash = std::get_if<common::Hash>(&d)) return notifier.Notify(id, *hash);
  return notifier.Notify(id, std::get<core::types::BlockPtr>(d)->header());
}

// Polls pred every 2 ms until it holds; false when quit comes first.
template <class Pred>
bool WaitFor(std::stop_token quit, Pred pred) {
  // The mutex is local and nothing notifies the condition variable. They serve only to make a
  // sleep that a stop request can cut short; the constant false predicate makes each wait last
  // until the timeout or the stop. As pred is tested first, a condition that already holds gives
  // true even after a stop was requested.
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  while (!pred()) {
    cv.wait_for(lock, quit, std::chrono::milliseconds(2), [] { return false; });
    if (quit.stop_requested()) return false;
  }
  return true;
}

}  // namespace

// The forwarding threads of the push subscriptions. A thread that ends on
// its own is joined by the next Start, or by Stop.
class PublicFilterAPI::Forwarders {
 public:
  ~Forwarders() { Stop(); }

  void Start(std::function<void(std::stop_token)> fn) {
    // Declared outside the locked block so that the joins in its destructor happen after mu_ is
    // released. A thread's last act is to take mu_, so joining it under the lock could deadlock.
    std::vector<std::jthread> finished;
    {
      std::lock_guard lock(mu_);
      for (uint64_t key : done_) {
        finished.push_back(std::move(running_.at(key)));
        running_.erase(key);
      }
      done_.clear();
      if (stopped_) return;
      const uint64_t key = next_++;
      // The thread is created and stored under mu_, so even one that ends at once cannot add its
      // key to done_ before running_ has the entry.
      running_.emplace(key, std::jthread([this, key, fn = std::move(fn)](std::stop_token stop) {
                         fn(stop);
                         std::lock_guard l(mu_);
                         done_.push_back(key);
                       }));
    }
    // finished threads join here, outside mu_, which they took last
  }

  void Stop() {
    std::map<uint64_t, std::jthread> running;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      // Taking the map out lets the joins run without mu_, which each ending thread still needs to
      // record its key.
      running.swap(running_);
      done_.clear();
    }
    // All threads are asked to stop before the first join, so they wind down side by side and not
    // one after another.
    for (auto& [key, t] : running) t.request_stop();
    // the threads join as `running` goes
  }

 private:
  std::mutex mu_;
  std::map<uint64_t, std::jthread> running_;  // guarded by mu_
  std::vector<uint64_t> done_;                // keys of ended threads; guarded by mu_
  uint64_t next_ = 0;                         // guarded by mu_
  bool stopped_ = false;                      // guarded by mu_
};

// The initialisers read the members backend_ and config_, since the parameters have already been
// moved from. This relies on both being declared ahead of clock_ and events_. The sweeper starts
// in the body, when everything Sweep uses exists.
PublicFilterAPI::PublicFilterAPI(std::shared_ptr<Backend> backend, bool light_mode, FilterConfig config)
    : backend_(std::move(backend)),
      use_mipmap_(!light_mode),
      config_(std::move(config)),
      clock_(config_.clock ? config_.clock : core::SystemTxPoolClock()),
      events_(std::make_unique<EventSystem>(backend_->EventMux())),
      forwarders_(std::make_unique<Forwarders>()) {
  sweeper_ = std::jthread([this](std::stop_token stop) {
    while (clock_->WaitUntil(stop, clock_->Now() + kFilterDeadline)) Sweep();
  });
}

PublicFilterAPI::~PublicFilterAPI() { Stop(); }

// mu_ is taken only after the sweeper is joined, because Sweep locks it and a join under the lock
// could wait forever. Forwarders go before the event system because they still call Unsubscribe on
// their way out.
void PublicFilterAPI::Stop() {
  sweeper_.request_stop();
  if (sweeper_.joinable()) sweeper_.join();
  forwarders_->Stop();
  events_->Stop();
  std::lock_guard lock(mu_);
  stopped_ = true;
  filters_.clear();
}

std::shared_ptr<PublicFilterAPI> NewPublicFilterAPI(std::shared_ptr<Backend> backend, bool light_mode,
                                                    FilterConfig config) {
  return std::make_shared<PublicFilterAPI>(std::move(backend), light_mode, std::move(config));
}

void PublicFilterAPI::RpcMethods(rpc::MethodTable<PublicFilterAPI>& t) {
  t.Method("NewFilter", &PublicFilterAPI::NewFilter)
      .Method("NewBlockFilter", &PublicFilterAPI::NewBlockFilter)
      .Method("NewPendingTransactionFilter", &PublicFilterAPI::NewPendingTransactionFilter)
      .Method("GetFilterChanges", &PublicFilterAPI::GetFilterChanges)
      .Method("GetFilterLogs", &PublicFilterAPI::GetFilterLogs)
      .Method("UninstallFilter", &PublicFilterAPI::UninstallFilter)
      .Method("GetLogs", &PublicFilterAPI::GetLogs)
      .Method("NewHeads", &PublicFilterAPI::NewHeads)
      .Method("NewPendingTransactions", &PublicFilterAPI::NewPendingTransactions)
      .Method("Logs", &PublicFilterAPI::Logs)
      .Method("Syncing", &PublicFilterAPI::Syncing);
}

// The caller has already subscribed the buffer, so events that arrive before the map entry exists
// are kept for the first poll.
rpc::ID PublicFilterAPI::Install(Type type, FilterCriteria crit, std::shared_ptr<FilterBuffer> buffer,
                                 std::shared_ptr<Subscription> sub) {
  rpc::ID id = sub->ID();
  std::lock_guard lock(mu_);
  if (stopped_) return id;  // polls will not find it
  filters_[id] = InstalledFilter{type, std::move(crit), clock_->Now() + kFilterDeadline, std::move(buffer),
                                 std::move(sub)};
  return id;
}

// The criteria are used twice: by the event system to match new logs, and in the map for a later
// GetFilterLogs. If the subscription fails, nothing is installed.
support::Result<rpc::ID> PublicFilterAPI::NewFilter(FilterCriteria crit) {
  auto buffer = std::make_shared<FilterBuffer>();
  auto sub = events_->SubscribeLogs(crit, buffer);
  if (!sub) return Fail(sub.error());
  return Install(Type::kLogs, std::move(crit), std::move(buffer), std::move(*sub));
}

rpc::ID PublicFilterAPI::NewBlockFilter() {
  auto buffer = std::make_shared<FilterBuffer>();
  auto sub = events_->SubscribeNewHeads(buffer);
  return Install(Type::kBlocks, {}, std::move(buffer), std::move(sub));
}

rpc::ID PublicFilterAPI::NewPendingTransactionFilter() {
  auto buffer = std::make_shared<FilterBuffer>();
  auto sub = events_->SubscribePendingTxEvents(buffer);
  return Install(Type::kPendingTransactions, {}, std::move(buffer), std::move(sub));
}

support::Result<FilterChanges> PublicFilterAPI::GetFilterChanges(rpc::ID id) {
  std::lock_guard lock(mu_);
  auto it = filters_.find(id);
  if (it == filters_.end()) return Fail(ErrFilterNotFound);
  InstalledFilter& f = it->second;
  // A filter past its deadline but not yet swept is revived by this poll, as the sweep takes the
  // same lock and then sees the new deadline.
  f.deadline = clock_->Now() + kFilterDeadline;
  if (f.type == Type::kLogs) return FilterChanges{f.buffer->TakeLogs()};
  return FilterChanges{f.buffer->TakeHashes()};
}

// Copies the criteria out under the lock so that the chain search runs without it and other calls
// are not held up. An ID of another filter type gets the same error as an unknown one, and the
// deadline is left as it was.
support::Result<std::vector<LogPtr>> PublicFilterAPI::GetFilterLogs(const rpc::Context& ctx, rpc::ID id) {
  FilterCriteria crit;
  {
    std::lock_guard lock(mu_);
    auto it = filters_.find(id);
    if (it == filters_.end() || it->second.type != Type::kLogs) return Fail(ErrFilterNotFound);
    crit = it->second.crit;
  }
  return GetLogs(ctx, std::move(crit));
}

bool PublicFilterAPI::UninstallFilter(rpc::ID id) {
  std::shared_ptr<Subscription> sub;
  {
    std::lock_guard lock(mu_);
    auto it = filters_.find(id);
    if (it == filters_.end()) return false;
    // Once the entry is erased under the lock, a second call with the same ID returns false, so
    // one caller alone gets to unsubscribe, and does so outside mu_.
    sub = std::move(it->second.sub);
    filters_.erase(it);
  }
  sub->Unsubscribe();
  return true;
}

support::Result<std::vector<LogPtr>> PublicFilterAPI::GetLogs(const rpc::Context& ctx, FilterCriteria crit) {
  Filter filter(*backend_, use_mipmap_, config_.limits);
  filter.SetCriteria(crit);
  return filter.Find(ctx);
}

void PublicFilterAPI::Sweep() {
  std::lock_guard lock(mu_);
  const TimePoint now = clock_->Now();
  for (auto it = filters_.begin(); it != filters_.end();) {
    // With sweeps at minutes 5 and 10, a filter last polled at minute 1 has its deadline at 6: the
    // first sweep keeps it and the second removes it.
    if (it->second.deadline <= now) {
      it->second.sub->Unsubscribe();
      it = filters_.erase(it);
    } else {
      ++it;
    }
  }
}

support::Result<rpc::Subscription> PublicFilterAPI::NewHeads(const rpc::Context& ctx) {
  // The explicit return type wraps the plain subscription in a Result, the form Push expects from
  // subscribe functions that can fail.
  return Push(ctx, [&](std::shared_ptr<Sink> sink) -> support::Result<std::shared_ptr<Subscription>> {
    return events_->SubscribeNewHeads(std::move(sink));
  });
}

support::Result<rpc::Subscription> PublicFilterAPI::NewPendingTransactions(const rpc::Context& ctx) {
  return Push(ctx, [&](std::shared_ptr<Sink> sink) -> support::Result<std::shared_ptr<Subscription>> {
    return events_->SubscribePendingTxEvents(std::move(sink));
  });
}

support::Result<rpc::Subscription> PublicFilterAPI::Logs(const rpc::Context& ctx, FilterCriteria crit) {
  // Capturing crit by reference is sound because Push calls the function before it returns and
  // does not keep it.
  return Push(ctx, [&](std::shared_ptr<Sink> sink) { return events_->SubscribeLogs(crit, std::move(sink)); });
}

// Checks for a notifier first and subscribes to events before creating the RPC subscription, so
// either failure returns without leaving a client subscription behind. Events that come before the
// forwarder runs wait in the queue.
support::Result<rpc::Subscription> PublicFilterAPI::Push(
    const rpc::Context& ctx,
    const std::function<support::Result<std::shared_ptr<Subscription>>(std::shared_ptr<Sink>)>& subscribe) {
  std::shared_ptr<rpc::Notifier> notifier = rpc::NotifierFromContext(ctx);
  if (!notifier) return Fail(rpc::ErrNotificationsUnsupported);
  auto sink = std::make_shared<QueueSink>(config_.subscription_queue);
  auto events_sub = subscribe(sink);
  if (!events_sub) return Fail(events_sub.error());
  rpc::Subscription rpc_sub = notifier->CreateSubscription();

  forwarders_->Start([notifier, sink, sub = std::move(*events_sub), id = rpc_sub.id, client_end = rpc_sub.Err(),
                      max_backlog = config_.max_backlog](std::stop_token stop) {
    // Any of these ends the forwarding: the API stops, the client
    // unsubscribes or goes away, or the event system ends the subscription.
    std::stop_source quit;
    // The thread can block in two places, so ending takes two steps: the stop request wakes
    // wait_for, and closing the queue wakes Recv.
    auto end = [&] {
      quit.request_stop();
      sink->queue.Close();
    };
    // A callback whose token is already stopped runs during its construction, so an end that came
    // before this point is not missed.
    std::stop_callback on_stop(stop, end), on_client(client_end, end), on_closed(notifier->Closed(), end),
        on_ended(sub->Err(), end);
    auto wait_for = [&](auto pred) { return WaitFor(quit.get_token(), pred); };

    // Stays true once the subscription is seen active, so later deliveries skip that wait. The
    // backlog is checked again for each delivery, but not between the logs of one delivery.
    bool active = false;
    while (auto d = sink->queue.Recv()) {
      if (quit.stop_requested()) break;
      // The client learns the ID once the subscribe answer is written; until
      // then notifications would be dropped.
      if (!active && !(active = wait_for([&] { return notifier->Active(id); }))) break;
      // A client that reads slowly lets the queue fill, not the connection.
      if (!wait_for([&] { return notifier->Backlog() <= max_backlog; })) break;
      if (Notify(*notifier, id, *d)) break;
    }
    // Every way out of the loop passes here, so the event system lets go of the sink whichever
    // side ended first.
    sub->Unsubscribe();
    if (support::Error err = sub->error()) {
      log::Warn("Subscription closed", "id", id, "err", err);
      (void)notifier->Unsubscribe(id);
    }
  });
  return rpc_sub;
}

support::Result<rpc::Subscription> PublicFilterAPI::Syncing(const rpc::Context& ctx) {
  std::shared_ptr<rpc::Notifier> notifier = rpc::NotifierFromContext(ctx);
  if (!notifier) return Fail(rpc::ErrNotificationsUnsupported);
  rpc::Subscription rpc_sub = notifier->CreateSubscription();
  forwarders_->Start([notifier, id = rpc_sub.id, client_end = rpc_sub.Err()](std::stop_token stop) {
    std::stop_source quit;
    auto end = [&] { quit.request_stop(); };
    std::stop_callback on_stop(stop, end), on_client(client_end, end), on_closed(notifier->Closed(), end);
    // No event subscription or queue is needed for a single message. If the connection or the API
    // ends before the ID becomes active, nothing is sent.
    if (WaitFor(quit.get_token(), [&] { return notifier->Active(id); })) (void)notifier->Notify(id, false);
  });
  return rpc_sub;
}

}  // namespace tarncore::eth::filters
