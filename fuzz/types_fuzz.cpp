// Fuzzes the decoders of what peers and clients hand the node in binary:
// transactions of every type in their binary form (eth_sendRawTransaction,
// CheckTx) and inside a list (block bodies), headers with the later fields,
// bodies and blocks with withdrawals, and receipts.
//
// Beyond "never crash": decoding is canonical, so every accepted input
// encodes back to itself (see LegacyCreation for the one exception) with the length and size the decoder recorded; a
// transaction read back from its JSON form is the same transaction; a
// header read back from its JSON form has the same hash.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tarncore/core/types/block.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/set_code.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/core/types/withdrawal.h"
#include "tarncore/rlp/rlp.h"

namespace {

namespace rlp = tarncore::rlp;
namespace types = tarncore::core::types;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool Equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// A legacy contract creation's absent recipient decodes from the empty
// list as well as from the empty string (the old rule sets' decoder), and
// encodes as the empty string: the one form that does not come back.
bool LegacyCreation(const types::Transaction& tx) { return tx.Type() == types::LegacyTxType && !tx.To(); }
bool LegacyCreation(const types::Transactions& txs) {
  return std::any_of(txs.begin(), txs.end(), [](const auto& tx) { return LegacyCreation(*tx); });
}
bool LegacyCreation(const types::Body& body) { return LegacyCreation(body.Txs); }
bool LegacyCreation(const types::Block& block) { return LegacyCreation(block.Transactions()); }
template <class T>
bool LegacyCreation(const T&) {
  return false;
}

// What every accepted RLP value promises: it encodes back to the input (or,
// with a legacy contract creation, to a form as long that encodes back to
// itself).
template <class T>
bool DecodesCanonically(std::span<const uint8_t> in, T& v) {
  if (rlp::DecodeBytes(in, v)) return false;
  auto enc = rlp::EncodeToBytes(v);
  Check(enc.has_value());
  if (Equal(*enc, in)) return true;
  Check(LegacyCreation(v) && enc->size() == in.size());
  T again{};
  Check(!rlp::DecodeBytes(*enc, again));
  auto enc_again = rlp::EncodeToBytes(again);
  Check(enc_again && Equal(*enc_again, *enc));
  return true;
}

void CheckTransaction(const types::Transaction& tx) {
  const auto binary = tx.MarshalBinary();
  Check(tx.BinaryLength() == binary.size());
  Check(tx.Size().bytes == binary.size());
  auto listed = rlp::EncodeToBytes(tx);
  Check(listed && listed->size() == tx.RlpLength());

  // The JSON form reads back as the same transaction, where its stricter
  // signature rules take it.
  types::Transaction back;
  if (!back.UnmarshalJSON(tx.MarshalJSON())) {
    Check(Equal(back.MarshalBinary(), binary));
    Check(back.Hash() == tx.Hash());
  }
  // Recovery of the sender and of each authority fails cleanly on any
  // signature.
  (void)types::Sender(types::TxSigner(tx), tx);
  for (const auto& auth : tx.AuthList()) (void)types::Authority(auth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);

  if (types::Transaction tx; !tx.UnmarshalBinary(in)) {
    Check(Equal(tx.MarshalBinary(), in) || LegacyCreation(tx));
    CheckTransaction(tx);
  }
  if (types::Transaction tx; DecodesCanonically(in, tx)) {
    Check(tx.RlpLength() == in.size());
    CheckTransaction(tx);
  }
  if (types::Header h; DecodesCanonically(in, h)) {
    types::Header back;
    Check(!back.UnmarshalJSON(h.MarshalJSON()));
    Check(back.Hash() == h.Hash());
  }
  if (types::Body body; DecodesCanonically(in, body)) {
    for (const auto& tx : body.Txs) CheckTransaction(*tx);
  }
  if (types::Block block; DecodesCanonically(in, block)) {
    Check(block.Size().bytes == in.size());
    Check(block.RlpLength() == in.size());
  }
  types::Withdrawals withdrawals;
  (void)DecodesCanonically(in, withdrawals);
  if (types::Receipt r; !r.UnmarshalBinary(in)) {
    rlp::Bytes out;
    r.EncodeBinary(out);
    Check(Equal(out, in));
  }
  return 0;
}
