/*
 * Turns a reply body into an RPCResponse, reading the known members one at a time and stopping at
 * the first of the wrong kind. A non-empty "error" is not a failure here: it is returned beside
 * any result, and the caller decides which one counts.
 */
#include "corvane/rpc/lib/types/rpc_response.h"

#include "support/json_codec.h"

namespace corvane::rpc::lib::types {

support::Result<RPCResponse> ParseRPCResponse(std::string_view body) {
  auto doc = support::ParseJson(body);
  if (!doc) return support::Fail(doc.error());
  // Valid JSON that is not an object, such as [], ends here with a type error.
  if (!doc->is_object()) return support::Fail(support::JsonTypeError(*doc, "types.RPCResponse"));
  RPCResponse r;
  constexpr bool kFoldCase = true;
  if (const auto* v = doc->Find("jsonrpc", kFoldCase)) {
    if (auto err = support::FromJson(*v, r.JSONRPC)) return support::Fail(err);
  }
  if (const auto* v = doc->Find("id", kFoldCase)) {
    if (auto err = support::FromJson(*v, r.ID)) return support::Fail(err);
  }
  if (const auto* v = doc->Find("error", kFoldCase)) {
    if (auto err = support::FromJson(*v, r.Error)) return support::Fail(err);
  }
  // doc ends with this function, so the result is kept as a detached value.
  if (const auto* v = doc->Find("result", kFoldCase); v != nullptr && !v->is_null()) r.Result = v->Detached();
  return r;
}

}  // namespace corvane::rpc::lib::types
