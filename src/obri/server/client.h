// Client: the consensus engine's side of one OBRI connection, over the
// socket or the gRPC transport.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "obri/types/schema.h"
#include "support/result.h"

namespace obri::server {

class Client {
 public:
  virtual ~Client() = default;

  // Sends the requests in order and returns one response per request, in
  // the same order. On the socket transport the batch is written at once and
  // followed by a flush request, so it costs one round trip; on gRPC each
  // request is one call. Fails on a transport error, or when a response is
  // not the answer to its request (an exception response included: its error
  // text becomes the error). After a failure the client is unusable: dial
  // again. Thread-safe: concurrent batches are sent one after the other.
  virtual support::Result<std::vector<::types::Response>> Call(std::span<const ::types::Request> batch) = 0;

  // One request, one response.
  support::Result<::types::Response> Call(const ::types::Request& req) {
    auto res = Call(std::span(&req, 1));
    if (!res) return support::Fail(res.error());
    return std::move(res->front());
  }
};

// Connects to an OBRI server at proto_addr ("tcp://host:port",
// "unix:///path") with transport "socket" or "grpc".
support::Result<std::unique_ptr<Client>> DialClient(std::string_view proto_addr, std::string_view transport);

}  // namespace obri::server
