/*
 * Turns a method name and its parameters into form posts, and the reply bodies into JSON results.
 * CallEach does the work, with Call as a batch of one: it encodes the forms, takes a
 * FormConnection from the idle list or makes one, posts the batch on it, gives it back and decodes
 * each reply separately. What changes after construction is the idle list, which a mutex guards
 * and copies of a client share.
 */
#include "corvane/rpc/lib/client/uri_client.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "corvane/rpc/lib/client/http_post.h"
#include "corvane/rpc/lib/types/rpc_response.h"
#include "support/go_format.h"
#include "support/hex.h"

namespace corvane::rpc::lib::client {
namespace {

// Form encoding: letters, digits and "-_.~" stay, a space becomes "+", every
// other byte "%XX".
void AppendQueryEscaped(std::string& out, std::string_view s) {
  // The unsigned type matters for bytes from 0x80 up: as negative values they would be invalid for
  // isalnum and would index outside the digit table.
  for (const unsigned char c : s) {
    if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // The high four bits come first: a double quote, 0x22, becomes "%22". A literal "+" becomes
      // "%2B", so it cannot be read as a space.
      out += '%';
      out += support::kUpperHexDigits[c >> 4];
      out += support::kUpperHexDigits[c & 0xF];
    }
  }
}

// The bytes {0xAB} named "tx" and the JSON text "a", quotes included, named "path" give
// "path=%22a%22&tx=0xAB".
std::string EncodeForm(const Params& params) {
  std::string form;
  for (const auto& [name, value] : params) {
    // Even an empty name leaves its "=" behind, so the form is empty only before the first pair.
    if (!form.empty()) form += '&';
    AppendQueryEscaped(form, name);
    form += '=';
    AppendQueryEscaped(form, FormValue(value));
  }
  return form;
}

// A call's outcome from its reply body.
support::Result<support::JsonValue> ReadReply(const support::Result<std::string>& body) {
  // Passed on unchanged, so that support::Is still finds ErrNoReply in it.
  if (!body) return support::Fail(body.error());
  auto reply = types::ParseRPCResponse(*body);
  if (!reply) return support::Fail(support::Error::New("Error unmarshalling rpc response: " + reply.error().Text()));
  if (!reply->Error.empty()) return support::Fail(support::Error::New("Response error: " + reply->Error));
  // A reply without a result is a success with nothing in it.
  return reply->Result ? std::move(*reply->Result) : support::JsonValue();
}

}  // namespace

std::string FormValue(const Param& param) {
  if (const auto* json = std::get_if<support::RawJson>(&param)) return json->text;
  const auto& bytes = std::get<std::vector<uint8_t>>(param);
  return "0x" + support::HexEncode(bytes, support::HexCase::kUpper);
}

support::Result<URIClient> NewURIClient(std::string_view remote, URIClientOptions options) {
  const size_t sep = remote.find("://");
  if (sep == std::string_view::npos) {
    return support::Fail(support::Errorf(
        "Expected fully formed listening address, including the tcp:// or unix:// prefix, given %s", remote));
  }
  std::string dial_address(remote.substr(sep + 3));
  // A socket path makes no host name; with its slashes as dots it still
  // forms a valid one for the request line.
  std::string host = dial_address;
  std::replace(host.begin(), host.end(), '/', '.');
  return URIClient(std::string(remote.substr(0, sep)), std::move(dial_address), "http://" + host, options);
}

// Holds only connections that no call is using; one in use belongs to the call that took it.
struct URIClient::IdleConnections {
  std::mutex mu;
  std::vector<std::unique_ptr<FormConnection>> conns;  // guarded by mu
};

URIClient::URIClient(std::string network, std::string dial_address, std::string address, URIClientOptions options)
    : network_(std::move(network)),
      dial_address_(std::move(dial_address)),
      address_(std::move(address)),
      options_(options),
      idle_(std::make_shared<IdleConnections>()) {}

std::unique_ptr<FormConnection> URIClient::TakeConnection() {
  std::lock_guard lock(idle_->mu);
  // A new FormConnection does not dial until its first post, so the lock is not held during
  // network work.
  if (idle_->conns.empty()) return std::make_unique<FormConnection>();
  auto conn = std::move(idle_->conns.back());
  idle_->conns.pop_back();
  return conn;
}

void URIClient::ReturnConnection(std::unique_ptr<FormConnection> conn) {
  std::lock_guard lock(idle_->mu);
  // When the list is full, conn is destroyed on return and its connection closes with it.
  if (idle_->conns.size() < kMaxIdle) idle_->conns.push_back(std::move(conn));
}

support::Result<support::JsonValue> URIClient::Call(std::string_view method, const Params& params) {
  return std::move(CallEach(method, std::span(&params, 1)).front());
}

std::vector<support::Result<support::JsonValue>> URIClient::CallEach(std::string_view method,
                                                                     std::span<const Params> each) {
  // PostAll needs at least one post, since it reads the network and address from the first.
  if (each.empty()) return {};
  const std::string target = "/" + std::string(method);
  const std::string url = address_ + target;
  // The posts hold views of target, url and these strings, so all must live until PostAll returns.
  // The list is filled before the first view is taken, because a later change to it could move the
  // text.
  std::vector<std::string> forms;
  forms.reserve(each.size());
  for (const Params& params : each) forms.push_back(EncodeForm(params));
  std::vector<FormPost> posts;
  posts.reserve(each.size());
  for (const std::string& form : forms) {
    posts.push_back(FormPost{
        .network = network_,
        .dial_address = dial_address_,
        .url = url,
        .host = std::string_view(address_).substr(std::string_view("http://").size()),
        .target = target,
        .form = form,
        .connect_timeout = options_.connect_timeout,
        .reply_timeout = options_.reply_timeout,
        .max_reply_size = options_.max_reply_size,
    });
  }
  std::unique_ptr<FormConnection> conn = TakeConnection();
  auto bodies = conn->PostAll(posts);
  // Given back even after a failed exchange: the FormConnection has then dropped its stream and
  // dials again on the next post. Doing this before decoding frees it sooner for other threads.
  ReturnConnection(std::move(conn));

  std::vector<support::Result<support::JsonValue>> results;
  results.reserve(bodies.size());
  // Each reply is judged alone, so an error in one leaves the other results intact and in order.
  for (auto& body : bodies) results.push_back(ReadReply(body));
  return results;
}

}  // namespace corvane::rpc::lib::client
