// Subscription and SubscriptionScope: the handle of a feed subscription, and
// a group of them unsubscribed together.
#pragma once

#include <memory>
#include <mutex>
#include <set>

#include "support/chan.h"
#include "support/error.h"

namespace tarncore::event {

class Subscription {
 public:
  virtual ~Subscription() = default;
  // Stops delivery to the subscriber's channel. Idempotent; may be called
  // while a send waits on that channel.
  virtual void Unsubscribe() = 0;
  // Closed on unsubscribe; feeds never send an error on it.
  virtual support::Chan<support::Error>& Err() = 0;
};

// A scope must outlive the subscriptions it tracks.
class SubscriptionScope {
 public:
  // Tracks sub; returns a wrapper that leaves the scope when unsubscribed.
  // Returns nullptr when the scope is closed (the caller keeps sub).
  std::shared_ptr<Subscription> Track(std::shared_ptr<Subscription> sub);
  // Unsubscribes every tracked subscription; later calls do nothing.
  void Close();
  int Count();

 private:
  class Scoped;
  void Forget(Scoped* s);

  std::mutex mu_;
  std::set<Scoped*> subs_;
  bool closed_ = false;
};

}  // namespace tarncore::event
