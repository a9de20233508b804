// EIP-712 typed structured data: the hash that eth_signTypedData_v4 signs.
#pragma once

#include "support/json.h"
#include "support/result.h"
#include "tarncore/common/types.h"

namespace tarncore::internal::ethapi {

// keccak256(0x19 0x01 || hashStruct(EIP712Domain, domain) ||
// hashStruct(primaryType, message)) of a {"types", "primaryType", "domain",
// "message"} object, as EIP-712 (v4: arrays and nested structs) defines it.
// Integers may be JSON numbers or decimal or "0x" texts. Errors name the
// field that does not fit its type.
support::Result<common::Hash> TypedDataHash(const support::JsonValue& typed_data);

}  // namespace tarncore::internal::ethapi
