/*
 * Converts the nonce between bytes and integer and computes the header's hashes. Hash encodes
 * through Header::RlpFields, while HashNoNonce spells out its own field list, so the two must be
 * kept in the same order.
 */
#include "tarncore/core/types/header.h"

#include "support/go_format.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {

uint64_t BlockNonce::Uint64() const {
  uint64_t v = 0;
  for (uint8_t b : b_) v = (v << 8) | b;
  return v;
}

std::string BlockNonce::MarshalText() const { return common::detail::PrefixedHex(b_); }

support::Error BlockNonce::UnmarshalText(std::string_view text) {
  return common::hexutil::UnmarshalFixedText("BlockNonce", text, b_);
}

BlockNonce EncodeNonce(uint64_t n) {
  BlockNonce out;
  // Fills from the last byte backwards, so the result is big-endian on any host: 42 becomes seven
  // zero bytes and then 0x2a, which Uint64 turns back into 42.
  for (int i = 7; i >= 0; --i, n >>= 8) out[static_cast<size_t>(i)] = static_cast<uint8_t>(n);
  return out;
}

common::Hash Header::Hash() const { return crypto::Keccak256Hash(*rlp::EncodeToBytes(*this)); }

common::Hash Header::HashNoNonce() const {
  // Encodes the listed fields directly as one RLP list, so the list prefix covers 13 items;
  // blanking the other two in a full encoding would give another hash.
  auto enc = rlp::EncodeListToBytes(ParentHash, UncleHash, Coinbase, Root, TxHash, ReceiptHash, Bloom, Difficulty,
                                    Number, GasLimit, GasUsed, Time, Extra);
  return crypto::Keccak256Hash(*enc);
}

std::string Header::String() const {
  return support::GoFormat(
      "[\n\tParentHash:\t    %x\n\tUncleHash:\t    %x\n\tCoinbase:\t    %x\n\tRoot:\t\t    %x\n\tTxSha\t\t    %x\n"
      "\tReceiptSha:\t    %x\n\tBloom:\t\t    %x\n\tDifficulty:\t    %v\n\tNumber:\t\t    %v\n\tGasLimit:\t    %v\n"
      "\tGasUsed:\t    %v\n\tTime:\t\t    %v\n\tExtra:\t\t    %s\n\tMixDigest:      %x\n\tNonce:\t\t    %x\n]",
      ParentHash, UncleHash, Coinbase, Root, TxHash, ReceiptHash, Bloom, Difficulty, Number, GasLimit, GasUsed, Time,
      std::string(Extra.begin(), Extra.end()), MixDigest, std::span<const uint8_t>(Nonce.array()));
}

common::Hash CalcUncleHash(const std::vector<Header>& uncles) {
  // No uncles still encode as the one-byte list c0, whose hash is EmptyUncleHash, not the zero
  // hash.
  return crypto::Keccak256Hash(*rlp::EncodeToBytes(uncles));
}

}  // namespace tarncore::core::types
