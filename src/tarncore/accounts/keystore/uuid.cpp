/*
 * Creates random identifiers and converts them to and from hyphenated hex. Parse and String walk
 * the same group table, so text from String parses back to the same bytes.
 */
#include "tarncore/accounts/keystore/uuid.h"

#include "support/hex.h"
#include "tarncore/accounts/keystore/random.h"

namespace tarncore::accounts::keystore {
namespace {

// Where the hyphens go in the canonical form.
constexpr size_t kGroups[] = {4, 2, 2, 2, 6};

}  // namespace

support::Result<Uuid> Uuid::NewRandom() {
  Uuid id;
  if (support::Error err = RandomBytes(id.bytes)) return support::Fail(err);
  // Keeps the low four bits: 0xff becomes 0x4f, so the third text group starts with 4.
  id.bytes[6] = (id.bytes[6] & 0x0f) | 0x40;  // version 4
  // Keeps the low six bits: 0xff becomes 0xbf.
  id.bytes[8] = (id.bytes[8] & 0x3f) | 0x80;  // variant 1
  return id;
}

std::optional<Uuid> Uuid::Parse(std::string_view text) {
  // 32 digits and 4 hyphens; the fixed length keeps each read at pos inside text.
  if (text.size() != 36) return std::nullopt;
  Uuid id;
  size_t pos = 0;
  size_t out = 0;
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    if (g > 0) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    auto bytes = support::HexDecode(text.substr(pos, 2 * kGroups[g]));
    if (!bytes) return std::nullopt;
    for (uint8_t b : *bytes) id.bytes[out++] = b;
    pos += 2 * kGroups[g];
  }
  return id;
}

std::string Uuid::String() const {
  std::string out;
  size_t in = 0;
  for (size_t g = 0; g < std::size(kGroups); ++g) {
    if (g > 0) out += '-';
    out += support::HexEncode(std::span(bytes).subspan(in, kGroups[g]));
    in += kGroups[g];
  }
  return out;
}

}  // namespace tarncore::accounts::keystore
