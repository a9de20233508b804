// The JSON messages of the protocol: reading requests and writing
// responses and notifications.
//
// Wire format (keys in this order; do not change):
//   request       {"method", "jsonrpc" (ignored), "id" (number, string or null), "params"}
//   response      {"jsonrpc":"2.0","id":<id copied byte for byte>,"result":<value>}
//   error         {"jsonrpc":"2.0","id":...,"error":{"code":<int>,"message":<text>}}
//   notification  {"jsonrpc":"2.0","method":"<ns>_subscription",
//                  "params":{"subscription":"<ID>","result":<value>}}
// "id" is left out when the request had none. Every message the server
// sends is one JSON text followed by a line feed; a batch is answered by one
// array of responses in request order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace tarncore::rpc {

// One request as read, before it is resolved against the registry.
struct RequestHeader {
  std::string id;       // the raw JSON id; empty when absent
  std::string service;  // namespace
  std::string method;   // method, subscription name, or whole unsubscribe name
  // The "params" member, or null when absent. Points into the parsed
  // document, which must outlive this header.
  const support::JsonValue* params = nullptr;
  bool is_pubsub = false;
  support::Error err;  // an RpcError this request alone is answered with
};

struct ParsedMessage {
  std::vector<RequestHeader> requests;
  bool batch = false;
  // An RpcError that answers the whole message (without an id).
  support::Error err;
};

// Reads the requests of one JSON value (a request or a batch).
ParsedMessage ParseRequests(const support::JsonValue& doc);

// Appends a success response; result_json is the result's JSON text.
void AppendResponse(std::string& out, std::string_view id, std::string_view result_json);
// Appends a success response up to its result, which the caller writes
// next and follows with '}'.
void AppendResponseHead(std::string& out, std::string_view id);
// Appends an error response.
void AppendErrorResponse(std::string& out, std::string_view id, int code, std::string_view message,
                         std::string_view data = {});
// Appends the error response for err (its RpcError code, or -32000).
void AppendErrorResponse(std::string& out, std::string_view id, const support::Error& err);
// A complete notification message, line feed included.
std::string NotificationMessage(std::string_view ns, std::string_view sub_id, std::string_view value_json);

}  // namespace tarncore::rpc
