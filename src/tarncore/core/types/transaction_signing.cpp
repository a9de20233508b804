/*
 * Turns a signed transaction into its sender's address, and a private key into a signed copy of a
 * transaction. Sender first tries the result cached in the transaction, then asks the signer for
 * the public key; the signer brings V down to a recovery id and hands it, with its own signing
 * hash, to RecoverPlain. SignTx goes the other way: the signer's hash is signed, and WithSignature
 * folds the recovery id back into V. Each signer's two directions must therefore use matching
 * formulas for V and the same hash.
 */
#include "tarncore/core/types/transaction_signing.h"

#include <string>
#include <typeinfo>

#include "support/go_format.h"
#include "support/panic.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/core/types/transaction_fields.h"

namespace tarncore::core::types {

namespace {

// The signing hash of the six content fields, followed by `extra` items.
template <class... Extra>
common::Hash ContentHash(const TxData& d, const Extra&... extra) {
  // This length goes into the list header before any item is written, so it must cover exactly the
  // items appended below, in count and in encoding.
  const size_t payload = rlp::ListPayloadLength(d.AccountNonce, d.Price, d.GasLimit, d.Recipient, d.Amount,
                                                d.Payload, extra...);
  rlp::Bytes enc;
  enc.reserve(rlp::ListSize(payload));
  rlp::Writer w(enc);
  w.AppendListHeader(payload);
  rlp::Append(w, d.AccountNonce);
  rlp::Append(w, d.Price);
  rlp::Append(w, d.GasLimit);
  if (d.Recipient) {
    rlp::Append(w, *d.Recipient);
  } else {
    // A missing recipient still takes its place in the list, as the empty string (byte 0x80);
    // leaving it out would shift the later fields and change the hash.
    w.AppendStringHeader(0);
  }
  rlp::Append(w, d.Amount);
  rlp::Append(w, d.Payload);
  (rlp::Append(w, extra), ...);
  return crypto::Keccak256Hash(enc);
}

// Keccak-256 of the type byte and the payload without the signature.
common::Hash TypedHash(const TxData& d) {
  const size_t payload = tx_fields::PayloadLength(d, false);
  rlp::Bytes enc;
  // The extra byte is the type, which stands before the RLP list and is not counted in its header.
  enc.reserve(1 + rlp::ListSize(payload));
  enc.push_back(d.Type);
  rlp::Writer w(enc);
  tx_fields::AppendPayload(w, d, false, payload);
  return crypto::Keccak256Hash(enc);
}

// Recovers the key of the 65-byte signature R ‖ S ‖ v over hash after
// checking the values.
support::Result<crypto::Bytes> RecoverPlain(const common::Hash& sighash, const support::BigInt& r,
                                            const support::BigInt& s, uint8_t v, bool homestead) {
  // The values are checked before the copy, since R and S each have just 32 bytes of the signature
  // to go into.
  if (!crypto::ValidateSignatureValues(v, r, s, homestead)) return support::Fail(ErrInvalidSig);
  std::array<uint8_t, 65> sig{};
  r.FillBytes(std::span<uint8_t>(sig.data(), 32));
  s.FillBytes(std::span<uint8_t>(sig.data() + 32, 32));
  sig[64] = v;
  auto pub = crypto::Ecrecover(sighash, sig);
  if (!pub) return support::Fail(pub.error());
  // 0x04 marks an uncompressed point. Sender relies on this prefix being there when it drops the
  // first byte.
  if ((*pub)[0] != 0x04) return support::Fail(ErrInvalidPublicKey);
  return crypto::Bytes(pub->begin(), pub->end());
}

support::Result<crypto::Bytes> PreEIP155PublicKey(const Signer& signer, const Transaction& tx, bool homestead) {
  const TxData& d = tx.data();
  if (d.Type != LegacyTxType) return support::Fail(ErrTxTypeNotSupported);
  // Without this test the narrowing below would accept a second form of V: 283 − 27 = 256 becomes
  // 0, the same as for V = 27. A V below 27 wraps instead, 0 giving 229, which is no recovery id.
  if (d.V.BitLen() > 8) return support::Fail(ErrInvalidSig);
  const uint8_t v = static_cast<uint8_t>(d.V.LowUint64() - 27);
  return RecoverPlain(signer.Hash(tx), d.R, d.S, v, homestead);
}

// The transaction with R and S of sig and the given V.
TransactionPtr Signed(const Transaction& tx, std::span<const uint8_t> sig, support::BigInt v) {
  // Works on a copy, so the transaction passed in keeps its own signature values.
  TxData d = tx.data();
  d.R = support::BigInt::FromBytes(sig.subspan(0, 32));
  d.S = support::BigInt::FromBytes(sig.subspan(32, 32));
  d.V = std::move(v);
  return std::make_shared<const Transaction>(std::move(d));
}

}  // namespace

bool IsProtectedV(const support::BigInt& v) {
  // The width is tested first because a V wider than 64 bits does not fit the integer compared
  // here. Small values such as 0 and 1 also count as protected.
  if (v.BitLen() <= 8) {
    const uint64_t x = v.Uint64();
    return x != 27 && x != 28;
  }
  return true;
}

support::BigInt DeriveChainId(const support::BigInt& v) {
  if (v.BitLen() > 64) return (v - support::BigInt(35)).Div(support::BigInt(2));
  const uint64_t x = v.Uint64();
  if (x == 27 || x == 28) return support::BigInt();
  // Both recovery ids give the same chain: V 37 and 38 yield (37 − 35) / 2 = 1 and (38 − 35) / 2 =
  // 1. V = 0 wraps to 9223372036854775790.
  return support::BigInt::FromUint64((x - 35) / 2);
}

// Frontier.

support::Result<crypto::Bytes> FrontierSigner::PublicKey(const Transaction& tx) const {
  return PreEIP155PublicKey(*this, tx, false);
}

TransactionPtr FrontierSigner::WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const {
  // The length must be settled before the fixed offsets up to sig[64] are read. HomesteadSigner
  // inherits this method and Hash, so the two eras differ in recovery alone.
  if (sig.size() != 65) support::Panic(support::GoFormat("wrong size for snature: got %d, want 65", sig.size()));
  return Signed(tx, sig, support::BigInt(int64_t{sig[64]} + 27));
}

common::Hash FrontierSigner::Hash(const Transaction& tx) const { return ContentHash(tx.data()); }

bool FrontierSigner::Equal(const Signer& other) const {
  // A HomesteadSigner is also a FrontierSigner, so the first cast alone would call them equal in
  // this direction but not in the other.
  return dynamic_cast<const FrontierSigner*>(&other) != nullptr &&
         dynamic_cast<const HomesteadSigner*>(&other) == nullptr;
}

// Homestead.

support::Result<crypto::Bytes> HomesteadSigner::PublicKey(const Transaction& tx) const {
  return PreEIP155PublicKey(*this, tx, true);
}

bool HomesteadSigner::Equal(const Signer& other) const {
  return dynamic_cast<const HomesteadSigner*>(&other) != nullptr;
}

// EIP-155.

EIP155Signer::EIP155Signer(const support::BigInt& chain_id)
    : chain_id_(chain_id), chain_id_mul_(chain_id * support::BigInt(2)) {}

support::Result<crypto::Bytes> EIP155Signer::PublicKey(const Transaction& tx) const {
  if (tx.Type() != LegacyTxType) return support::Fail(ErrTxTypeNotSupported);
  // An unprotected signature was made over the six fields without a chain id, so it needs the
  // Homestead signer's hash as well as its V rule.
  if (!tx.Protected()) return HomesteadSigner().PublicKey(tx);
  if (tx.ChainId() != chain_id_) return support::Fail(ErrInvalidChainId);
  const TxData& d = tx.data();
  // Undoes WithSignature: on chain 1, V = 37 gives 37 − 2 − 35 = 0 and V = 38 gives 1. The chain
  // id has to match first, or the subtraction would leave some other number.
  const uint8_t v = static_cast<uint8_t>((d.V - chain_id_mul_).LowUint64() - 35);
  return RecoverPlain(Hash(tx), d.R, d.S, v, true);
}

TransactionPtr EIP155Signer::WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const {
  if (sig.size() != 65) support::Panic(support::GoFormat("wrong size for signature: got %d, want 65", sig.size()));
  support::BigInt v(int64_t{sig[64]});
  // On chain 1, recovery id 0 becomes 0 + 35 + 2 = 37. With chain id 0 the bare recovery id is
  // kept.
  if (chain_id_.Sign() != 0) v = support::BigInt(int64_t{sig[64]} + 35) + chain_id_mul_;
  return Signed(tx, sig, std::move(v));
}

common::Hash EIP155Signer::Hash(const Transaction& tx) const {
  // The chain id and two zeros stand where V, R and S would be, as EIP-155 lays down, which ties
  // the signature to one chain.
  return ContentHash(tx.data(), chain_id_, uint64_t{0}, uint64_t{0});
}

bool EIP155Signer::Equal(const Signer& other) const {
  const auto* o = dynamic_cast<const EIP155Signer*>(&other);
  // The later signers inherit this method, so the exact type is compared too; otherwise a London
  // and a Prague signer of one chain would be equal though they accept different types.
  return o != nullptr && typeid(*o) == typeid(*this) && o->chain_id_ == chain_id_;
}

// EIP-2930 and London.

support::Result<crypto::Bytes> EIP2930Signer::PublicKey(const Transaction& tx) const {
  // The base method calls Hash virtually and so comes back to this class, whose Hash sends legacy
  // transactions to the EIP-155 form again.
  if (tx.Type() == LegacyTxType) return EIP155Signer::PublicKey(tx);
  // Accepts is virtual: London and Prague widen the set of types by overriding it and reuse the
  // rest of this class.
  if (!Accepts(tx.Type())) return support::Fail(ErrTxTypeNotSupported);
  const TxData& d = tx.data();
  if (d.ChainID != chain_id()) return support::Fail(ErrInvalidChainId);
  // Tested before narrowing to 8 bits, where a V of 256 would otherwise pass as 0.
  if (d.V.BitLen() > 1) return support::Fail(ErrInvalidSig);
  return RecoverPlain(Hash(tx), d.R, d.S, static_cast<uint8_t>(d.V.LowUint64()), true);
}

TransactionPtr EIP2930Signer::WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const {
  if (tx.Type() == LegacyTxType) return EIP155Signer::WithSignature(tx, sig);
  if (sig.size() != 65) support::Panic(support::GoFormat("wrong size for signature: got %d, want 65", sig.size()));
  // Neither the type nor the chain id is checked here; SignTx does that before it calls this.
  return Signed(tx, sig, support::BigInt(int64_t{sig[64]}));
}

common::Hash EIP2930Signer::Hash(const Transaction& tx) const {
  if (tx.Type() == LegacyTxType) return EIP155Signer::Hash(tx);
  return TypedHash(tx.data());
}

SignerPtr NewEIP155Signer(const support::BigInt& chain_id) { return std::make_shared<const EIP155Signer>(chain_id); }

SignerPtr NewEIP2930Signer(const support::BigInt& chain_id) { return std::make_shared<const EIP2930Signer>(chain_id); }

SignerPtr NewLondonSigner(const support::BigInt& chain_id) { return std::make_shared<const LondonSigner>(chain_id); }

SignerPtr NewPragueSigner(const support::BigInt& chain_id) { return std::make_shared<const PragueSigner>(chain_id); }

SignerPtr MakeSigner(const params::Rules& rules) {
  // Tested from the newest rule set to the oldest, so when several hold the latest one decides.
  if (rules.IsPrague()) return NewPragueSigner(rules.ChainId);
  if (rules.IsLondon()) return NewLondonSigner(rules.ChainId);
  if (rules.IsBerlin()) return NewEIP2930Signer(rules.ChainId);
  if (rules.IsEIP155) return NewEIP155Signer(rules.ChainId);
  if (rules.IsHomestead()) return std::make_shared<const HomesteadSigner>();
  return std::make_shared<const FrontierSigner>();
}

SignerPtr MakeSigner(const params::ChainConfig& config, const Header& header) {
  return MakeSigner(HeaderRules(config, header));
}

SignerPtr TxSigner(const Transaction& tx) {
  // Unprotected transactions share this one signer. The protected case builds a new one per call,
  // which still hits Sender's cache because signers are compared by value, not by pointer.
  static const SignerPtr kFrontier = std::make_shared<const FrontierSigner>();
  return tx.Protected() ? NewPragueSigner(tx.ChainId()) : kFrontier;
}

namespace {

// The rules a signer applies to a transaction without a chain identifier.
enum class PlainRules { kOther, kFrontier, kHomestead };

PlainRules RulesForPlain(const Signer& s) {
  // Homestead must be tested before Frontier, its base class. EIP-155 and the signers derived from
  // it belong here because they pass unprotected transactions to HomesteadSigner.
  if (dynamic_cast<const HomesteadSigner*>(&s) != nullptr || dynamic_cast<const EIP155Signer*>(&s) != nullptr) {
    return PlainRules::kHomestead;
  }
  if (dynamic_cast<const FrontierSigner*>(&s) != nullptr) return PlainRules::kFrontier;
  return PlainRules::kOther;
}

// Whether the sender `cached` recovered also stands under `wanted`. A
// transaction without a chain identifier has one signing hash and one key
// under every era's rules; they differ only in that Frontier also accepts an
// S above half the curve order. So such a transaction is recovered once,
// whichever signer asks first.
//
// A transaction with a chain identifier has one signing hash and one key
// under every signer of that chain that takes its type: a sender the pool
// recovered serves the block's signer of a later rule set too.
bool CacheStands(const Signer& cached, const Signer& wanted, const Transaction& tx) {
  if (cached.Equal(wanted)) return true;
  if (tx.Protected()) {
    const auto* a = dynamic_cast<const EIP155Signer*>(&cached);
    const auto* b = dynamic_cast<const EIP155Signer*>(&wanted);
    // The wanted signer must accept the type itself: a set-code sender cached by a Prague signer
    // must not be returned to a London one, which would refuse the transaction.
    return a != nullptr && b != nullptr && a->chain_id() == b->chain_id() && b->Accepts(tx.Type());
  }
  const PlainRules from = RulesForPlain(cached);
  const PlainRules to = RulesForPlain(wanted);
  if (from == PlainRules::kOther || to == PlainRules::kOther) return false;
  // A Homestead result has already passed the stricter S limit, and Frontier takes any S that was
  // recovered. That leaves Frontier to Homestead, where S is compared with half the curve order.
  return from == PlainRules::kHomestead || to == PlainRules::kFrontier || tx.data().S <= crypto::Secp256k1HalfN();
}

}  // namespace

support::Result<common::Address> Sender(const SignerPtr& signer, const Transaction& tx) {
  // There is one cache entry per transaction, and a miss that recovers replaces it.
  if (auto cached = tx.from_.load(); cached && CacheStands(*cached->signer, *signer, tx)) return cached->from;
  auto pub = signer->PublicKey(tx);
  if (!pub) return support::Fail(pub.error());
  common::Address addr;
  // The address comes from the hash of the 64 coordinate bytes, without the 0x04 prefix.
  addr.SetBytes(crypto::Keccak256(std::span<const uint8_t>(*pub).subspan(1)));
  tx.from_.store(std::make_shared<const Transaction::SigCache>(Transaction::SigCache{signer, addr}));
  return addr;
}

support::Result<TransactionPtr> SignTx(const Transaction& tx, const Signer& signer, const crypto::PrivateKey& key) {
  // Hash and WithSignature do not make these checks. A typed hash covers the transaction's own
  // chain id, so a mismatch would sign without error and fail later, in PublicKey.
  if (tx.Type() != LegacyTxType) {
    const auto* s = dynamic_cast<const EIP155Signer*>(&signer);
    if (s == nullptr || !s->Accepts(tx.Type())) return support::Fail(ErrTxTypeNotSupported);
    if (tx.ChainId() != s->chain_id()) return support::Fail(ErrInvalidChainId);
  }
  const common::Hash h = signer.Hash(tx);
  auto sig = crypto::Sign(h, key);
  if (!sig) return support::Fail(sig.error());
  return signer.WithSignature(tx, *sig);
}

}  // namespace tarncore::core::types
