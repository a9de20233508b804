// The cryptographic random source of the key store (salts, IVs, UUIDs).
#pragma once

#include <cstdint>
#include <span>

#include "support/error.h"

namespace tarncore::accounts::keystore {

// Fills out from the operating system's cryptographic random source.
// Errors: the source failed (never a partial fill treated as success).
support::Error RandomBytes(std::span<uint8_t> out);

}  // namespace tarncore::accounts::keystore
