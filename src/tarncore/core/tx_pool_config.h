// TxPoolConfig: the limits and prices of the transaction pool.
#pragma once

#include <chrono>
#include <cstdint>

namespace tarncore::core {

struct TxPoolConfig {
  // Minimum gas price for transactions that are not local. Default 1.
  uint64_t PriceLimit = 1;
  // Percentage by which a replacement must raise the gas price of the
  // transaction it replaces. Default 10.
  uint64_t PriceBump = 10;
  // Pending transactions per account that the global limit never cuts.
  // Default 16.
  uint64_t AccountSlots = 16;
  // Maximum pending transactions over all accounts. Default 4096.
  uint64_t GlobalSlots = 4096;
  // Maximum queued transactions per account. Default 64.
  uint64_t AccountQueue = 64;
  // Maximum queued transactions over all accounts. Default 1024.
  uint64_t GlobalQueue = 1024;
  // How long an account's queued transactions stay after its last promotion
  // to pending. Default 3 hours.
  std::chrono::nanoseconds Lifetime = std::chrono::hours(3);

  // A copy with a PriceLimit or PriceBump below 1 replaced by its default,
  // each with a warning ("Sanitizing invalid txpool price limit", "...
  // price bump"). No other field is examined.
  TxPoolConfig sanitize() const;
};

inline constexpr TxPoolConfig DefaultTxPoolConfig{};

}  // namespace tarncore::core
