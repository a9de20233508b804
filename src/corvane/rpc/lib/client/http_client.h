// HTTPClient: calls a method of Corvane's RPC endpoint.
//
// A call sends the method's parameters as a form and reads back an
// RPCResponse (corvane/rpc/lib/types). Byte parameters travel as "0x" and
// their upper-case hex digits; every other parameter as its JSON text.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/error.h"
#include "support/json.h"
#include "support/json_codec.h"
#include "support/result.h"

namespace corvane::rpc::lib::client {

// A parameter's value: bytes, or a complete JSON text.
using Param = std::variant<std::vector<uint8_t>, support::RawJson>;
// Parameters by name; a form carries them sorted by name.
using Params = std::map<std::string, Param>;

// A parameter of any JSON-encodable value.
template <class T>
Param JsonParam(const T& value) {
  using support::ToJson;
  support::RawJson raw;
  support::JsonWriter w(raw.text);
  ToJson(w, value);
  return raw;
}

// The text a parameter has in the form: "0x" + upper-case hex for bytes, the
// JSON text otherwise.
std::string FormValue(const Param& param);

// The call reached no reply: the endpoint could not be dialled, or the
// exchange failed or timed out before a whole reply arrived. Errors of this
// kind wrap ErrNoReply (support::Is sees it); their text tells what failed.
inline constexpr support::ErrorDef ErrNoReply{"no reply from the endpoint"};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;

  // Calls method with params and returns the reply's "result" (null when the
  // reply has none). One HTTP request per call; the HTTP status is not
  // examined. Errors:
  //   - transport failures (wrapping ErrNoReply);
  //   - "Error unmarshalling rpc response: %v" for a body that is not an
  //     RPCResponse;
  //   - "Response error: %v" with the reply's non-empty "error" string, even
  //     when a result came with it.
  // Thread-safe.
  virtual support::Result<support::JsonValue> Call(std::string_view method, const Params& params) = 0;

  // Calls method once with each element of each and returns the results in
  // order, each as Call returns it. A client may send them all before the
  // first reply arrives; the calls are made in order either way. This one
  // calls Call for each in turn.
  virtual std::vector<support::Result<support::JsonValue>> CallEach(std::string_view method,
                                                                    std::span<const Params> each) {
    std::vector<support::Result<support::JsonValue>> results;
    results.reserve(each.size());
    for (const Params& params : each) results.push_back(Call(method, params));
    return results;
  }
};

// Decodes a call's result into out. Errors: "Error unmarshalling rpc response
// result: %v".
template <class T>
support::Error DecodeResult(const support::JsonValue& result, T& out) {
  using support::FromJson;
  if (support::Error err = FromJson(result, out)) {
    return support::Error::New("Error unmarshalling rpc response result: " + err.Text());
  }
  return {};
}

}  // namespace corvane::rpc::lib::client
