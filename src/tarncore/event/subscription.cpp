/*
 * Implements the scope as a set of raw pointers to wrappers, each holding one real subscription.
 * Unsubscribing a wrapper ends the inner subscription and then takes the wrapper out of the set,
 * while closing the scope ends those still in it.
 */
#include "tarncore/event/subscription.h"

#include <vector>

namespace tarncore::event {

class SubscriptionScope::Scoped final : public Subscription {
 public:
  Scoped(SubscriptionScope* scope, std::shared_ptr<Subscription> inner)
      : scope_(scope), inner_(std::move(inner)) {}
  // The set does not own its wrappers, so a dying one must leave it; erasing an absent pointer
  // does nothing.
  ~Scoped() override { scope_->Forget(this); }
  void Unsubscribe() override {
    std::call_once(once_, [this] {
      inner_->Unsubscribe();
      scope_->Forget(this);
    });
  }
  support::Chan<support::Error>& Err() override { return inner_->Err(); }
  // Called by Close with the scope's lock held: no Forget.
  void UnsubscribeFromScope() {
    std::call_once(once_, [this] { inner_->Unsubscribe(); });
  }

 private:
  SubscriptionScope* scope_;
  std::shared_ptr<Subscription> inner_;
  std::once_flag once_;
};

std::shared_ptr<Subscription> SubscriptionScope::Track(std::shared_ptr<Subscription> sub) {
  std::lock_guard lock(mu_);
  // Tested under the lock, so nothing can join the set once Close has run.
  if (closed_) return nullptr;
  auto scoped = std::make_shared<Scoped>(this, std::move(sub));
  subs_.insert(scoped.get());
  return scoped;
}

void SubscriptionScope::Close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  closed_ = true;
  for (Scoped* s : subs_) s->UnsubscribeFromScope();
  subs_.clear();
}

int SubscriptionScope::Count() {
  std::lock_guard lock(mu_);
  return static_cast<int>(subs_.size());
}

void SubscriptionScope::Forget(Scoped* s) {
  std::lock_guard lock(mu_);
  subs_.erase(s);
}

}  // namespace tarncore::event
