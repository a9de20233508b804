// The BLAKE2b compression function F (RFC 7693, section 3.2) with the number
// of rounds as a parameter, as EIP-152 exposes it.
#pragma once

#include <cstdint>

namespace tarncore::crypto {

// Compresses the message block m into the state h in `rounds` rounds; t is
// the offset counter, final the last-block flag. BLAKE2b itself uses 12.
void Blake2bCompress(uint32_t rounds, uint64_t h[8], const uint64_t m[16], const uint64_t t[2], bool final);

}  // namespace tarncore::crypto
