// JSON conversions of the hex forms, found by argument-dependent lookup (see
// support/json_codec.h): JSON-RPC parameters and results use them.
#pragma once

#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/common/hexutil/hexutil.h"

namespace tarncore::common::hexutil {

// A JSON string holding the text form; null leaves the value unchanged; any
// other JSON value is ErrNonString.
support::Error FromJson(const support::JsonValue& v, Bytes& out);
support::Error FromJson(const support::JsonValue& v, Big& out);
support::Error FromJson(const support::JsonValue& v, Uint64& out);
support::Error FromJson(const support::JsonValue& v, Uint& out);

void ToJson(support::JsonWriter& w, const Bytes& v);
void ToJson(support::JsonWriter& w, const Big& v);
void ToJson(support::JsonWriter& w, const Uint64& v);
void ToJson(support::JsonWriter& w, const Uint& v);

}  // namespace tarncore::common::hexutil
