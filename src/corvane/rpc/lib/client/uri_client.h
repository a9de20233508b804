// URIClient: the HTTPClient of Corvane's URI-style endpoints.
//
// A call is an HTTP POST of a URL-encoded form to "/" + the method name,
// over TCP or a Unix-domain socket. The remote address names both:
// "tcp://127.0.0.1:46657" or "unix:///run/corvane.sock". Connections are
// kept alive and reused by later calls (each call has one to itself, so
// calls from several threads run side by side); at most kMaxIdle idle ones
// are kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/rpc/lib/client/http_client.h"
#include "support/result.h"

namespace corvane::rpc::lib::client {

class FormConnection;

struct URIClientOptions {
  // Limit on dialling the endpoint. Default 2 s.
  std::chrono::milliseconds connect_timeout{2000};
  // Limit on sending the request and reading the whole reply. Default 10 s.
  std::chrono::milliseconds reply_timeout{10000};
  // Largest reply accepted. Default 8 MiB.
  size_t max_reply_size = 8u << 20;
};

class URIClient final : public HTTPClient {
 public:
  // Use NewURIClient.
  URIClient(std::string network, std::string dial_address, std::string address, URIClientOptions options);

  support::Result<support::JsonValue> Call(std::string_view method, const Params& params) override;
  // Sends every call on one connection before reading the first reply.
  std::vector<support::Result<support::JsonValue>> CallEach(std::string_view method,
                                                            std::span<const Params> each) override;

  // The base URL: "http://" and the host, which is the dial address with
  // every "/" turned into "." ("http://127.0.0.1:46657",
  // "http://.run.corvane.sock"). Requests name it; connections go to the
  // dial address whatever it says.
  const std::string& address() const { return address_; }

 private:
  static constexpr size_t kMaxIdle = 4;

  // Connections between calls; shared by the copies of a client.
  struct IdleConnections;

  std::unique_ptr<FormConnection> TakeConnection();
  void ReturnConnection(std::unique_ptr<FormConnection> conn);

  // Constant after construction.
  const std::string network_;       // "tcp", "unix", ...
  const std::string dial_address_;  // "host:port" or a socket path
  const std::string address_;
  const URIClientOptions options_;
  std::shared_ptr<IdleConnections> idle_;
};

// A client of remote, which must read protocol "://" address. Errors:
// "Expected fully formed listening address, including the tcp:// or unix://
// prefix, given %s" when there is no "://". A protocol other than tcp and
// unix fails at each call.
support::Result<URIClient> NewURIClient(std::string_view remote, URIClientOptions options = {});

}  // namespace corvane::rpc::lib::client
