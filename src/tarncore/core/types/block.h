// Block: a header with its body (transactions, uncle headers and, from
// Shanghai on, withdrawals).
//
// RLP: [header, [transactions...], [uncle headers...]], and from Shanghai
// on [header, [transactions...], [uncle headers...], [withdrawals...]]
// (EIP-4895); a block without the list encodes as before. A block is built
// once (NewBlock, WithSeal, WithBody, decoding) and then shared read-only;
// its hash and size are computed on first use and cached atomically.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/common/size.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/withdrawal.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core::types {

// The body stored per block: [transactions, uncles], and from Shanghai on
// [transactions, uncles, withdrawals]. Bodies stored before read back as
// they were written.
struct Body {
  Transactions Txs;
  std::vector<Header> Uncles;
  std::optional<types::Withdrawals> Withdrawals;  // none before Shanghai

  static constexpr std::string_view kTypeName = "types.Body";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("Transactions", self.Txs);
    f("Uncles", self.Uncles);
    f("Withdrawals", self.Withdrawals, rlp::kOptional);
  }
};

class Block;
using BlockPtr = std::shared_ptr<const Block>;

class Block {
 public:
  static constexpr std::string_view kTypeName = "types.Block";

  Block() = default;
  Block(const Block& o);
  Block& operator=(const Block&) = delete;

  const Header& header() const { return header_; }
  Header GetHeader() const { return header_; }
  Body GetBody() const { return {txs_, uncles_, withdrawals_}; }

  const support::BigInt& Number() const { return header_.Number; }
  uint64_t NumberU64() const { return header_.Number.LowUint64(); }
  const support::BigInt& GasLimit() const { return header_.GasLimit; }
  const support::BigInt& GasUsed() const { return header_.GasUsed; }
  const support::BigInt& Difficulty() const { return header_.Difficulty; }
  const support::BigInt& Time() const { return header_.Time; }
  const common::Hash& MixDigest() const { return header_.MixDigest; }
  uint64_t Nonce() const { return header_.Nonce.Uint64(); }
  const types::Bloom& Bloom() const { return header_.Bloom; }
  const common::Address& Coinbase() const { return header_.Coinbase; }
  const common::Hash& Root() const { return header_.Root; }
  const common::Hash& ParentHash() const { return header_.ParentHash; }
  const common::Hash& TxHash() const { return header_.TxHash; }
  const common::Hash& ReceiptHash() const { return header_.ReceiptHash; }
  const common::Hash& UncleHash() const { return header_.UncleHash; }
  const std::vector<uint8_t>& Extra() const { return header_.Extra; }
  const types::Transactions& Transactions() const { return txs_; }
  // The first transaction with the hash, or null.
  TransactionPtr Transaction(const common::Hash& hash) const;
  const std::vector<Header>& Uncles() const { return uncles_; }
  // None before Shanghai.
  const std::optional<types::Withdrawals>& Withdrawals() const { return withdrawals_; }

  // A total difficulty carried along with the block.
  const support::BigInt& DeprecatedTd() const { return td_; }
  void SetDeprecatedTd(support::BigInt td) { td_ = std::move(td); }
  std::chrono::system_clock::time_point ReceivedAt{};

  // The header hash, cached.
  common::Hash Hash() const;
  common::Hash HashNoNonce() const { return header_.HashNoNonce(); }
  // The RLP size, cached.
  common::StorageSize Size() const;

  // The same body with the given header.
  BlockPtr WithSeal(const Header& header) const;
  // This header with the given body.
  BlockPtr WithBody(Body body) const;

  size_t RlpLength() const;
  void EncodeRLP(rlp::Writer& w) const;
  // Reads [header, txs, uncles] or [header, txs, uncles, withdrawals] and
  // records the size of the item read.
  support::Error DecodeRLP(rlp::Stream& s);

  std::string String() const;

 private:
  friend BlockPtr NewBlock(const Header&, const types::Transactions&, const std::vector<Header>&, const Receipts&,
                           const std::optional<types::Withdrawals>&);
  friend BlockPtr NewBlockWithHeader(const Header&);

  Header header_;
  std::vector<Header> uncles_;
  types::Transactions txs_;
  std::optional<types::Withdrawals> withdrawals_;
  support::BigInt td_;
  mutable std::atomic<std::shared_ptr<const common::Hash>> hash_;
  mutable std::atomic<std::shared_ptr<const uint64_t>> size_;
};

// A block with the transactions and receipts roots, the bloom and the uncle
// hash computed from the lists, and with withdrawals (from Shanghai on; an
// empty list for this chain's own blocks) their root; every other header
// field as given.
BlockPtr NewBlock(const Header& header, const Transactions& txs, const std::vector<Header>& uncles,
                  const Receipts& receipts, const std::optional<types::Withdrawals>& withdrawals = std::nullopt);
// A block with a copy of the header and no body.
BlockPtr NewBlockWithHeader(const Header& header);

// Orders blocks by header number, ascending.
inline bool BlockByNumber(const BlockPtr& a, const BlockPtr& b) { return a->Number() < b->Number(); }

}  // namespace tarncore::core::types
