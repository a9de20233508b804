// The Query tunnel: one JSON-RPC call, {"method": ..., "params": [...]},
// carried in the query's data and answered with the result's JSON text.

#include "app/application.h"
#include "support/json.h"
#include "support/json_codec.h"
#include "tarncore/log/logger.h"

namespace app {

namespace obri = obri::types;

namespace {

// Value stays empty in a failed answer; the reason travels in Log alone.
obri::ResponseQuery QueryError(obri::CodeType code, std::string log) {
  obri::ResponseQuery res;
  res.Code = code;
  res.Log = std::move(log);
  return res;
}

}  // namespace

// A request of the wrong shape is answered with EncodingError before any call is made;
// InternalError means the call itself failed. Members other than method and params, such as an id,
// are not read.
obri::ResponseQuery QuillonApplication::Query(const obri::RequestQuery& request) {
  tarncore::log::Debug("Query");
  const std::string_view text(reinterpret_cast<const char*>(request.Data.data()), request.Data.size());
  auto doc = support::ParseJson(text);
  if (!doc) return QueryError(obri::CodeType::EncodingError, doc.error().Text());
  // A bare null passes as an empty object would: the call goes out with an empty method name and
  // the default params, and it is left to the call to refuse it.
  if (!doc->is_object() && !doc->is_null()) {
    return QueryError(obri::CodeType::EncodingError, support::JsonTypeError(*doc, "rpc.request").Text());
  }
  // Member names match regardless of case; null stands for an absent member.
  std::string method;
  std::string params = "[]";
  if (doc->is_object()) {
    if (const support::JsonValue* m = doc->Find("method", true); m != nullptr && !m->is_null()) {
      if (!m->is_string()) return QueryError(obri::CodeType::EncodingError, support::JsonTypeError(*m, "string").Text());
      method = m->text();
    }
    if (const support::JsonValue* p = doc->Find("params", true); p != nullptr && !p->is_null()) {
      if (!p->is_array()) {
        return QueryError(obri::CodeType::EncodingError, support::JsonTypeError(*p, "[]interface {}").Text());
      }
      // The list is handed on as JSON text, so its elements are not checked or converted here.
      params = std::string(p->raw());
    }
  }
  // A default stop_token can never request a stop, so this handler has no way to cancel the call.
  auto result = rpcClient.CallRaw(std::stop_token(), method, std::move(params), nullptr);
  if (!result) return QueryError(obri::CodeType::InternalError, result.error().Text());
  obri::ResponseQuery res;
  // The result stays JSON: test_echo with ["hi"] yields the four bytes "hi", quotes included.
  res.Value.assign(result->text.begin(), result->text.end());
  return res;
}

}  // namespace app
