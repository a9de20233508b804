// Withdrawal: a credit the consensus layer orders into a block (EIP-4895),
// carried in the block body from Shanghai on after the uncles and committed
// to by the header's withdrawals root. RLP: [index, validatorIndex, address,
// amount], the amount in gwei. This chain's own blocks carry an empty list;
// imported blocks may carry any.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "tarncore/common/types.h"

namespace support {
class JsonValue;
class JsonWriter;
}  // namespace support

namespace tarncore::core::types {

struct Withdrawal {
  uint64_t Index = 0;      // the consensus layer's running count
  uint64_t Validator = 0;  // the validator's index
  common::Address Address;
  uint64_t Amount = 0;  // gwei

  friend bool operator==(const Withdrawal&, const Withdrawal&) = default;

  static constexpr std::string_view kTypeName = "types.Withdrawal";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("Index", self.Index);
    f("Validator", self.Validator);
    f("Address", self.Address);
    f("Amount", self.Amount);
  }
};

using Withdrawals = std::vector<Withdrawal>;

// JSON: {"index", "validatorIndex", "address", "amount"}, the numbers as
// hex quantities; all four are required when read.
void ToJson(support::JsonWriter& w, const Withdrawal& wd);
support::Error FromJson(const support::JsonValue& v, Withdrawal& out);

}  // namespace tarncore::core::types
