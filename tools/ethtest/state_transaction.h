// The typed part of a state test's "transaction": "maxFeePerGas" and
// "maxPriorityFeePerGas" make a dynamic fee transaction, "accessLists" (one
// list per data index) an access list one, "authorizationList" a set-code
// one (EIP-7702). Without them the transaction is a legacy one.
#pragma once

#include <rapidjson/document.h>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/core/types/transaction.h"

namespace ethtest {

// Sets d's type and typed fields for the case of data index `data`, signed
// for chain_id. An authorization is [chainId, address, nonce, v (or
// yParity), r, s]; a nonce beyond 64 bits cannot be carried and fails.
support::Error ReadTypedFields(const rapidjson::Value& tx, rapidjson::SizeType data, const support::BigInt& chain_id,
                               tarncore::core::types::TxData& d);

}  // namespace ethtest
