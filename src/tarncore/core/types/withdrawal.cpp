/*
 * Writes and reads a withdrawal as JSON through one field table, so both directions use the same
 * keys.
 */
#include "tarncore/core/types/withdrawal.h"

#include "tarncore/core/types/json_fields.h"

namespace tarncore::core::types {
namespace {

// The key validatorIndex maps to the member Validator; an entry changed here changes both
// directions.
constexpr auto kWithdrawalFields = [](auto& wd, auto& f) {
  f.Required("index", wd.Index);
  f.Required("validatorIndex", wd.Validator);
  f.Required("address", wd.Address);
  f.Required("amount", wd.Amount);
};

}  // namespace

void ToJson(support::JsonWriter& w, const Withdrawal& wd) { json_fields::WriteObject(w, wd, kWithdrawalFields); }

support::Error FromJson(const support::JsonValue& v, Withdrawal& out) {
  return json_fields::ReadObject(v, "Withdrawal", "types.Withdrawal", out, kWithdrawalFields);
}

}  // namespace tarncore::core::types
