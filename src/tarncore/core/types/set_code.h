// Set-code authorizations (EIP-7702): an account's signed consent to run the
// code of another address as its own, carried in a set-code transaction
// (type 4). Applying one writes the delegation designator
// 0xef0100 ‖ address as the account's code; calls to the account then run
// the code at that address in the account's context.
//
// RLP of a tuple: [chainId, address, nonce, yParity, r, s]. The signature
// covers Keccak-256(0x05 ‖ rlp([chainId, address, nonce])).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/crypto/crypto.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

struct SetCodeAuthorization {
  support::BigInt ChainID;  // 0: valid on every chain
  common::Address Address;  // whose code to run; zero clears a delegation
  uint64_t Nonce = 0;       // the authority's nonce it is valid at
  uint8_t V = 0;            // y parity of the signature
  support::BigInt R, S;

  static constexpr std::string_view kTypeName = "types.SetCodeAuthorization";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("ChainID", self.ChainID);
    f("Address", self.Address);
    f("Nonce", self.Nonce);
    f("V", self.V);
    f("R", self.R);
    f("S", self.S);
  }
  friend bool operator==(const SetCodeAuthorization&, const SetCodeAuthorization&) = default;
};

using AuthorizationList = std::vector<SetCodeAuthorization>;

// The signature over a tuple does not recover: its y parity, r or s is out of
// range (s above half the curve order included), or recovery fails.
inline constexpr support::ErrorDef ErrInvalidAuthSig{"invalid authorization signature"};

// Keccak-256(0x05 ‖ rlp([chainId, address, nonce])).
common::Hash AuthorizationSigHash(const SetCodeAuthorization& auth);
// The account that signed the tuple, under the low-s rule of EIP-2.
support::Result<common::Address> Authority(const SetCodeAuthorization& auth);
// auth (its chain id, address and nonce) signed with key.
support::Result<SetCodeAuthorization> SignAuthorization(SetCodeAuthorization auth, const crypto::PrivateKey& key);

// The delegation designator: 0xef0100 followed by the address.
inline constexpr std::array<uint8_t, 3> kDelegationPrefix = {0xef, 0x01, 0x00};
inline constexpr size_t kDelegationCodeSize = kDelegationPrefix.size() + common::AddressLength;
// The address code designates, when it is a delegation designator.
inline std::optional<common::Address> ParseDelegation(std::span<const uint8_t> code) {
  if (code.size() != kDelegationCodeSize || code[0] != kDelegationPrefix[0] || code[1] != kDelegationPrefix[1] ||
      code[2] != kDelegationPrefix[2])
    return std::nullopt;
  common::Address a;
  a.SetBytes(code.subspan(kDelegationPrefix.size()));
  return a;
}
std::vector<uint8_t> AddressToDelegation(const common::Address& addr);

// JSON: [{"chainId", "address", "nonce", "yParity", "r", "s"}, ...], every
// member required; out is unchanged on error.
support::Error FromJson(const support::JsonValue& v, AuthorizationList& out);
void ToJson(support::JsonWriter& w, const AuthorizationList& list);
void ToJson(support::JsonWriter& w, const SetCodeAuthorization& auth);

}  // namespace tarncore::core::types
