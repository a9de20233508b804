/*
 * Turns a parsed JSON document into request headers and writes the text of responses and
 * notifications. Reading goes through ParseRequests, which handles an object or a batch in the
 * same steps: collect the members, check the id, then split the method name or pick out the
 * subscription. Failures come at two levels: an error on the message rejects all of it, while one
 * on a header concerns that request alone. The writing functions append straight to the caller's
 * string and insert ids and results unchanged, so those must already be JSON text.
 */
#include "tarncore/rpc/message.h"

#include "support/go_format.h"
#include "support/json_codec.h"
#include "support/json_writer.h"
#include "support/log_value.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/errors.h"

namespace tarncore::rpc {

namespace {

constexpr std::string_view kSubscribeSuffix = "_subscribe";
constexpr std::string_view kUnsubscribeSuffix = "_unsubscribe";

support::Error InvalidMessage(std::string text) { return NewRpcError(kInvalidMessageCode, std::move(text)); }
support::Error InvalidRequest(std::string text) { return NewRpcError(kInvalidRequestCode, std::move(text)); }

support::Error MethodNotFound(std::string_view full) {
  return NewRpcError(kMethodNotFoundCode, support::GoFormat("The method %s does not exist/is not available", full));
}

// The members of one request object before they are checked. A null pointer means the member is
// absent; a JSON null is a non-null pointer to a value of kind kNull. Both pointers refer into the
// document.
struct RawRequest {
  std::string method;
  const support::JsonValue* id = nullptr;
  const support::JsonValue* params = nullptr;
};

// Reads a request object; its member names match without regard to case.
support::Error ReadRequestObject(const support::JsonValue& v, RawRequest& out) {
  if (!v.is_object()) return support::JsonTypeError(v, "rpc.jsonRequest");
  for (size_t i = 0; i < v.size(); ++i) {
    std::string key = v.keys()[i];
    // Folds ASCII letters only, so "ID" and "Id" both match "id". When id or params occurs twice,
    // the later one wins.
    for (char& c : key) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    const support::JsonValue& item = v[i];
    if (key == "method") {
      if (support::Error err = support::FromJson(item, out.method)) return err;
    } else if (key == "jsonrpc") {
      // The version is decoded only to reject a value that cannot be read as a string; its text is
      // not compared with anything.
      std::string ignored;
      if (support::Error err = support::FromJson(item, ignored)) return err;
    } else if (key == "id") {
      out.id = &item;
    } else if (key == "params") {
      out.params = &item;
    }
  }
  return {};
}

// Whether s is well-formed UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF).
bool ValidUtf8(std::string_view s) {
  // Decodes each sequence to its code point: the lead byte gives the number of continuation bytes
  // n and the top bits, and each continuation byte adds six more. E2 82 AC gives 0x2, then 0x82,
  // then 0x20AC.
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, which must be a valid index.
    if (i + n >= s.size()) return false;  // cut short
    for (size_t k = 1; k <= n; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    // The smallest code point that needs n continuation bytes; anything lower is an overlong form.
    // C0 80 decodes to 0 with n = 1, below 0x80, and is refused. ED A0 80 decodes to 0xD800, a
    // surrogate.
    static constexpr uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

support::Error CheckId(const support::JsonValue* id) {
  // Only an absent id is an error here; an explicit null passes below.
  if (id == nullptr) return InvalidMessage("missing request id");
  switch (id->kind()) {
    case support::JsonKind::kString:
      // The id is echoed as it came: text that is not UTF-8 would make the
      // answer invalid JSON.
      if (!ValidUtf8(id->raw())) return InvalidMessage("invalid request id");
      return {};
    case support::JsonKind::kNumber:
    case support::JsonKind::kNull:
      return {};
    default:
      return InvalidMessage("invalid request id");
  }
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The subscription name: the first element of params, which must be a string.
support::Error SubscriptionName(const support::JsonValue& params, std::string& name) {
  if (params.is_array() && params.size() > 0 && params[0].is_string()) {
    name = params[0].text();
    return {};
  }
  // All of these cases fail with the same answer. An empty array or a leading null does so
  // silently, while a wrong type is also logged. An array that gets past this test has a first
  // element, so params[0] below exists.
  const bool readable = params.is_array() && (params.size() == 0 || params[0].is_null());
  if (!readable) {
    support::Error why = params.is_array() ? support::JsonTypeError(params[0], "string")
                                           : support::JsonTypeError(params, "[1]string");
    tarncore::log::Debug(support::GoFormat("Unable to parse subscription method: %v\n", why));
  }
  return InvalidRequest("Unable to parse subscription request");
}

// The namespace ends at the first underscore; the method's own name may
// hold more ("eth_signTypedData_v4").
void SplitMethod(const std::string& full, RequestHeader& req) {
  // A name with no underscore, or with nothing before or after the first one, as in "foo", "_foo"
  // or "foo_", gets its error on the header, so the other requests of a batch still go ahead. A
  // missing method member arrives here as an empty string and ends the same way.
  const size_t sep = full.find('_');
  if (sep == std::string::npos || sep == 0 || sep + 1 == full.size()) {
    req.err = MethodNotFound(full);
    return;
  }
  req.service = full.substr(0, sep);
  req.method = full.substr(sep + 1);
}

ParsedMessage ParseSingle(const support::JsonValue& doc) {
  ParsedMessage msg;
  RawRequest in;
  if (support::Error err = ReadRequestObject(doc, in)) {
    msg.err = InvalidMessage(err.Text());
    return msg;
  }
  if (support::Error err = CheckId(in.id)) {
    msg.err = err;
    return msg;
  }
  RequestHeader req;
  // The source text is preferred so that the client gets its id back exactly as written;
  // serializing is the fallback when there is none.
  req.id = std::string(in.id->raw().empty() ? in.id->Serialize() : in.id->raw());
  req.params = in.params;
  // No name can end in both suffixes, since "_unsubscribe" has an "n" where "_subscribe" needs the
  // underscore.
  if (EndsWith(in.method, kSubscribeSuffix)) {
    req.is_pubsub = true;
    if (in.params == nullptr) {
      msg.err = InvalidRequest("Unable to parse subscription request");
      return msg;
    }
    if (support::Error err = SubscriptionName(*in.params, req.method)) {
      msg.err = err;
      return msg;
    }
    // "eth_subscribe" with params ["newHeads"] gives service "eth" (13 - 10 = 3 characters) and
    // method "newHeads".
    req.service = in.method.substr(0, in.method.size() - kSubscribeSuffix.size());
  } else if (EndsWith(in.method, kUnsubscribeSuffix)) {
    req.is_pubsub = true;
    // The whole name is kept and service stays empty.
    req.method = in.method;
  } else {
    SplitMethod(in.method, req);
  }
  msg.requests.push_back(std::move(req));
  return msg;
}

ParsedMessage ParseBatch(const support::JsonValue& doc) {
  ParsedMessage msg;
  msg.batch = true;
  // All elements are read before any id is checked, so a malformed last element decides the error
  // even if the first one lacks its id. An empty array yields no requests and no error, which the
  // caller has to tell apart by the batch flag.
  std::vector<RawRequest> in(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    if (support::Error err = ReadRequestObject(doc[i], in[i])) {
      msg.err = InvalidMessage(err.Text());
      return msg;
    }
  }
  msg.requests.reserve(in.size());
  for (auto& r : in) {
    if (support::Error err = CheckId(r.id)) {
      // Requests accepted so far are dropped, so a message with an error carries no requests.
      msg.requests.clear();
      msg.err = err;
      return msg;
    }
    RequestHeader req;
    req.id = std::string(r.id->raw().empty() ? r.id->Serialize() : r.id->raw());
    req.params = r.params;
    if (EndsWith(r.method, kSubscribeSuffix)) {
      req.is_pubsub = true;
      if (r.params == nullptr) {
        msg.requests.clear();
        msg.err = InvalidRequest("Unable to parse (un)subscribe request arguments");
        return msg;
      }
      if (support::Error err = SubscriptionName(*r.params, req.method)) {
        msg.requests.clear();
        msg.err = err;
        return msg;
      }
      req.service = r.method.substr(0, r.method.size() - kSubscribeSuffix.size());
    } else if (EndsWith(r.method, kUnsubscribeSuffix)) {
      req.is_pubsub = true;
      req.method = r.method;
    } else {
      SplitMethod(r.method, req);
    }
    msg.requests.push_back(std::move(req));
  }
  return msg;
}

}  // namespace

ParsedMessage ParseRequests(const support::JsonValue& doc) {
  // The parsed document tells a batch by its kind; its source text starts
  // with "[" exactly when it is an array.
  if (doc.is_array()) return ParseBatch(doc);
  return ParseSingle(doc);
}

// Leaves the object open right after "result":, so the output is not valid JSON until the caller
// has added a value and the brace.
void AppendResponseHead(std::string& out, std::string_view id) {
  out.append(R"({"jsonrpc":"2.0",)");
  if (!id.empty()) {
    out.append(R"("id":)");
    out.append(id);
    out.push_back(',');
  }
  out.append(R"("result":)");
}

void AppendResponse(std::string& out, std::string_view id, std::string_view result_json) {
  AppendResponseHead(out, id);
  // An empty result is written as null, since nothing after the colon would be invalid JSON.
  out.append(result_json.empty() ? std::string_view("null") : result_json);
  out.push_back('}');
}

void AppendErrorResponse(std::string& out, std::string_view id, int code, std::string_view message,
                         std::string_view data) {
  out.append(R"({"jsonrpc":"2.0",)");
  if (!id.empty()) {
    out.append(R"("id":)");
    out.append(id);
    out.push_back(',');
  }
  // The writer adds only the error member to text that already ends in a comma. The outer object
  // was opened by hand, so its closing brace is appended by hand too.
  support::JsonWriter w(out);
  w.Key("error").BeginObject().Key("code").Int(code).Key("message").String(message);
  // Inserted unescaped, so data must be JSON text itself.
  if (!data.empty()) w.Key("data").Raw(data);
  w.EndObject();
  out.push_back('}');
}

void AppendErrorResponse(std::string& out, std::string_view id, const support::Error& err) {
  // An error that is not an RpcError has no data, and the empty text leaves that member out.
  const auto* rpc = err.As<RpcError>();
  AppendErrorResponse(out, id, ErrorCode(err), err.Text(), rpc != nullptr ? std::string_view(rpc->data()) : "");
}

std::string NotificationMessage(std::string_view ns, std::string_view sub_id, std::string_view value_json) {
  std::string out;
  // The fixed text takes 82 bytes, so 96 leaves a little room to spare and usually avoids a second
  // allocation.
  out.reserve(96 + ns.size() + sub_id.size() + value_json.size());
  support::JsonWriter w(out);
  w.BeginObject().Key("jsonrpc").String("2.0");
  out.append(R"(,"method":)");
  std::string method(ns);
  method.append("_subscription");
  support::AppendJsonString(out, method);
  out.append(R"(,"params":{"subscription":)");
  support::AppendJsonString(out, sub_id);
  out.append(R"(,"result":)");
  out.append(value_json.empty() ? std::string_view("null") : value_json);
  // Closes params and then the outer object, which the writer opened but never closes.
  out.append("}}\n");
  return out;
}

}  // namespace tarncore::rpc
