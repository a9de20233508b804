// Hashing, keys, signatures and addresses of accounts.
//
// Keys are values: a PrivateKey holds its scalar D and its public point;
// nothing here keeps a reference to a key after the call returns. Secret
// scratch buffers are zeroed before every return.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/crypto/secp256k1/curve.h"
#include "tarncore/crypto/secp256k1/secp256k1.h"

namespace tarncore::crypto {

using Bytes = std::vector<uint8_t>;

// The curve order N and N / 2 (rounded down).
const support::BigInt& Secp256k1N();
const support::BigInt& Secp256k1HalfN();

struct PublicKey {
  support::BigInt X, Y;
  friend bool operator==(const PublicKey&, const PublicKey&) = default;
};

struct PrivateKey {
  PublicKey pub;
  support::BigInt D;
};

// Keccak-256 / Keccak-512 of the concatenation of the parts.
std::array<uint8_t, 32> Keccak256(std::initializer_list<std::span<const uint8_t>> parts);
inline std::array<uint8_t, 32> Keccak256(std::span<const uint8_t> data) { return Keccak256({data}); }
common::Hash Keccak256Hash(std::initializer_list<std::span<const uint8_t>> parts);
inline common::Hash Keccak256Hash(std::span<const uint8_t> data) { return Keccak256Hash({data}); }
std::array<uint8_t, 64> Keccak512(std::initializer_list<std::span<const uint8_t>> parts);

// The address of the contract the sender creates with the given account nonce:
// the last 20 bytes of Keccak-256(RLP([sender, nonce])).
common::Address CreateAddress(const common::Address& sender, uint64_t nonce);
// The last 20 bytes of Keccak-256 of the 64 coordinate bytes.
common::Address PubkeyToAddress(const PublicKey& pub);

// 65-byte recoverable signature [R || S || V] of a 32-byte hash.
// "hash is required to be exactly 32 bytes (%d)", secp256k1::ErrInvalidKey.
support::Result<secp256k1::Signature> Sign(std::span<const uint8_t> hash, const PrivateKey& key);
// The 65-byte public key that made sig over hash (errors of
// secp256k1::RecoverPubkey). Apply ValidateSignatureValues first.
support::Result<secp256k1::PublicKeyBytes> Ecrecover(std::span<const uint8_t> hash, std::span<const uint8_t> sig);
// Ecrecover as a key.
support::Result<PublicKey> SigToPub(std::span<const uint8_t> hash, std::span<const uint8_t> sig);
// True when 1 <= r < N, 1 <= s < N (s <= N/2 under `homestead`) and v is 0 or 1.
bool ValidateSignatureValues(uint8_t v, const support::BigInt& r, const support::BigInt& s, bool homestead);

// A new key from the system's random source.
support::Result<PrivateKey> GenerateKey();
// The key of exactly 32 bytes: "invalid length, need 256 bits"; a scalar that
// is zero or not below N has no public point: secp256k1::ErrInvalidKey.
support::Result<PrivateKey> ToECDSA(std::span<const uint8_t> d);
// ToECDSA without the length check (key files of older formats).
support::Result<PrivateKey> ToECDSAUnsafe(std::span<const uint8_t> d);
// D as exactly 32 big-endian bytes.
Bytes FromECDSA(const PrivateKey& key);
// The key of a 65-byte uncompressed form; nullopt for empty or malformed input.
std::optional<PublicKey> ToECDSAPub(std::span<const uint8_t> pub);
// The 65-byte uncompressed form.
Bytes FromECDSAPub(const PublicKey& pub);
// The key of 64 hex digits: "invalid hex string".
support::Result<PrivateKey> HexToECDSA(std::string_view hexkey);
// Reads the first 64 bytes of the file as hex digits of a key.
support::Result<PrivateKey> LoadECDSA(const std::string& file);
// Writes the key's 64 lower-case hex digits to the file with mode 0600.
support::Error SaveECDSA(const std::string& file, const PrivateKey& key);

// The shared curve.
inline const secp256k1::BitCurve& S256() { return secp256k1::S256(); }

}  // namespace tarncore::crypto
