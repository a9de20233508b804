#include "tarncore/internal/ethapi/addr_locker.h"

namespace tarncore::internal::ethapi {

std::unique_lock<std::mutex> AddrLocker::LockAddr(const common::Address& address) {
  std::mutex* mu = nullptr;
  {
    std::lock_guard g(mu_);
    auto& slot = locks_[address];
    if (!slot) slot = std::make_unique<std::mutex>();
    mu = slot.get();
  }
  // Taken outside mu_: one address waiting must not hold up the others.
  return std::unique_lock<std::mutex>(*mu);
}

}  // namespace tarncore::internal::ethapi
