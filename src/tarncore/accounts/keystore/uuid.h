// Uuid: the 16-byte identifier of a key, written in key files in its
// canonical text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace tarncore::accounts::keystore {

struct Uuid {
  std::array<uint8_t, 16> bytes{};

  // A random (version 4, variant 1) identifier from the operating system's
  // cryptographic random source.
  static support::Result<Uuid> NewRandom();
  // Reads the canonical form (hex digits of either case). Any version and
  // variant are accepted, since key files of other wallets carry all kinds.
  static std::optional<Uuid> Parse(std::string_view text);

  // Canonical form in lower case.
  std::string String() const;
  bool IsZero() const { return *this == Uuid{}; }
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

}  // namespace tarncore::accounts::keystore
