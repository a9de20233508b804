// The argument objects of the sending, signing and calling methods.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/json.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/access_list.h"
#include "tarncore/core/types/set_code.h"
#include "tarncore/rpc/types.h"

namespace tarncore::core::state {
class StateDB;
}

namespace tarncore::internal::ethapi {

// {"from", "to", "gas", "gasPrice", "maxFeePerGas", "maxPriorityFeePerGas",
// "value", "data", "nonce", "accessList", "authorizationList", "chainId",
// "type"}: absent "to" creates a contract; the others are filled in by the
// send methods.
struct SendTxArgs {
  common::Address From;
  std::optional<common::Address> To;
  std::optional<support::BigInt> Gas;
  std::optional<support::BigInt> GasPrice;
  std::optional<support::BigInt> MaxFeePerGas;
  std::optional<support::BigInt> MaxPriorityFeePerGas;
  std::optional<support::BigInt> Value;
  std::vector<uint8_t> Data;
  std::optional<uint64_t> Nonce;
  std::optional<core::types::AccessList> AccessList;
  // Signed authorizations (EIP-7702), as wallets sign them.
  std::optional<core::types::AuthorizationList> AuthorizationList;
  std::optional<support::BigInt> ChainId;
  std::optional<uint8_t> Type;
  // Whether any field of a blob transaction was given ("blobVersionedHashes",
  // "maxFeePerBlobGas", "blobs", "commitments", "proofs"): this chain takes
  // none, and SetDefaults refuses the request.
  bool BlobFields = false;

  // The type to build: the one given; else a set-code transaction when an
  // authorization list is given, a dynamic fee one when a fee cap or tip
  // cap is, an access list one when an access list is, else a legacy one.
  uint8_t TxType() const;
};

// {"from", "to", "gas", "gasPrice", "maxFeePerGas", "maxPriorityFeePerGas",
// "value", "data" (or "input"), "accessList", "authorizationList"}; absent
// quantities are zero. A call with an authorization list runs as a set-code
// transaction would.
struct CallArgs {
  common::Address From;
  std::optional<common::Address> To;
  support::BigInt Gas;
  support::BigInt GasPrice;
  support::BigInt Value;
  std::vector<uint8_t> Data;
  std::optional<support::BigInt> MaxFeePerGas;
  std::optional<support::BigInt> MaxPriorityFeePerGas;
  core::types::AccessList AccessList;
  std::optional<core::types::AuthorizationList> AuthorizationList;
};

// Keys match without regard to case; unknown keys are ignored. Quantities
// are hex texts of at most 256 bits ("nonce": 64, "type": 8), data hex
// texts; "input" is taken for "data" (the newer name), and both given must
// agree. "gasPrice" and a fee cap or tip cap exclude each other.
support::Error FromJson(const support::JsonValue& v, SendTxArgs& out);
support::Error FromJson(const support::JsonValue& v, CallArgs& out);

// personal_signAuthorization's {"address", "chainId", "nonce"}: "address"
// is required, the others default to the node's chain and the account's
// pending nonce.
struct AuthorizationArgs {
  common::Address Address;
  std::optional<support::BigInt> ChainId;
  std::optional<uint64_t> Nonce;
};
support::Error FromJson(const support::JsonValue& v, AuthorizationArgs& out);

// The block a call runs on: a number or tag, a block hash (as text, or
// {"blockHash", "requireCanonical"}), or {"blockNumber"}.
struct BlockNumberOrHash {
  rpc::BlockNumber number = rpc::LatestBlockNumber;
  std::optional<common::Hash> hash;
  bool require_canonical = false;
};
support::Error FromJson(const support::JsonValue& v, BlockNumberOrHash& out);

// What eth_call changes in its copy of the state before the run, per
// account: {"balance", "nonce", "code", "state" (the whole storage),
// "stateDiff" (single slots)}.
struct OverrideAccount {
  std::optional<support::BigInt> balance;
  std::optional<uint64_t> nonce;
  std::optional<std::vector<uint8_t>> code;
  std::optional<std::map<common::Hash, common::Hash>> state;
  std::optional<std::map<common::Hash, common::Hash>> state_diff;
};
using StateOverride = std::map<common::Address, OverrideAccount>;
support::Error FromJson(const support::JsonValue& v, StateOverride& out);

// Applies the overrides to state; an account with both "state" and
// "stateDiff" is refused.
support::Error ApplyOverrides(const StateOverride& overrides, core::state::StateDB& state);

}  // namespace tarncore::internal::ethapi
