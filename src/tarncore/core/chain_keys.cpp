/*
 * Builds the byte keys of the chain's records by joining a prefix, a number or hash, and in some
 * cases a suffix. Each key function fills a temporary KeyBuilder and takes its buffer; none
 * touches the store or shares state. Current block keys hold the number in eight fixed bytes,
 * while the older number key and the start of a mipmap range use the shortest form.
 */
#include "tarncore/core/chain_keys.h"

#include <span>

namespace tarncore::core {

namespace {

// Concatenates the parts into one key, sized once.
class KeyBuilder {
 public:
  KeyBuilder& Add(std::string_view s) {
    key_.insert(key_.end(), s.begin(), s.end());
    return *this;
  }
  KeyBuilder& Add(std::span<const uint8_t> b) {
    key_.insert(key_.end(), b.begin(), b.end());
    return *this;
  }
  KeyBuilder& Add(uint8_t b) {
    key_.push_back(b);
    return *this;
  }
  // Moves the buffer out, so a builder serves for one key.
  Bytes Take() { return std::move(key_); }

 private:
  Bytes key_;
};

// The big-endian bytes of n without leading zeros (none for 0).
Bytes MinimalBytes(uint64_t n) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto b = static_cast<uint8_t>(n >> shift);
    // Zero bytes are dropped only until the first non-zero one: 65536 gives 01 00 00.
    if (b != 0 || !out.empty()) out.push_back(b);
  }
  return out;
}

}  // namespace

std::array<uint8_t, 8> EncodeBlockNumber(uint64_t number) {
  std::array<uint8_t, 8> out{};
  // Filled from the last byte backwards, so 258 becomes six zero bytes, then 01 02. The fixed
  // width makes key order follow number order, which WalkCanonicalHeaders relies on.
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(number);
    number >>= 8;
  }
  return out;
}

Bytes HeaderKey(uint64_t number, const common::Hash& hash) {
  return KeyBuilder().Add(headerPrefix).Add(EncodeBlockNumber(number)).Add(hash).Take();
}

Bytes TdKey(uint64_t number, const common::Hash& hash) {
  return KeyBuilder().Add(headerPrefix).Add(EncodeBlockNumber(number)).Add(hash).Add(tdSuffix).Take();
}

Bytes CanonicalHashKey(uint64_t number) {
  return KeyBuilder().Add(headerPrefix).Add(EncodeBlockNumber(number)).Add(numSuffix).Take();
}

Bytes BlockHashKey(const common::Hash& hash) { return KeyBuilder().Add(blockHashPrefix).Add(hash).Take(); }

Bytes BodyKey(uint64_t number, const common::Hash& hash) {
  return KeyBuilder().Add(bodyPrefix).Add(EncodeBlockNumber(number)).Add(hash).Take();
}

Bytes BlockReceiptsKey(uint64_t number, const common::Hash& hash) {
  return KeyBuilder().Add(blockReceiptsPrefix).Add(EncodeBlockNumber(number)).Add(hash).Take();
}

Bytes TxMetaKey(const common::Hash& tx_hash) { return KeyBuilder().Add(tx_hash).Add(txMetaSuffix).Take(); }

Bytes ReceiptKey(const common::Hash& tx_hash) { return KeyBuilder().Add(receiptsPrefix).Add(tx_hash).Take(); }

Bytes MipmapKey(uint64_t number, uint64_t level) {
  // The level is part of the key because ranges of different levels can start at the same block.
  // Block 1234567 at level 1000 falls in the range starting at 1234000. The level is a divisor and
  // must not be zero.
  return KeyBuilder().Add(mipmapPre).Add(EncodeBlockNumber(level)).Add(MinimalBytes(number - number % level)).Take();
}

Bytes ConfigKey(const common::Hash& genesis_hash) {
  return KeyBuilder().Add(configPrefix).Add(genesis_hash).Take();
}

Bytes OldCanonicalHashKey(uint64_t number) {
  return KeyBuilder().Add(oldBlockNumPrefix).Add(MinimalBytes(number)).Take();
}

Bytes OldHeaderKey(const common::Hash& hash) {
  return KeyBuilder().Add(oldBlockPrefix).Add(hash).Add(oldHeaderSuffix).Take();
}

Bytes OldBodyKey(const common::Hash& hash) {
  return KeyBuilder().Add(oldBlockPrefix).Add(hash).Add(oldBodySuffix).Take();
}

Bytes OldTdKey(const common::Hash& hash) { return KeyBuilder().Add(oldBlockPrefix).Add(hash).Add(oldTdSuffix).Take(); }

Bytes OldBlockReceiptsKey(const common::Hash& hash) {
  return KeyBuilder().Add(oldBlockReceiptsPrefix).Add(hash).Take();
}

}  // namespace tarncore::core
