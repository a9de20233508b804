// Hierarchical deterministic derivation paths: how hardware wallets name the
// keys they derive ("m/44'/60'/0'/0/7").
//
// A path is a list of 32-bit components; a hardened component has bit 31 set
// and is written with a trailing "'" and its value minus 2^31.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace tarncore::accounts {

inline constexpr uint32_t kHardenedBit = 0x80000000u;

struct DerivationPath {
  std::vector<uint32_t> components;

  // "m" followed by "/%d" per component, with "'" after a hardened one.
  std::string String() const;
  friend bool operator==(const DerivationPath&, const DerivationPath&) = default;
};

// m/44'/60'/0': the root under which relative paths are resolved.
inline const DerivationPath DefaultRootDerivationPath{{kHardenedBit + 44, kHardenedBit + 60, kHardenedBit + 0}};
// m/44'/60'/0'/0: the first account's base path.
inline const DerivationPath DefaultBaseDerivationPath{
    {kHardenedBit + 44, kHardenedBit + 60, kHardenedBit + 0, 0}};

// Parses a path. "m/..." is absolute; anything else is relative to
// DefaultRootDerivationPath. Components are trimmed of white space and may
// be written in decimal or with a 0x prefix; a trailing "'" hardens one.
// Errors: "empty derivation path"; "ambiguous path: use 'm/' prefix for
// absolute paths, or no leading '/' for relative ones"; "invalid component:
// %s"; "component %v out of allowed hardened range [0, %d]"; "component %v
// out of allowed range [0, %d]" (the limit is 2^31 - 1).
support::Result<DerivationPath> ParseDerivationPath(std::string_view path);

}  // namespace tarncore::accounts
