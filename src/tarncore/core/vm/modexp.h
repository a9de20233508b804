// Modular exponentiation of big-endian integers of any length.
#pragma once

#include <cstdint>
#include <span>

namespace tarncore::core::vm {

// out := base^exp mod mod, big-endian, left-padded with zeros to out.size()
// (which must hold the modulus: out.size() >= mod.size() after its leading
// zeros). 0^0 is 1; a zero modulus gives zero.
void ModExp(std::span<const uint8_t> base, std::span<const uint8_t> exp, std::span<const uint8_t> mod,
            std::span<uint8_t> out);

}  // namespace tarncore::core::vm
