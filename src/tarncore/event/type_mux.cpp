/*
 * Keeps a list of subscriptions for each event type and serves a post by walking a copy of that
 * list without holding mu_, so a post stuck on a slow reader does not keep others from
 * subscribing, unsubscribing or stopping. Closing a subscription ends its pending channel send or
 * waits for its running function.
 */
#include "tarncore/event/type_mux.h"

#include <algorithm>

#include "support/go_format.h"
#include "support/panic.h"

namespace tarncore::event {

TypeMuxSubscription::TypeMuxSubscription(TypeMux* mux, size_t capacity, Func fn)
    : mux_(mux), created_(std::chrono::system_clock::now()), chan_(capacity), fn_(std::move(fn)) {
  if (fn_) chan_.Close();
}

void TypeMuxSubscription::Deliver(const EventPtr& ev, std::stop_token stop) {
  // A subscription made after the event was stamped but before PostEvent copied the list is in
  // that copy, and is skipped here.
  if (ev->Time < created_) return;
  if (fn_) {
    std::lock_guard lock(fn_mu_);
    // A post may still hold a copied list that names a subscription closed since, so the flag is
    // checked under the lock.
    if (!fn_closed_) fn_(*ev);
    return;
  }
  chan_.Send(ev, std::move(stop));  // returns early when the subscription closes
}

void TypeMuxSubscription::CloseWait() {
  if (fn_) {
    std::lock_guard lock(fn_mu_);  // waits for a call in progress
    fn_closed_ = true;
  }
  chan_.Close();
}

bool TypeMuxSubscription::Closed() const { return fn_ ? fn_closed_.load() : chan_.closed(); }

void TypeMuxSubscription::Unsubscribe() {
  // Remove lets go of mu_ before CloseWait, which may wait for a running call.
  mux_->Remove(this);
  CloseWait();
}

std::shared_ptr<TypeMuxSubscription> TypeMux::SubscribeTypes(std::vector<std::type_index> types,
                                                             std::vector<const char*> names, size_t capacity,
                                                             TypeMuxSubscription::Func fn) {
  std::shared_ptr<TypeMuxSubscription> sub(new TypeMuxSubscription(this, capacity, std::move(fn)));
  std::unique_lock lock(mu_);
  if (stopped_) {
    sub->CloseWait();
    return sub;
  }
  for (size_t i = 0; i < types.size(); ++i) {
    auto& list = subm_[types[i]];
    // Finding sub already in the list means the type was named twice: for {A, A} the second round
    // finds what the first one added.
    if (std::find(list.begin(), list.end(), sub) != list.end()) {
      support::Panic(support::GoFormat("event: duplicate type %s in Subscribe", names[i]));
    }
    list.push_back(sub);
  }
  return sub;
}

support::Error TypeMux::PostEvent(std::type_index type, std::shared_ptr<const TypeMuxEvent> ev,
                                  std::stop_token stop) {
  std::vector<std::shared_ptr<TypeMuxSubscription>> subs;
  {
    std::shared_lock lock(mu_);
    if (stopped_) return ErrMuxClosed;
    if (auto it = subm_.find(type); it != subm_.end()) subs = it->second;
  }
  for (const auto& sub : subs) {
    if (stop.stop_requested()) break;
    sub->Deliver(ev, stop);
  }
  return {};
}

void TypeMux::Stop() {
  std::unique_lock lock(mu_);
  for (auto& [type, subs] : subm_) {
    // A subscription to several types is in several lists, so CloseWait can run on it more than
    // once.
    for (auto& sub : subs) sub->CloseWait();
  }
  subm_.clear();
  stopped_ = true;
}

void TypeMux::Remove(TypeMuxSubscription* sub) {
  std::unique_lock lock(mu_);
  for (auto it = subm_.begin(); it != subm_.end();) {
    auto& list = it->second;
    std::erase_if(list, [sub](const auto& s) { return s.get() == sub; });
    it = list.empty() ? subm_.erase(it) : std::next(it);
  }
}

}  // namespace tarncore::event
