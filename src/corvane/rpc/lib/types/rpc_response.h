// RPCResponse: the JSON object every reply of Corvane's RPC endpoint carries.
//
//   {"jsonrpc": "2.0", "id": "", "result": {...}, "error": ""}
//
// "error" is a plain string, empty when the call succeeded; it is not a
// JSON-RPC error object.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "support/json.h"
#include "support/result.h"

namespace corvane::rpc::lib::types {

struct RPCResponse {
  std::string JSONRPC;                       // "jsonrpc"
  std::string ID;                            // "id"
  std::optional<support::JsonValue> Result;  // "result"; empty when absent or null
  std::string Error;                         // "error"
};

// Reads a reply body. Member names match ignoring case; a null member leaves
// its field empty. Errors: the JSON syntax error, or a member of the wrong
// kind ("json: cannot unmarshal number into value of type string").
support::Result<RPCResponse> ParseRPCResponse(std::string_view body);

}  // namespace corvane::rpc::lib::types
