// The rule sets of the chain, in the order they follow each other. A later
// rule set has every rule of the earlier ones unless it says otherwise
// (Petersburg takes back Constantinople's SSTORE metering).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarncore::params {

enum class Fork : uint8_t {
  Frontier,
  Homestead,
  EIP150,
  EIP158,
  Byzantium,
  Constantinople,
  Petersburg,
  Istanbul,
  Berlin,
  London,
  Paris,
  Shanghai,
  Cancun,
  Prague,
  Osaka,
};

inline constexpr int kForkCount = static_cast<int>(Fork::Osaka) + 1;
// The last rule set a chain configuration may schedule in this version;
// the keys of later ones are refused (ChainConfig::CheckSupported).
inline constexpr Fork kLatestSupportedFork = Fork::Osaka;

// "Frontier", "Homestead", ..., "Osaka".
std::string_view ForkName(Fork fork);
// The rule set of a name as ForkName writes it.
std::optional<Fork> ForkByName(std::string_view name);

}  // namespace tarncore::params
