/*
 * Hashes and signs set-code authorizations, recovers their signers, and builds the code that
 * delegates to an address. SignAuthorization and Authority share AuthorizationSigHash, so a
 * signature leads back to its signer only while chain id, address and nonce stay as signed.
 */
#include "tarncore/core/types/set_code.h"

#include <algorithm>

#include "tarncore/core/types/json_fields.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core::types {

namespace {
constexpr uint8_t kAuthorizationMagic = 0x05;
}  // namespace

// V, R and S stay out of the hash, so it is the same before and after signing.
common::Hash AuthorizationSigHash(const SetCodeAuthorization& auth) {
  const size_t payload = rlp::ListPayloadLength(auth.ChainID, auth.Address, auth.Nonce);
  rlp::Bytes enc;
  enc.reserve(1 + rlp::ListSize(payload));
  enc.push_back(kAuthorizationMagic);
  rlp::Writer w(enc);
  w.AppendListHeader(payload);
  rlp::Append(w, auth.ChainID);
  rlp::Append(w, auth.Address);
  rlp::Append(w, auth.Nonce);
  return crypto::Keccak256Hash(enc);
}

support::Result<common::Address> Authority(const SetCodeAuthorization& auth) {
  // The homestead rule also refuses an S in the upper half of the curve order, so the mirrored
  // twin of a signature fails.
  if (!crypto::ValidateSignatureValues(auth.V, auth.R, auth.S, /*homestead=*/true))
    return support::Fail(ErrInvalidAuthSig);
  std::array<uint8_t, 65> sig{};
  // R and S take 32 bytes each, with V last at index 64, the same layout SignAuthorization splits.
  auth.R.FillBytes(std::span<uint8_t>(sig.data(), 32));
  auth.S.FillBytes(std::span<uint8_t>(sig.data() + 32, 32));
  sig[64] = auth.V;
  const common::Hash h = AuthorizationSigHash(auth);
  auto pub = crypto::Ecrecover(h, sig);
  if (!pub || (*pub)[0] != 0x04) return support::Fail(ErrInvalidAuthSig);
  common::Address addr;
  addr.SetBytes(crypto::Keccak256(std::span<const uint8_t>(*pub).subspan(1)));
  return addr;
}

support::Result<SetCodeAuthorization> SignAuthorization(SetCodeAuthorization auth, const crypto::PrivateKey& key) {
  auto sig = crypto::Sign(AuthorizationSigHash(auth), key);
  if (!sig) return support::Fail(sig.error());
  const std::span<const uint8_t> s(*sig);
  auth.R = support::BigInt::FromBytes(s.subspan(0, 32));
  auth.S = support::BigInt::FromBytes(s.subspan(32, 32));
  auth.V = s[64];
  return auth;
}

std::vector<uint8_t> AddressToDelegation(const common::Address& addr) {
  // kDelegationCodeSize must cover the prefix plus the address, because the copies below do not
  // grow the vector.
  std::vector<uint8_t> code(kDelegationCodeSize);
  std::copy(kDelegationPrefix.begin(), kDelegationPrefix.end(), code.begin());
  std::copy(addr.begin(), addr.end(), code.begin() + kDelegationPrefix.size());
  return code;
}

support::Error FromJson(const support::JsonValue& v, AuthorizationList& out) { return json_fields::Decode(v, out); }

void ToJson(support::JsonWriter& w, const AuthorizationList& list) { json_fields::Write(w, list); }

void ToJson(support::JsonWriter& w, const SetCodeAuthorization& auth) { json_fields::Write(w, auth); }

}  // namespace tarncore::core::types
