// TypeMux: delivers posted events to the subscribers of the event's type.
//
// Delivery is synchronous: Post returns after every subscriber of the type
// (in subscription order) has received the event from its channel, or has
// been closed. A slow subscriber therefore holds up the poster. A
// subscription never sees events posted before it was created.
//
// A buffered subscription (SubscribeBuffered) takes events into its buffer
// instead: Post waits for it only while the buffer is full. Order is kept
// and nothing is dropped; the poster is spared a hand-off to the
// subscriber's thread per event, which is what a subscriber that only
// queues what it receives wants.
//
// A function subscription (SubscribeFunc) has no channel: Post calls its
// function on the posting thread, one call at a time, and no call runs or
// starts once Unsubscribe (or Stop) has returned. The function must not
// block and must not use the multiplexer; it suits a subscriber whose
// handling is a short, non-blocking step (append to a queue, hand to
// non-blocking sinks), which then costs no thread and no wake-up.
//
//   auto sub = mux.Subscribe<ChainHeadEvent, ChainEvent>();
//   while (auto ev = sub->Chan().Recv()) {
//     if (auto* head = (*ev)->As<ChainHeadEvent>()) ...
//   }
//
// Thread-safe. Events are shared immutably between subscribers.
#pragma once

#include <any>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <typeindex>
#include <vector>

#include "support/chan.h"
#include "support/error.h"

namespace tarncore::event {

inline constexpr support::ErrorDef ErrMuxClosed{"event: mux closed"};

struct TypeMuxEvent {
  std::chrono::system_clock::time_point Time;
  std::any Data;

  template <class T>
  const T* As() const {
    return std::any_cast<T>(&Data);
  }
};

class TypeMux;

class TypeMuxSubscription {
 public:
  using EventPtr = std::shared_ptr<const TypeMuxEvent>;
  using Func = std::function<void(const TypeMuxEvent&)>;

  // The receiving end; closed when the subscription closes (and from the
  // start for a function subscription, which receives through its function).
  support::Chan<EventPtr>& Chan() { return chan_; }
  // Removes the subscription from its multiplexer and closes it. Idempotent.
  void Unsubscribe();
  bool Closed() const;

 private:
  friend class TypeMux;
  TypeMuxSubscription(TypeMux* mux, size_t capacity, Func fn);
  // Delivers ev unless the subscription is newer than ev, closes first, or
  // stop is requested first.
  void Deliver(const EventPtr& ev, std::stop_token stop);
  void CloseWait();

  TypeMux* const mux_;
  const std::chrono::system_clock::time_point created_;
  // Unbuffered (Deliver waits for the reader) unless the subscription was
  // made buffered.
  support::Chan<EventPtr> chan_;
  // A function subscription's function; fn_mu_ is held for each call and
  // while closing, so no call outlasts the close. fn_closed_ is written
  // under fn_mu_ and read without it (Closed must not wait for a call).
  const Func fn_;
  std::mutex fn_mu_;
  std::atomic<bool> fn_closed_{false};
};

class TypeMux {
 public:
  TypeMux() = default;
  TypeMux(const TypeMux&) = delete;
  TypeMux& operator=(const TypeMux&) = delete;
  ~TypeMux() { Stop(); }

  // Subscribes to the event types Ts. On a stopped multiplexer the returned
  // subscription is already closed.
  template <class... Ts>
  std::shared_ptr<TypeMuxSubscription> Subscribe() {
    return SubscribeTypes({std::type_index(typeid(Ts))...}, {TypeName<Ts>()...}, 0, nullptr);
  }
  // As Subscribe, with a buffer of capacity (> 0) events.
  template <class... Ts>
  std::shared_ptr<TypeMuxSubscription> SubscribeBuffered(size_t capacity) {
    return SubscribeTypes({std::type_index(typeid(Ts))...}, {TypeName<Ts>()...}, capacity, nullptr);
  }
  // As Subscribe, each event handed to fn on the posting thread (see the
  // top of this file).
  template <class... Ts>
  std::shared_ptr<TypeMuxSubscription> SubscribeFunc(TypeMuxSubscription::Func fn) {
    return SubscribeTypes({std::type_index(typeid(Ts))...}, {TypeName<Ts>()...}, 0, std::move(fn));
  }

  // Posts ev to the subscribers of its type. Returns ErrMuxClosed when
  // stopped.
  template <class T>
  support::Error Post(T ev) {
    auto e = std::make_shared<TypeMuxEvent>();
    e->Time = std::chrono::system_clock::now();
    e->Data = std::move(ev);
    return PostEvent(std::type_index(typeid(T)), std::move(e), std::stop_token());
  }
  // As Post, but gives up on the subscribers not yet served once stop is
  // requested (a poster that must be able to stop past a stalled reader).
  template <class T>
  support::Error Post(T ev, std::stop_token stop) {
    auto e = std::make_shared<TypeMuxEvent>();
    e->Time = std::chrono::system_clock::now();
    e->Data = std::move(ev);
    return PostEvent(std::type_index(typeid(T)), std::move(e), std::move(stop));
  }

  // Closes every subscription; later posts fail and later subscriptions come
  // back closed.
  void Stop();

 private:
  friend class TypeMuxSubscription;
  template <class T>
  static const char* TypeName() {
    return typeid(T).name();
  }
  std::shared_ptr<TypeMuxSubscription> SubscribeTypes(std::vector<std::type_index> types,
                                                      std::vector<const char*> names, size_t capacity,
                                                      TypeMuxSubscription::Func fn);
  support::Error PostEvent(std::type_index type, std::shared_ptr<const TypeMuxEvent> ev, std::stop_token stop);
  void Remove(TypeMuxSubscription* sub);

  std::shared_mutex mu_;
  // Guarded by mu_.
  std::map<std::type_index, std::vector<std::shared_ptr<TypeMuxSubscription>>> subm_;
  bool stopped_ = false;
};

}  // namespace tarncore::event
