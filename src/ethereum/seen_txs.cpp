#include "ethereum/seen_txs.h"

#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rlp/stream.h"

namespace ethereum {

using tarncore::core::types::TransactionPtr;

namespace {

// One transaction in its binary form from the front of bytes; whatever
// follows it is not looked at.
support::Result<TransactionPtr> Decode(std::span<const uint8_t> bytes) {
  return tarncore::core::types::DecodeTransaction(bytes, /*prefix=*/true);
}

}  // namespace

void SeenTxs::Entry::Recover() {
  std::call_once(recovered, [this] { (void)tarncore::core::types::Sender(tarncore::core::types::TxSigner(*tx), *tx); });
}

support::Result<std::shared_ptr<SeenTxs::Entry>> SeenTxs::Find(std::span<const uint8_t> bytes) {
  const auto entry = [](TransactionPtr tx) {
    auto e = std::make_shared<Entry>();
    e->tx = std::move(tx);
    return e;
  };
  // The hash covers every byte, trailing ones included: equal keys mean
  // equal bytes, which decode to the same transaction.
  const tarncore::common::Hash key = tarncore::crypto::Keccak256Hash(bytes);
  const bool kept = bytes.size() <= kMaxSize;
  if (kept) {
    if (std::optional<std::shared_ptr<Entry>> e = seen_.Get(key)) return std::move(*e);
  }
  // Bytes whose hash is a pooled transaction's are that transaction's
  // encoding and nothing more. A transaction sent through this node's API
  // is pooled before it is forwarded, its sender recovered then: that
  // recovery serves here too.
  if (TransactionPtr pooled = pool_ ? pool_(key) : nullptr) {
    if (!kept) return entry(std::move(pooled));
    return seen_.GetOrAdd(key, [&] { return entry(std::move(pooled)); });
  }
  auto tx = Decode(bytes);
  if (!tx) return support::Fail(tx.error());
  if (!kept) return entry(std::move(*tx));
  // Decoded outside the cache's lock; should two threads decode the same
  // bytes at once, the first entry added is the one both use.
  return seen_.GetOrAdd(key, [&] { return entry(std::move(*tx)); });
}

support::Result<TransactionPtr> SeenTxs::Get(std::span<const uint8_t> bytes, bool delivery) {
  auto e = Find(bytes);
  if (!e) return support::Fail(e.error());
  Entry& entry = **e;
  if (!delivery || entry.tx->Protected()) {
    entry.claimed = true;
    entry.Recover();
  }
  return entry.tx;
}

void SeenTxs::Prepare(std::span<const uint8_t> bytes) {
  // A large transaction is not kept, so its recovery here would be lost.
  if (bytes.size() > kMaxSize) return;
  auto e = Find(bytes);
  // Claimed already: a handler (or an earlier copy of this transaction) has
  // the recovery in hand, and a second one would only take a core from it.
  if (!e || (*e)->claimed.exchange(true)) return;
  (*e)->Recover();
}

}  // namespace ethereum
