// Signers: how a signature over a transaction turns into its sender, under
// the rules of each era of the chain.
//
//   Frontier   V = 27 + recovery id; any S below the curve order.
//   Homestead  as Frontier, and S must not exceed half the curve order.
//   EIP-155    V = 35 + 2 × chain id + recovery id, signing hash covers the
//              chain id; unprotected transactions (V 27/28) fall back to
//              the Homestead rules.
//   EIP-2930   as EIP-155, and access list transactions (type 1): V is the
//              y parity (0 or 1), the signing hash is Keccak-256 of the type
//              byte and the payload's RLP without the signature, whose chain
//              id must be the signer's (Berlin).
//   London     as EIP-2930, and dynamic fee transactions (type 2).
//   Prague     as London, and set-code transactions (type 4, EIP-7702).
// Each signer refuses a type it does not know with ErrTxTypeNotSupported.
#pragma once

#include <memory>
#include <span>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/params/config.h"

namespace tarncore::core::types {

inline constexpr support::ErrorDef ErrInvalidSig{"invalid transaction v, r, s values"};
inline constexpr support::ErrorDef ErrInvalidChainId{"invalid chaid id for signer"};
inline constexpr support::ErrorDef ErrInvalidPublicKey{"invalid public key"};

class Signer {
 public:
  virtual ~Signer() = default;
  // The 65-byte uncompressed public key that signed tx.
  virtual support::Result<crypto::Bytes> PublicKey(const Transaction& tx) const = 0;
  // A new transaction with the 65-byte signature R ‖ S ‖ recovery id; any
  // other length is a programming error and ends the process.
  virtual TransactionPtr WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const = 0;
  // The hash that is signed.
  virtual common::Hash Hash(const Transaction& tx) const = 0;
  virtual bool Equal(const Signer& other) const = 0;
};

class FrontierSigner : public Signer {
 public:
  support::Result<crypto::Bytes> PublicKey(const Transaction& tx) const override;
  TransactionPtr WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const override;
  common::Hash Hash(const Transaction& tx) const override;
  bool Equal(const Signer& other) const override;
};

class HomesteadSigner : public FrontierSigner {
 public:
  support::Result<crypto::Bytes> PublicKey(const Transaction& tx) const override;
  bool Equal(const Signer& other) const override;
};

class EIP155Signer : public Signer {
 public:
  explicit EIP155Signer(const support::BigInt& chain_id);
  support::Result<crypto::Bytes> PublicKey(const Transaction& tx) const override;
  TransactionPtr WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const override;
  common::Hash Hash(const Transaction& tx) const override;
  bool Equal(const Signer& other) const override;
  const support::BigInt& chain_id() const { return chain_id_; }
  // Whether this signer recovers transactions of the type.
  virtual bool Accepts(uint8_t type) const { return type == LegacyTxType; }

 private:
  support::BigInt chain_id_;
  support::BigInt chain_id_mul_;  // 2 × chain id
};

class EIP2930Signer : public EIP155Signer {
 public:
  using EIP155Signer::EIP155Signer;
  support::Result<crypto::Bytes> PublicKey(const Transaction& tx) const override;
  TransactionPtr WithSignature(const Transaction& tx, std::span<const uint8_t> sig) const override;
  common::Hash Hash(const Transaction& tx) const override;
  bool Accepts(uint8_t type) const override { return type <= AccessListTxType; }
};

class LondonSigner : public EIP2930Signer {
 public:
  using EIP2930Signer::EIP2930Signer;
  bool Accepts(uint8_t type) const override { return type <= DynamicFeeTxType; }
};

class PragueSigner : public LondonSigner {
 public:
  using LondonSigner::LondonSigner;
  bool Accepts(uint8_t type) const override { return type <= DynamicFeeTxType || type == SetCodeTxType; }
};

SignerPtr NewEIP155Signer(const support::BigInt& chain_id);
SignerPtr NewEIP2930Signer(const support::BigInt& chain_id);
SignerPtr NewLondonSigner(const support::BigInt& chain_id);
SignerPtr NewPragueSigner(const support::BigInt& chain_id);
// The signer of a block's rules.
SignerPtr MakeSigner(const params::Rules& rules);
// The signer of the header's block.
SignerPtr MakeSigner(const params::ChainConfig& config, const Header& header);
// The signer a transaction's own signature names, where no block's rules
// choose one (admission, the API's views of a transaction): Prague's under
// the chain identifier it carries when protected, else Frontier, whose
// rules accept every unprotected signature any era accepts. Whether the
// rules in force take its type is the caller's test.
SignerPtr TxSigner(const Transaction& tx);

// The sender, recovered once and cached in the transaction. Another signer
// recovers again, unless the transaction has no chain identifier and both
// signers' rules accept its signature. On failure nothing is cached.
support::Result<common::Address> Sender(const SignerPtr& signer, const Transaction& tx);
// Signs tx with the key under the signer's rules. A typed transaction must
// carry the signer's chain id (ErrInvalidChainId) and a type the signer
// accepts (ErrTxTypeNotSupported).
support::Result<TransactionPtr> SignTx(const Transaction& tx, const Signer& signer, const crypto::PrivateKey& key);

// V carries a chain identifier: any V of more than 8 bits, or of at most 8
// bits other than 27 and 28.
bool IsProtectedV(const support::BigInt& v);
// The chain identifier of V: 0 for 27/28, else (V − 35) / 2 (wrapping in
// 64 bits for small V).
support::BigInt DeriveChainId(const support::BigInt& v);

}  // namespace tarncore::core::types
