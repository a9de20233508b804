// JSON conversions of hashes and addresses ("0x" and their hex digits),
// found by argument-dependent lookup (see support/json_codec.h).
#pragma once

#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/common/types.h"

namespace tarncore::common {

// A JSON string with "0x" and exactly the type's digits; null leaves the
// value unchanged; another JSON value is "json: cannot unmarshal ... into
// value of type common.Hash" (or common.Address).
support::Error FromJson(const support::JsonValue& v, Hash& out);
support::Error FromJson(const support::JsonValue& v, Address& out);

void ToJson(support::JsonWriter& w, const Hash& h);
void ToJson(support::JsonWriter& w, const Address& a);

}  // namespace tarncore::common
