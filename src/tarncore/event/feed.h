// Feed<T>: one-to-many delivery of values of one type to subscriber channels.
//
// Send blocks until every current subscriber has taken the value, or has
// unsubscribed; sends are serialised. Subscribing never waits for a send. The
// element type is fixed at compile time, so a value of another type cannot be
// sent at all.
//
//   Feed<WalletEvent> feed;
//   auto ch = std::make_shared<support::Chan<WalletEvent>>(16);
//   auto sub = feed.Subscribe(ch);
//   feed.Send(ev);          // returns the number of subscribers reached
//   sub->Unsubscribe();
//
// Thread-safe.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "support/chan.h"
#include "tarncore/event/subscription.h"

namespace tarncore::event {

template <class T>
class Feed {
 public:
  using ChanPtr = std::shared_ptr<support::Chan<T>>;

  Feed() = default;
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The subscription must not outlive the feed.
  std::shared_ptr<Subscription> Subscribe(ChanPtr ch) {
    auto target = std::make_shared<Target>(Target{std::move(ch), {}});
    {
      std::lock_guard lock(mu_);
      inbox_.push_back(target);
    }
    return std::make_shared<Sub>(this, std::move(target));
  }

  // Delivers v to every subscriber; returns how many received it.
  int Send(const T& v) {
    std::lock_guard send(send_mu_);
    {
      std::lock_guard lock(mu_);
      targets_.insert(targets_.end(), inbox_.begin(), inbox_.end());
      inbox_.clear();
    }
    std::vector<std::shared_ptr<Target>> pending;
    int sent = 0;
    // Ready receivers first, so one slow subscriber does not hold up the
    // others longer than it must.
    for (const auto& t : targets_) {
      if (t->ch->TrySend(v)) {
        ++sent;
      } else {
        pending.push_back(t);
      }
    }
    for (const auto& t : pending) {
      if (t->ch->Send(v, t->stop.get_token())) ++sent;
    }
    return sent;
  }

 private:
  struct Target {
    ChanPtr ch;
    std::stop_source stop;  // requested on unsubscribe: abandons a pending send
  };

  class Sub final : public Subscription {
   public:
    Sub(Feed* feed, std::shared_ptr<Target> target) : feed_(feed), target_(std::move(target)) {}
    void Unsubscribe() override {
      std::call_once(once_, [this] {
        feed_->Remove(target_);
        err_.Close();
      });
    }
    support::Chan<support::Error>& Err() override { return err_; }

   private:
    Feed* feed_;
    std::shared_ptr<Target> target_;
    std::once_flag once_;
    support::Chan<support::Error> err_;
  };

  void Remove(const std::shared_ptr<Target>& target) {
    {
      std::lock_guard lock(mu_);
      auto it = std::find(inbox_.begin(), inbox_.end(), target);
      if (it != inbox_.end()) {
        inbox_.erase(it);
        return;
      }
    }
    // A send may be waiting on this channel: release it, then remove the
    // target once no send runs.
    target->stop.request_stop();
    std::lock_guard send(send_mu_);
    std::erase(targets_, target);
  }

  std::mutex send_mu_;  // held for a whole Send; guards targets_
  std::vector<std::shared_ptr<Target>> targets_;
  std::mutex mu_;  // guards inbox_
  std::vector<std::shared_ptr<Target>> inbox_;
};

}  // namespace tarncore::event
