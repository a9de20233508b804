/*
 * Covers what a transaction offers beyond its wire format: cached hash and size, cost, chain id, a
 * log description, construction, and conversion to a message for execution. Hash and Size consult
 * their caches first and otherwise rely on the encoding methods, storing the result even though
 * they are const. An encoding accepted by KeepEncoding spares Hash from encoding again. Recovering
 * the sender goes through Sender with a signer, which both String and AsMessage use, each with its
 * own way of carrying on when recovery fails.
 */
#include "tarncore/core/types/transaction.h"

#include <algorithm>
#include <unordered_set>

#include "support/go_format.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {

// Atomics cannot be copied, so each cache is loaded and stored by itself. The copy shares the
// immutable cached values, which stay valid because its content is the same.
Transaction::Transaction(const Transaction& o) : data_(o.data_) {
  hash_.store(o.hash_.load());
  size_.store(o.size_.load());
  from_.store(o.from_.load());
  enc_.store(o.enc_.load());
}

// With a price of 7, a gas limit of 200000 and an amount of 0 this gives 1400000. For a type with
// fee caps Price is the fee cap, so the result is an upper bound.
support::BigInt Transaction::Cost() const { return data_.Price * data_.GasLimit + data_.Amount; }

bool Transaction::Protected() const { return data_.Type != LegacyTxType || IsProtectedV(data_.V); }

// Under EIP-155 a legacy V is twice the chain id plus 35 or 36, so a V of 37 belongs to chain 1.
support::BigInt Transaction::ChainId() const {
  return data_.Type != LegacyTxType ? data_.ChainID : DeriveChainId(data_.V);
}

common::Hash Transaction::Hash() const {
  if (auto h = hash_.load()) return *h;
  // Kept bytes are known to equal MarshalBinary's output, so hashing them gives the same hash
  // without encoding again.
  if (auto kept = enc_.load()) {
    const common::Hash h = crypto::Keccak256Hash(*kept);
    hash_.store(std::make_shared<const common::Hash>(h));
    return h;
  }
  const common::Hash h = crypto::Keccak256Hash(MarshalBinary());
  hash_.store(std::make_shared<const common::Hash>(h));
  return h;
}

void Transaction::KeepEncoding(std::span<const uint8_t> bytes) const {
  // The length test is more than a shortcut: std::equal below is given no end for bytes and would
  // read past a shorter span.
  if (bytes.size() != BinaryLength()) return;
  rlp::Bytes binary = MarshalBinary();
  if (!std::equal(binary.begin(), binary.end(), bytes.begin())) return;
  // The transaction's own encoding is stored, not the caller's span, so nothing depends on how
  // long the caller's buffer lives.
  enc_.store(std::make_shared<const rlp::Bytes>(std::move(binary)));
}

common::Hash Transaction::SigHash(const Signer& signer) const { return signer.Hash(*this); }

common::StorageSize Transaction::Size() const {
  if (auto n = size_.load()) return {static_cast<double>(*n)};
  const uint64_t n = BinaryLength();
  size_.store(std::make_shared<const uint64_t>(n));
  return {static_cast<double>(n)};
}

TransactionPtr Transaction::WithSignature(const Signer& signer, std::span<const uint8_t> sig) const {
  return signer.WithSignature(*this, sig);
}

std::string Transaction::String() const {
  std::string from;
  // V is always present here, so an unsigned transaction reads as an
  // invalid signature.
  if (auto sender = Sender(TxSigner(*this), *this)) {
    from = support::GoFormat("%x", *sender);
  } else {
    // Every failure of Sender ends up here, whatever its cause; the actual error is not shown.
    from = "[invalid sender: invalid sig]";
  }
  const std::string to =
      data_.Recipient ? support::GoFormat("%x", *data_.Recipient) : std::string("[contract creation]");
  const rlp::Bytes enc = MarshalBinary();
  if (data_.Type == LegacyTxType) {
    return support::GoFormat(
        "\n\tTX(%x)\n\tContract: %v\n\tFrom:     %s\n\tTo:       %s\n\tNonce:    %v\n\tGasPrice: %#x\n\tGasLimit  %#x\n"
        "\tValue:    %#x\n\tData:     0x%x\n\tV:        %#x\n\tR:        %#x\n\tS:        %#x\n\tHex:      %x\n",
        Hash(), !data_.Recipient.has_value(), from, to, data_.AccountNonce, data_.Price, data_.GasLimit, data_.Amount,
        std::span<const uint8_t>(data_.Payload), data_.V, data_.R, data_.S, std::span<const uint8_t>(enc));
  }
  // A typed transaction: its type and chain, the price fields of its type,
  // one line per access-list entry (the address, then its keys) and per
  // authorization, and the signature's y parity in place of V.
  const std::string price =
      HasFeeCaps(data_.Type) ? support::GoFormat("\tTipCap:   %#x\n\tFeeCap:   %#x\n", data_.TipCap, data_.Price)
                             : support::GoFormat("\tGasPrice: %#x\n", data_.Price);
  // Stays empty when there are no entries, and then adds no line to the output.
  std::string lists;
  for (const AccessTuple& t : data_.AccessList) {
    lists += support::GoFormat("\tAccess:   %x", t.Address);
    for (const common::Hash& key : t.StorageKeys) lists += support::GoFormat(" %x", key);
    lists += "\n";
  }
  for (const SetCodeAuthorization& a : data_.AuthList)
    lists += support::GoFormat("\tAuth:     chain %v, address %x, nonce %v\n", a.ChainID, a.Address, a.Nonce);
  return support::GoFormat(
      "\n\tTX(%x)\n\tType:     %v\n\tChainID:  %v\n\tContract: %v\n\tFrom:     %s\n\tTo:       %s\n\tNonce:    %v\n%s"
      "\tGasLimit  %#x\n\tValue:    %#x\n\tData:     0x%x\n%s\tYParity:  %#x\n\tR:        %#x\n\tS:        %#x\n"
      "\tHex:      %x\n",
      Hash(), static_cast<unsigned>(data_.Type), data_.ChainID, !data_.Recipient.has_value(), from, to,
      data_.AccountNonce, price, data_.GasLimit, data_.Amount, std::span<const uint8_t>(data_.Payload), lists,
      data_.V, data_.R, data_.S, std::span<const uint8_t>(enc));
}

namespace {

// Type keeps its default, so the result is a legacy transaction, with the signature values left at
// zero.
TransactionPtr MakeTx(uint64_t nonce, std::optional<common::Address> to, const support::BigInt& amount,
                      const support::BigInt& gas_limit, const support::BigInt& gas_price,
                      std::span<const uint8_t> data) {
  TxData d;
  d.AccountNonce = nonce;
  d.Recipient = to;
  d.Amount = amount;
  d.GasLimit = gas_limit;
  d.Price = gas_price;
  d.Payload.assign(data.begin(), data.end());
  return std::make_shared<const Transaction>(std::move(d));
}

}  // namespace

TransactionPtr NewTransaction(uint64_t nonce, const common::Address& to, const support::BigInt& amount,
                              const support::BigInt& gas_limit, const support::BigInt& gas_price,
                              std::span<const uint8_t> data) {
  return MakeTx(nonce, to, amount, gas_limit, gas_price, data);
}

TransactionPtr NewContractCreation(uint64_t nonce, const support::BigInt& amount, const support::BigInt& gas_limit,
                                   const support::BigInt& gas_price, std::span<const uint8_t> data) {
  // An absent recipient is what marks a creation; the zero address would be an ordinary recipient.
  return MakeTx(nonce, std::nullopt, amount, gas_limit, gas_price, data);
}

// Entries of both lists must be non-null. A transaction that occurs twice in a and not in b is
// kept twice.
Transactions TxDifference(const Transactions& a, const Transactions& b) {
  std::unordered_set<common::Hash> remove;
  remove.reserve(b.size());
  for (const auto& tx : b) remove.insert(tx->Hash());
  Transactions keep;
  for (const auto& tx : a) {
    if (!remove.contains(tx->Hash())) keep.push_back(tx);
  }
  return keep;
}

// A failed recovery still yields a complete message with the zero address as sender, so callers
// have to look at the error before using it.
std::pair<Message, support::Error> AsMessage(const Transaction& tx, const SignerPtr& signer) {
  auto from = Sender(signer, tx);
  const TxData& d = tx.data();
  Message msg(d.Recipient, from ? *from : common::Address(), d.AccountNonce, d.Amount, d.GasLimit, d.Price,
              d.Payload, true);
  // For types without fee caps both getters return the gas price, so the caps equal it.
  msg.SetFeeCaps(tx.GasFeeCap(), tx.GasTipCap());
  msg.SetAccessList(d.AccessList);
  // SetAuthList also marks the message as set-code, even for an empty list, so calling it for
  // another type would change how the message is treated.
  if (d.Type == SetCodeTxType) msg.SetAuthList(d.AuthList);
  return {std::move(msg), from ? support::Error() : from.error()};
}

}  // namespace tarncore::core::types
