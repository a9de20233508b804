/*
 * Replaces a zero PriceLimit or PriceBump with its default in a copy, leaving the caller's
 * configuration untouched.
 */
#include "tarncore/core/tx_pool_config.h"

#include "tarncore/log/logger.h"

namespace tarncore::core {

TxPoolConfig TxPoolConfig::sanitize() const {
  TxPoolConfig conf = *this;
  if (conf.PriceLimit < 1) {
    // Logged before the assignment below, so that "provided" shows the rejected value.
    log::Warn("Sanitizing invalid txpool price limit", "provided", conf.PriceLimit, "updated",
              DefaultTxPoolConfig.PriceLimit);
    conf.PriceLimit = DefaultTxPoolConfig.PriceLimit;
  }
  if (conf.PriceBump < 1) {
    log::Warn("Sanitizing invalid txpool price bump", "provided", conf.PriceBump, "updated",
              DefaultTxPoolConfig.PriceBump);
    conf.PriceBump = DefaultTxPoolConfig.PriceBump;
  }
  return conf;
}

}  // namespace tarncore::core
