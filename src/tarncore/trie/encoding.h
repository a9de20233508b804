// Key forms inside the trie.
//
//   key bytes  the caller's key
//   hex        one nibble (0..15) per half byte, high half first, then the
//              terminator 16 (a key that ends at a value)
//   compact    hex-prefix form stored in short nodes: the first nibble is a
//              flag (bit 1: leaf, bit 0: odd length); an odd key's first
//              nibble shares the flag byte, the rest are packed two per byte
//
// Stored on disk inside nodes: do not change.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarncore::trie {

using Nibbles = std::vector<uint8_t>;
inline constexpr uint8_t kTerminator = 16;

Nibbles KeybytesToHex(std::span<const uint8_t> key);
// REQUIRES: an even number of nibbles once a trailing terminator is dropped
// (an odd count is a programming error and stops the process).
std::vector<uint8_t> HexToKeybytes(std::span<const uint8_t> hex);
std::vector<uint8_t> HexToCompact(std::span<const uint8_t> hex);
Nibbles CompactToHex(std::span<const uint8_t> compact);

// Length of the common prefix of a and b.
size_t PrefixLen(std::span<const uint8_t> a, std::span<const uint8_t> b);
inline bool HasTerm(std::span<const uint8_t> hex) { return !hex.empty() && hex.back() == kTerminator; }

}  // namespace tarncore::trie
