/*
 * Starts from Config's own defaults and sets EthashDatasetDir only when HomeDir returns a
 * non-empty path.
 */
#include "tarncore/eth/config.h"

#include <filesystem>

#include "tarncore/node/config.h"

namespace tarncore::eth {

Config DefaultConfig() {
  Config c;
  if (const std::string home = node::HomeDir(); !home.empty()) {
    c.EthashDatasetDir = (std::filesystem::path(home) / ".ethash").string();
  }
  return c;
}

}  // namespace tarncore::eth
