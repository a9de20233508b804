// The argument objects of the sending, signing and calling methods.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/json.h"
#include "tarncore/common/types.h"

namespace tarncore::internal::ethapi {

// {"from", "to", "gas", "gasPrice", "value", "data", "nonce"}: absent "to"
// creates a contract; the others are filled in by the send methods.
struct SendTxArgs {
  common::Address From;
  std::optional<common::Address> To;
  std::optional<support::BigInt> Gas;
  std::optional<support::BigInt> GasPrice;
  std::optional<support::BigInt> Value;
  std::vector<uint8_t> Data;
  std::optional<uint64_t> Nonce;
};

// {"from", "to", "gas", "gasPrice", "value", "data"}; absent quantities are
// zero.
struct CallArgs {
  common::Address From;
  std::optional<common::Address> To;
  support::BigInt Gas;
  support::BigInt GasPrice;
  support::BigInt Value;
  std::vector<uint8_t> Data;
};

// Keys match without regard to case; unknown keys are ignored. Quantities
// are hex texts of at most 256 bits ("nonce": 64), data hex texts.
support::Error FromJson(const support::JsonValue& v, SendTxArgs& out);
support::Error FromJson(const support::JsonValue& v, CallArgs& out);

}  // namespace tarncore::internal::ethapi
