/*
 * Builds, copies, encodes and decodes blocks, and caches their hash and size. Encoding writes a
 * list header first, so the payload is counted beforehand by ExtPayload, which must agree item for
 * item with what EncodeRLP appends. Decoding fills a separate ExtBlock and moves its parts into
 * the block only after the whole item was read. The functions that return a BlockPtr fill a fresh
 * block before sharing it as const, so its caches start empty.
 */
#include "tarncore/core/types/block.h"

#include "support/go_format.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {

namespace {

// The encoded form of a block.
struct ExtBlock {
  types::Header Head;
  types::Transactions Txs;
  std::vector<types::Header> Uncles;
  std::optional<types::Withdrawals> Withdrawals;

  static constexpr std::string_view kTypeName = "types.extblock";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    // These names show up in decoding errors, as in (types.extblock).Header, so changing one
    // changes the error text.
    f("Header", self.Head);
    f("Txs", self.Txs);
    f("Uncles", self.Uncles);
    f("Withdrawals", self.Withdrawals, rlp::kOptional);
  }
};

size_t ExtPayload(const Header& header, const Transactions& txs, const std::vector<Header>& uncles,
                  const std::optional<Withdrawals>& withdrawals) {
  size_t n = rlp::ListPayloadLength(header, txs, uncles);
  // A list that is present but empty still takes one byte (c0), so it encodes differently from no
  // list at all.
  if (withdrawals) n += rlp::Length(*withdrawals);
  return n;
}

}  // namespace

// The cached hash and size are not copied, as atomics cannot be; the copy computes its own on
// first use.
Block::Block(const Block& o)
    : header_(o.header_), uncles_(o.uncles_), txs_(o.txs_), withdrawals_(o.withdrawals_), td_(o.td_) {
  ReceivedAt = o.ReceivedAt;
}

TransactionPtr Block::Transaction(const common::Hash& hash) const {
  for (const auto& tx : txs_) {
    if (tx->Hash() == hash) return tx;
  }
  return nullptr;
}

common::Hash Block::Hash() const {
  // Threads that miss the cache together compute the same value, so either store may win and no
  // lock is needed.
  if (auto h = hash_.load()) return *h;
  const common::Hash h = header_.Hash();
  hash_.store(std::make_shared<const common::Hash>(h));
  return h;
}

common::StorageSize Block::Size() const {
  if (auto n = size_.load()) return {static_cast<double>(*n)};
  const uint64_t n = RlpLength();
  size_.store(std::make_shared<const uint64_t>(n));
  return {static_cast<double>(n)};
}

// The header is taken as given and no root is recomputed; the total difficulty and ReceivedAt are
// not carried over.
BlockPtr Block::WithSeal(const Header& header) const {
  auto b = std::make_shared<Block>();
  b->header_ = header;
  b->txs_ = txs_;
  b->uncles_ = uncles_;
  b->withdrawals_ = withdrawals_;
  return b;
}

BlockPtr Block::WithBody(Body body) const {
  auto b = std::make_shared<Block>();
  b->header_ = header_;
  b->txs_ = std::move(body.Txs);
  b->uncles_ = std::move(body.Uncles);
  b->withdrawals_ = std::move(body.Withdrawals);
  return b;
}

size_t Block::RlpLength() const { return rlp::ListSize(ExtPayload(header_, txs_, uncles_, withdrawals_)); }

void Block::EncodeRLP(rlp::Writer& w) const {
  w.AppendListHeader(ExtPayload(header_, txs_, uncles_, withdrawals_));
  rlp::Append(w, header_);
  rlp::Append(w, txs_);
  rlp::Append(w, uncles_);
  if (withdrawals_) rlp::Append(w, *withdrawals_);
}

support::Error Block::DecodeRLP(rlp::Stream& s) {
  // Kind reads only the item's prefix, so Decode still sees the whole item. A prefix of f9 03 85
  // gives a payload of 901, and ListSize adds the 3 prefix bytes: 904.
  auto item = s.Kind();
  if (!item) return item.error();
  const uint64_t payload = item->size;
  ExtBlock eb;
  if (auto err = rlp::Decode(s, eb)) return err;
  header_ = std::move(eb.Head);
  txs_ = std::move(eb.Txs);
  uncles_ = std::move(eb.Uncles);
  withdrawals_ = std::move(eb.Withdrawals);
  // A hash cached before decoding would belong to the old header.
  hash_.store(nullptr);
  size_.store(std::make_shared<const uint64_t>(rlp::ListSize(payload)));
  return {};
}

std::string Block::String() const {
  std::string s = support::GoFormat("Block(#%v): Size: %v {\nMinerHash: %x\n", Number(), Size().String(), HashNoNonce());
  s += header_.String();
  s += "\nTransactions:\n";
  for (const auto& tx : txs_) s += tx->String();
  s += "\nUncles:\n";
  for (const auto& u : uncles_) s += u.String();
  s += "\n}\n";
  return s;
}

BlockPtr NewBlock(const Header& header, const Transactions& txs, const std::vector<Header>& uncles,
                  const Receipts& receipts, const std::optional<Withdrawals>& withdrawals) {
  auto b = std::make_shared<Block>();
  b->header_ = CopyHeader(header);
  if (txs.empty()) {
    b->header_.TxHash = EmptyRootHash;
  } else {
    b->header_.TxHash = DeriveSha(txs);
    b->txs_ = txs;
  }
  if (receipts.empty()) {
    b->header_.ReceiptHash = EmptyRootHash;
  } else {
    b->header_.ReceiptHash = DeriveSha(receipts);
    b->header_.Bloom = CreateBloom(receipts);
  }
  if (uncles.empty()) {
    b->header_.UncleHash = EmptyUncleHash;
  } else {
    b->header_.UncleHash = CalcUncleHash(uncles);
    b->uncles_ = uncles;
  }
  // An empty list still sets a root; without a list the header's WithdrawalsHash stays as given.
  if (withdrawals) {
    b->header_.WithdrawalsHash = DeriveSha(*withdrawals);
    b->withdrawals_ = withdrawals;
  }
  return b;
}

BlockPtr NewBlockWithHeader(const Header& header) {
  auto b = std::make_shared<Block>();
  b->header_ = CopyHeader(header);
  return b;
}

}  // namespace tarncore::core::types
