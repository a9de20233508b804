// AddrLocker: one mutex per address, so that sends from one account pick
// distinct consecutive nonces.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "tarncore/common/types.h"

namespace tarncore::internal::ethapi {

class AddrLocker {
 public:
  // Blocks until no other lock of the address is held, and returns one.
  // The mutex of an address is made on first use and kept for the
  // locker's lifetime, so the lock may outlive this call.
  std::unique_lock<std::mutex> LockAddr(const common::Address& address);

 private:
  std::mutex mu_;
  std::map<common::Address, std::unique_ptr<std::mutex>> locks_;  // guarded by mu_
};

}  // namespace tarncore::internal::ethapi
