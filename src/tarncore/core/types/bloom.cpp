/*
 * Turns byte strings into bit patterns and combines them into a filter. Insertion ORs in the
 * pattern from Bloom9, and a query asks whether that whole pattern is present, so both sides must
 * hash exactly the same bytes.
 */
#include "tarncore/core/types/bloom.h"

#include <cstring>

#include "support/go_format.h"
#include "support/panic.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {

Bloom Bloom9(std::span<const uint8_t> b) {
  const auto h = crypto::Keccak256(b);
  Bloom out;
  for (size_t i = 0; i < 6; i += 2) {
    // Each of the first three byte pairs of the hash is cut to its low 11 bits. For example, fc 68
    // gives 0x468 = 1128, which is mask 1 in byte 255 − 141 = 114. Pairs may coincide, so fewer
    // than three bits can be set.
    const unsigned bit = ((unsigned{h[i]} << 8) | h[i + 1]) & (BloomBitLength - 1);
    out[BloomByteLength - 1 - bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
  }
  return out;
}

void Bloom::SetBytes(std::span<const uint8_t> b) {
  if (b.size() > BloomByteLength) {
    support::Panic(support::GoFormat("bloom bytes too big %d %d", BloomByteLength, b.size()));
  }
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!b.empty()) std::memcpy(b_.data() + BloomByteLength - b.size(), b.data(), b.size());
}

void Bloom::Or(const Bloom& o) {
  for (size_t i = 0; i < BloomByteLength; ++i) b_[i] |= o.b_[i];
}

bool Bloom::Contains(const Bloom& bits) const {
  for (size_t i = 0; i < BloomByteLength; ++i) {
    if ((b_[i] & bits.b_[i]) != bits.b_[i]) return false;
  }
  return true;
}

void Bloom::Add(const support::BigInt& v) { Or(Bloom9(v.Bytes())); }

bool Bloom::Test(const support::BigInt& v) const { return Contains(Bloom9(v.Bytes())); }

bool Bloom::TestBytes(std::span<const uint8_t> b) const { return Test(support::BigInt::FromBytes(b)); }

std::string Bloom::MarshalText() const { return common::detail::PrefixedHex(b_); }

support::Error Bloom::UnmarshalText(std::string_view text) {
  return common::hexutil::UnmarshalFixedText("Bloom", text, b_);
}

Bloom BytesToBloom(std::span<const uint8_t> b) {
  Bloom out;
  out.SetBytes(b);
  return out;
}

Bloom LogsBloom(const std::vector<LogPtr>& logs) {
  Bloom out;
  for (const auto& log : logs) {
    out.Or(Bloom9(std::span<const uint8_t>(log->Address.data(), common::AddressLength)));
    for (const auto& topic : log->Topics) out.Or(Bloom9(std::span<const uint8_t>(topic.data(), common::HashLength)));
  }
  return out;
}

bool BloomLookup(const Bloom& bloom, std::span<const uint8_t> b) { return bloom.Contains(Bloom9(b)); }

}  // namespace tarncore::core::types
