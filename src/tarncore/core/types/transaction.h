// Transaction: a signed Ethereum transaction, shared read-only between the
// admission check, the pool, the API and the block in progress.
//
// Three types (EIP-2718), each with its own payload:
//   legacy (0)        [nonce, gasPrice, gas, to, value, data, v, r, s]
//   access list (1)   [chainId, nonce, gasPrice, gas, to, value, data,
//                      accessList, yParity, r, s]                (EIP-2930)
//   dynamic fee (2)   [chainId, nonce, maxPriorityFeePerGas, maxFeePerGas,
//                      gas, to, value, data, accessList, yParity, r, s]
//                                                                (EIP-1559)
//   set code (4)      [chainId, nonce, maxPriorityFeePerGas, maxFeePerGas,
//                      gas, to, value, data, accessList,
//                      authorizationList, yParity, r, s]     (EIP-7702)
// The binary form of a legacy transaction is its RLP list; of a typed one,
// the type byte followed by the RLP list of its payload. The hash and the
// tries take the binary form. Inside an RLP list (a block body) a typed
// transaction is an RLP string holding its binary form.
//
// The signed content (TxData) never changes after construction; signing
// makes a new transaction. Hash, size and sender are computed on first use
// and cached; each cache is one atomically replaced value, so concurrent
// readers are safe and racing writers store the same value.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/size.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/access_list.h"
#include "tarncore/core/types/set_code.h"
#include "tarncore/rlp/codec.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

class Signer;
using SignerPtr = std::shared_ptr<const Signer>;

inline constexpr uint8_t LegacyTxType = 0;
inline constexpr uint8_t AccessListTxType = 1;
inline constexpr uint8_t DynamicFeeTxType = 2;
// EIP-4844's blob-carrying type: never decoded (ErrBlobTxNotSupported).
inline constexpr uint8_t BlobTxType = 3;
inline constexpr uint8_t SetCodeTxType = 4;
// A type this version decodes.
constexpr bool KnownTxType(uint8_t type) { return type <= DynamicFeeTxType || type == SetCodeTxType; }
// A type that pays by a fee cap and a tip cap (EIP-1559) in place of a gas
// price.
constexpr bool HasFeeCaps(uint8_t type) { return type == DynamicFeeTxType || type == SetCodeTxType; }

// A type this version does not know, or one the rules in force do not
// accept yet. Decoding wraps it in a text naming the type.
inline constexpr support::ErrorDef ErrTxTypeNotSupported{"transaction type not supported"};
// A blob transaction: this chain has no blob data to carry with it.
inline constexpr support::ErrorDef ErrBlobTxNotSupported{
    "blob transactions are not supported: this chain carries no blobs"};
// A typed transaction of no more than its type byte.
inline constexpr support::ErrorDef ErrShortTypedTx{"typed transaction too short"};

// The signed content of every type; the fields a type does not have stay
// zero and are not encoded.
struct TxData {
  uint8_t Type = LegacyTxType;
  support::BigInt ChainID;  // typed: the chain it is signed for
  uint64_t AccountNonce = 0;
  // The gas price; for a type with fee caps the most it pays per gas
  // (maxFeePerGas).
  support::BigInt Price;
  // Fee caps: the most it pays the block's producer per gas
  // (maxPriorityFeePerGas).
  support::BigInt TipCap;
  support::BigInt GasLimit;
  std::optional<common::Address> Recipient;  // absent: contract creation (never for set code)
  support::BigInt Amount;
  std::vector<uint8_t> Payload;
  types::AccessList AccessList;  // typed
  AuthorizationList AuthList;    // set code
  // Typed: V is the y parity of the signature, 0 or 1.
  support::BigInt V, R, S;
  // Only for JSON output; never encoded.
  std::optional<common::Hash> Hash;
};

class Transaction;
using TransactionPtr = std::shared_ptr<const Transaction>;

class Transaction {
 public:
  static constexpr std::string_view kTypeName = "types.Transaction";

  Transaction() = default;
  explicit Transaction(TxData data) : data_(std::move(data)) {}
  // Copies the content and whatever the caches hold.
  Transaction(const Transaction& o);
  Transaction& operator=(const Transaction&) = delete;

  const TxData& data() const { return data_; }

  uint8_t Type() const { return data_.Type; }
  uint64_t Nonce() const { return data_.AccountNonce; }
  bool CheckNonce() const { return true; }
  const std::optional<common::Address>& To() const { return data_.Recipient; }
  const std::vector<uint8_t>& Data() const { return data_.Payload; }
  const support::BigInt& Gas() const { return data_.GasLimit; }
  // The gas price; a dynamic fee transaction's fee cap.
  const support::BigInt& GasPrice() const { return data_.Price; }
  // The most paid per gas: the gas price, or the fee cap.
  const support::BigInt& GasFeeCap() const { return data_.Price; }
  // The most the producer gets per gas: the gas price, or the tip cap.
  const support::BigInt& GasTipCap() const {
    return HasFeeCaps(data_.Type) ? data_.TipCap : data_.Price;
  }
  const types::AccessList& AccessList() const { return data_.AccessList; }
  // A set-code transaction's authorizations (EIP-7702); empty for the rest.
  const AuthorizationList& AuthList() const { return data_.AuthList; }
  const support::BigInt& Value() const { return data_.Amount; }
  // gas × gas price (or fee cap) + value: the most the sender can pay.
  support::BigInt Cost() const;

  struct SignatureValues {
    support::BigInt V, R, S;
  };
  SignatureValues RawSignatureValues() const { return {data_.V, data_.R, data_.S}; }
  // Signed for one chain: typed, or a legacy V carrying a chain
  // identifier (EIP-155).
  bool Protected() const;
  // The chain identifier of a typed transaction, or the one carried in V.
  support::BigInt ChainId() const;

  // Keccak-256 of the binary form, cached.
  common::Hash Hash() const;
  // Keeps bytes, which this transaction was decoded from, for whoever
  // passes it on as it came (the forwarder). Kept only when they are its
  // binary form byte for byte: a legacy creation's absent recipient may come
  // as the empty list, a form of the same length whose hash is not the one
  // the transaction has in a block.
  void KeepEncoding(std::span<const uint8_t> bytes) const;
  // The kept encoding, or null.
  std::shared_ptr<const rlp::Bytes> KeptEncoding() const { return enc_.load(); }
  // The sender a Sender call recovered and cached, without recovering it.
  std::optional<common::Address> CachedSender() const {
    auto cached = from_.load();
    return cached ? std::optional<common::Address>(cached->from) : std::nullopt;
  }
  // The hash the signer signs.
  common::Hash SigHash(const Signer& signer) const;
  // The size of the binary form in bytes, cached.
  common::StorageSize Size() const;

  // The binary form: the legacy RLP list, or type ‖ RLP payload. Appended
  // to out.
  void EncodeBinary(rlp::Bytes& out) const;
  rlp::Bytes MarshalBinary() const;
  size_t BinaryLength() const;
  // Reads the binary form, which must fill bytes exactly; with `prefix`,
  // bytes after the transaction are left unread. An unknown type fails
  // with "transaction type %d not supported" (Is ErrTxTypeNotSupported), a
  // blob transaction with ErrBlobTxNotSupported.
  support::Error UnmarshalBinary(std::span<const uint8_t> bytes, bool prefix = false);

  // The signer's WithSignature.
  TransactionPtr WithSignature(const Signer& signer, std::span<const uint8_t> sig) const;

  // The form inside an RLP list: the legacy list, or a string holding
  // the binary form.
  size_t RlpLength() const;
  void EncodeRLP(rlp::Writer& w) const;
  // Decodes either form of EncodeRLP and records the binary size.
  support::Error DecodeRLP(rlp::Stream& s);

  // JSON: "nonce", "gasPrice", "gas", "to" (null for a contract creation),
  // "value", "input", "v", "r", "s" and "hash" (this transaction's Hash), in
  // that order, as hex quantities and data.
  std::string MarshalJSON() const;
  // Reads the same form; "to" and "hash" are optional, every other field
  // is required ("missing required field 'nonce' for txdata", ...). The
  // signature values must pass the Frontier rules after the chain
  // identifier is taken out of V, else ErrInvalidSig. The content is
  // replaced only on success, and the caches are cleared.
  // REQUIRES: the transaction is not shared yet (see FromJson).
  support::Error UnmarshalJSON(std::string_view json);
  support::Error UnmarshalJSON(const support::JsonValue& v);

  // A multi-line description for logs.
  std::string String() const;

 private:
  friend support::Result<common::Address> Sender(const SignerPtr& signer, const Transaction& tx);
  struct SigCache {
    SignerPtr signer;
    common::Address from;
  };

  // Takes a decoded transaction of `size` bytes in place of this one's
  // content, dropping every cached value; refuses values wider than their
  // fields allow.
  support::Error Adopt(TxData d, uint64_t size);

  TxData data_;
  mutable std::atomic<std::shared_ptr<const common::Hash>> hash_;
  mutable std::atomic<std::shared_ptr<const uint64_t>> size_;
  mutable std::atomic<std::shared_ptr<const SigCache>> from_;
  mutable std::atomic<std::shared_ptr<const rlp::Bytes>> enc_;
};

// An unsigned transaction (V, R, S zero); data is copied.
TransactionPtr NewTransaction(uint64_t nonce, const common::Address& to, const support::BigInt& amount,
                              const support::BigInt& gas_limit, const support::BigInt& gas_price,
                              std::span<const uint8_t> data);
TransactionPtr NewContractCreation(uint64_t nonce, const support::BigInt& amount, const support::BigInt& gas_limit,
                                   const support::BigInt& gas_price, std::span<const uint8_t> data);

// A new transaction from its binary form, as UnmarshalBinary reads it.
support::Result<TransactionPtr> DecodeTransaction(std::span<const uint8_t> bytes, bool prefix = false);

using Transactions = std::vector<TransactionPtr>;

// The transactions of a whose hash is not in b, in a's order.
Transactions TxDifference(const Transactions& a, const Transactions& b);

// The JSON form of MarshalJSON; a null pointer writes null.
void ToJson(support::JsonWriter& w, const Transaction& tx);
void ToJson(support::JsonWriter& w, const TransactionPtr& tx);
// A new transaction read as UnmarshalJSON reads it; out is unchanged on error.
support::Error FromJson(const support::JsonValue& v, TransactionPtr& out);

// Nonce ascending.
inline bool TxByNonce(const TransactionPtr& a, const TransactionPtr& b) { return a->Nonce() < b->Nonce(); }

// What execution needs of a transaction. The fee cap and tip cap are the
// gas price unless set apart (a dynamic fee transaction, or a call given
// them).
class Message {
 public:
  Message(std::optional<common::Address> to, common::Address from, uint64_t nonce, support::BigInt amount,
          support::BigInt gas_limit, support::BigInt price, std::vector<uint8_t> data, bool check_nonce)
      : to_(std::move(to)),
        from_(from),
        nonce_(nonce),
        amount_(std::move(amount)),
        price_(std::move(price)),
        fee_cap_(price_),
        tip_cap_(price_),
        gas_limit_(std::move(gas_limit)),
        data_(std::move(data)),
        check_nonce_(check_nonce) {}

  // Sets the fee cap and tip cap apart from the gas price.
  void SetFeeCaps(support::BigInt fee_cap, support::BigInt tip_cap) {
    fee_cap_ = std::move(fee_cap);
    tip_cap_ = std::move(tip_cap);
  }
  void SetAccessList(types::AccessList list) { access_list_ = std::move(list); }
  // A set-code message's authorizations (EIP-7702), applied before it runs.
  void SetAuthList(AuthorizationList list) {
    auth_list_ = std::move(list);
    set_code_ = true;
  }

  const common::Address& From() const { return from_; }
  const std::optional<common::Address>& To() const { return to_; }
  const support::BigInt& GasPrice() const { return price_; }
  const support::BigInt& GasFeeCap() const { return fee_cap_; }
  const support::BigInt& GasTipCap() const { return tip_cap_; }
  const support::BigInt& Value() const { return amount_; }
  const support::BigInt& Gas() const { return gas_limit_; }
  uint64_t Nonce() const { return nonce_; }
  const std::vector<uint8_t>& Data() const { return data_; }
  const types::AccessList& AccessList() const { return access_list_; }
  const AuthorizationList& AuthList() const { return auth_list_; }
  // A set-code message: its authorization list, possibly empty, is applied.
  bool SetCode() const { return set_code_; }
  bool CheckNonce() const { return check_nonce_; }

 private:
  std::optional<common::Address> to_;
  common::Address from_;
  uint64_t nonce_;
  support::BigInt amount_, price_, fee_cap_, tip_cap_, gas_limit_;
  std::vector<uint8_t> data_;
  types::AccessList access_list_;
  AuthorizationList auth_list_;
  bool check_nonce_;
  bool set_code_ = false;
};

// The message of tx, from its sender under the signer. The sender's error is
// returned beside the message (whose sender is then zero).
std::pair<Message, support::Error> AsMessage(const Transaction& tx, const SignerPtr& signer);

}  // namespace tarncore::core::types

namespace tarncore::rlp {

// A shared transaction encodes as the transaction; decoding makes a new one.
template <>
struct Codec<core::types::TransactionPtr> {
  static std::string Name() { return "*types.Transaction"; }
  static size_t Length(const core::types::TransactionPtr& v) { return v->RlpLength(); }
  static void Append(Writer& w, const core::types::TransactionPtr& v) { v->EncodeRLP(w); }
  static support::Error Decode(Stream& s, core::types::TransactionPtr& v) {
    auto tx = std::make_shared<core::types::Transaction>();
    if (auto err = tx->DecodeRLP(s)) return err;
    v = std::move(tx);
    return {};
  }
};

}  // namespace tarncore::rlp
