/*
 * Maps a rule set to its name and back through one table indexed by the enum value.
 */
#include "tarncore/params/fork.h"

#include <array>

namespace tarncore::params {
namespace {
// Must keep the order of Fork: London is 9, so kNames[9] is "London". A missing entry would still
// compile, as an empty name.
constexpr std::array<std::string_view, kForkCount> kNames = {
    "Frontier",   "Homestead", "EIP150", "EIP158",   "Byzantium", "Constantinople", "Petersburg", "Istanbul",
    "Berlin",     "London",    "Paris",  "Shanghai", "Cancun",    "Prague",         "Osaka"};
}  // namespace

std::string_view ForkName(Fork fork) { return kNames[static_cast<size_t>(fork)]; }

std::optional<Fork> ForkByName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<Fork>(i);
  return std::nullopt;
}

}  // namespace tarncore::params
