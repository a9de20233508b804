/*
 * Converts trie keys between packed bytes, one nibble per byte, and the compact form, keeping the
 * leaf mark across the last two. The conversions are pure functions; CompactToHex builds on
 * KeybytesToHex and then strips the flag.
 */
#include "tarncore/trie/encoding.h"

#include "support/panic.h"

namespace tarncore::trie {

Nibbles KeybytesToHex(std::span<const uint8_t> key) {
  Nibbles nibbles(key.size() * 2 + 1);
  for (size_t i = 0; i < key.size(); ++i) {
    nibbles[2 * i] = key[i] >> 4;
    nibbles[2 * i + 1] = key[i] & 0x0f;
  }
  nibbles.back() = kTerminator;
  return nibbles;
}

std::vector<uint8_t> HexToKeybytes(std::span<const uint8_t> hex) {
  if (HasTerm(hex)) hex = hex.first(hex.size() - 1);
  if (hex.size() % 2 != 0) support::Panic("can't convert hex key of odd length");
  std::vector<uint8_t> key(hex.size() / 2);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(hex[2 * i] << 4 | hex[2 * i + 1]);
  return key;
}

// Leaf 1,2,3,16 has an odd count of three nibbles, so the flag byte takes the first: 0x20 | 0x10 |
// 1 = 0x31, followed by 0x23.
std::vector<uint8_t> HexToCompact(std::span<const uint8_t> hex) {
  uint8_t terminator = 0;
  if (HasTerm(hex)) {
    terminator = 1;
    hex = hex.first(hex.size() - 1);
  }
  std::vector<uint8_t> buf(hex.size() / 2 + 1);
  buf[0] = static_cast<uint8_t>(terminator << 5);  // the flag byte
  if (hex.size() % 2 == 1) {
    buf[0] |= static_cast<uint8_t>(1 << 4 | hex[0]);
    hex = hex.subspan(1);
  }
  for (size_t i = 0; i < hex.size() / 2; ++i) buf[i + 1] = static_cast<uint8_t>(hex[2 * i] << 4 | hex[2 * i + 1]);
  return buf;
}

// Unpacks the flag along with the key: 0x31 0x23 gives 3,1,2,3, flag 3 appends 16, and one nibble
// is chopped, leaving 1,2,3,16.
Nibbles CompactToHex(std::span<const uint8_t> compact) {
  if (compact.empty()) return {};
  Nibbles base = KeybytesToHex(compact);
  base.pop_back();  // the terminator KeybytesToHex added
  // A leaf keeps a terminator.
  if (base[0] >= 2) base.push_back(kTerminator);
  // Drop the flag nibble, and the padding nibble of an even key.
  const size_t chop = 2 - (base[0] & 1);
  return Nibbles(base.begin() + static_cast<long>(std::min(chop, base.size())), base.end());
}

size_t PrefixLen(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace tarncore::trie
