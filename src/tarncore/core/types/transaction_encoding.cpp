// The binary and RLP forms of a transaction (EIP-2718).

#include "support/go_format.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_fields.h"

namespace tarncore::core::types {

namespace {

bool Typed(const TxData& d) { return d.Type != LegacyTxType; }

// Decodes the payload list of d.Type into d.
support::Error DecodePayload(rlp::Stream& s, TxData& d) {
  // The type selects both the name used in errors and the fields visited, so d.Type must be set
  // before this call.
  const std::string_view name = tx_fields::PayloadName(d.Type);
  auto size = s.List();
  if (!size) return rlp::WrapStreamError(size.error(), name);
  rlp::detail::DecodeFields f{s, name, {}};
  tx_fields::Visit(d, f, true);
  // The end of the list is checked only if every field decoded, so the first failure is the one
  // reported. ListEnd is what catches surplus elements.
  support::Error err = f.err ? f.err : rlp::WrapStreamError(s.ListEnd(), name);
  // An error with a field path gets the payload name in front, as in "(types.SetCodeTx).To". One
  // without a path is left as it is.
  if (const auto* de = err.As<rlp::DecodeError>(); de != nullptr && !de->ctx().empty()) {
    err = rlp::AddErrorContext(std::move(err), "(" + std::string(name) + ")");
  }
  return err;
}

// Amounts beyond 256 bits cannot be paid or held; refusing them at
// decoding keeps every later computation within the word size.
support::Error CheckWidths(const TxData& d) {
  const bool fee_market = HasFeeCaps(d.Type);
  const std::pair<const char*, const support::BigInt*> widths[] = {
      {fee_market ? "max fee per gas" : "gas price", &d.Price},
      {"max priority fee per gas", &d.TipCap},
      {"gas limit", &d.GasLimit},
      {"value", &d.Amount},
      {"chain id", &d.ChainID},
  };
  for (const auto& [name, v] : widths) {
    // The limit is inclusive: 2^256 - 1 has 256 bits and passes, 2^256 has 257 and is refused.
    if (v->BitLen() > 256) return support::Errorf("rlp: transaction %s exceeds 256 bits", name);
  }
  // EIP-7702: a tuple's chain id, r and s are words.
  for (const SetCodeAuthorization& a : d.AuthList) {
    if (a.ChainID.BitLen() > 256 || a.R.BitLen() > 256 || a.S.BitLen() > 256)
      return support::Errorf("rlp: authorization value exceeds 256 bits");
  }
  return {};
}

// A typed binary form: the type byte, then its payload list. Sets the
// number of bytes read.
support::Error DecodeTyped(std::span<const uint8_t> bytes, bool prefix, TxData& d, uint64_t& size) {
  if (bytes.size() <= 1) return ErrShortTypedTx;
  const uint8_t type = bytes[0];
  // Tested ahead of the general check so that a blob transaction gets its own error.
  if (type == BlobTxType) return ErrBlobTxNotSupported;
  // A legacy transaction has no type byte in its binary form, so an explicit leading 0 is refused
  // like an unknown type.
  if (type == LegacyTxType || !tx_fields::Known(type)) {
    return support::Error::Wrap(support::GoFormat("transaction type %d not supported", type), ErrTxTypeNotSupported);
  }
  d.Type = type;
  rlp::Stream s(bytes.subspan(1));
  if (auto err = DecodePayload(s, d)) return err;
  if (!prefix && s.remaining() > 0) return rlp::ErrMoreThanOneValue;
  // The stream starts after the type byte, but subtracting from the full length counts that byte.
  // With 206 bytes given and 10 left over, the size is 196.
  size = bytes.size() - s.remaining();
  return {};
}

// A legacy list from the stream. Sets the number of bytes read.
support::Error DecodeLegacy(rlp::Stream& s, TxData& d, uint64_t& size) {
  // Looks at the header without consuming it, since DecodePayload has to enter the same list. The
  // item's size excludes the header, which ListSize adds back below.
  auto item = s.Kind();
  if (!item) return item.error();
  if (auto err = DecodePayload(s, d)) return err;
  size = rlp::ListSize(item->size);
  return {};
}

}  // namespace

size_t Transaction::BinaryLength() const {
  const size_t list = rlp::ListSize(tx_fields::PayloadLength(data_, true));
  return Typed(data_) ? 1 + list : list;
}

void Transaction::EncodeBinary(rlp::Bytes& out) const {
  const size_t payload = tx_fields::PayloadLength(data_, true);
  // The extra byte is for the type; a legacy transaction merely leaves it unused.
  out.reserve(out.size() + 1 + rlp::ListSize(payload));
  if (Typed(data_)) out.push_back(data_.Type);
  rlp::Writer w(out);
  tx_fields::AppendPayload(w, data_, true, payload);
}

rlp::Bytes Transaction::MarshalBinary() const {
  rlp::Bytes out;
  EncodeBinary(out);
  return out;
}

size_t Transaction::RlpLength() const {
  const size_t bin = BinaryLength();
  // A typed form of 196 bytes takes a 2-byte string header inside a list, 198 in total.
  return Typed(data_) ? rlp::HeaderLength(bin) + bin : bin;
}

void Transaction::EncodeRLP(rlp::Writer& w) const {
  const size_t payload = tx_fields::PayloadLength(data_, true);
  if (Typed(data_)) {
    // The header announces the type byte plus the whole list, so it must match exactly what the
    // next two steps append.
    w.AppendStringHeader(1 + rlp::ListSize(payload));
    w.out().push_back(data_.Type);
  }
  tx_fields::AppendPayload(w, data_, true, payload);
}

support::Error Transaction::Adopt(TxData d, uint64_t size) {
  // Checked before anything is assigned, so a refusal leaves the old content and caches intact.
  if (auto err = CheckWidths(d)) return err;
  data_ = std::move(d);
  size_.store(std::make_shared<const uint64_t>(size));
  // Hash, sender and kept encoding were derived from the old content and would be wrong for the
  // new one.
  hash_.store(nullptr);
  from_.store(nullptr);
  enc_.store(nullptr);
  return {};
}

support::Error Transaction::UnmarshalBinary(std::span<const uint8_t> bytes, bool prefix) {
  TxData d;
  uint64_t size = 0;
  // A first byte up to 0x7f is a type, while an RLP list starts at 0xc0 or above. Empty input and
  // bytes between the two take the legacy path and fail there as not being a list.
  if (!bytes.empty() && bytes[0] <= 0x7f) {
    if (auto err = DecodeTyped(bytes, prefix, d, size)) return err;
  } else {
    rlp::Stream s(bytes);
    if (auto err = DecodeLegacy(s, d, size)) return err;
    if (!prefix && s.remaining() > 0) return rlp::ErrMoreThanOneValue;
  }
  return Adopt(std::move(d), size);
}

support::Error Transaction::DecodeRLP(rlp::Stream& s) {
  auto item = s.Kind();
  if (!item) return item.error();
  TxData d;
  uint64_t size = 0;
  switch (item->kind) {
    case rlp::Kind::List:
      if (auto err = DecodeLegacy(s, d, size)) return err;
      break;
    // A byte below 0x80 is its own RLP encoding, so such an item can hold a type byte at most and
    // no payload.
    case rlp::Kind::Byte:
      return ErrShortTypedTx;
    case rlp::Kind::String: {
      auto bytes = s.Bytes();
      if (!bytes) return bytes.error();
      if (bytes->empty()) return ErrShortTypedTx;
      // The string must hold exactly one transaction, hence no prefix mode. The size set is that
      // of the binary form, without the string header.
      if (auto err = DecodeTyped(*bytes, false, d, size)) return err;
      break;
    }
  }
  return Adopt(std::move(d), size);
}

support::Result<TransactionPtr> DecodeTransaction(std::span<const uint8_t> bytes, bool prefix) {
  // Mutable only while it is being decoded; callers receive it as a pointer to const.
  auto tx = std::make_shared<Transaction>();
  if (auto err = tx->UnmarshalBinary(bytes, prefix)) return support::Fail(err);
  return TransactionPtr(std::move(tx));
}

}  // namespace tarncore::core::types
