// The HTTP and WebSocket endpoints of a JSON-RPC server.
//
// HTTP: each POST body is one request or batch, answered in the response
// body. Only POST (and OPTIONS, for CORS preflight) with a JSON content type
// is served: other methods get 405 and other content types 415, so a web
// page cannot reach the node through a plain form post. Bodies above 131072
// bytes get 413 ("content length too large (%d>%d)" when declared). The
// Host header must name an allowed virtual host (403 otherwise), which stops
// DNS-rebinding pages that pose as the node's own site.
//
// WebSocket: the handshake's Origin must be allowed (403 otherwise); then
// each text message is one request or batch, answered on the same socket,
// with subscriptions. A connection from which nothing arrives for the idle
// timeout is pinged at half of it and closed at its end; a message whose
// first bytes arrived must be complete within the message timeout.
//
// Each endpoint serves at most its configured number of connections at once;
// one accepted past that is closed at once (logged at most every 10 s).
//
// Each endpoint runs its own I/O threads, which also run the requests: one
// thread while that keeps up, more (up to the configured number) while
// requests hold the running ones for long or keep them busy (see
// io_runners.h). So a cheap request is read, executed and answered on one
// thread, and a slow method holds one thread, not the endpoint. Stop (or the
// destructor) closes the listener and every connection and joins the threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"
#include "tarncore/rpc/server.h"

namespace tarncore::rpc {

// Bodies above this are refused (128 KiB).
inline constexpr size_t kMaxHTTPRequestContentLength = 1024 * 128;

// Default cap on one WebSocket or IPC message: room for a raw transaction
// whose data fills a 60-million-gas block (4 gas per zero byte, hex doubles
// the size), with margin.
inline constexpr size_t kDefaultMaxMessageSize = 32 * 1024 * 1024;

// Default cap on one endpoint's open connections: the three endpoints
// together stay well inside the descriptors the node keeps for itself.
inline constexpr size_t kDefaultMaxConnections = 250;

struct HTTPConfig {
  std::string host = "localhost";
  uint16_t port = 8545;  // 0 picks a free port
  // Allowed CORS origins ("*" allows every origin). Empty: no CORS headers.
  std::vector<std::string> cors;
  // Allowed Host header names, compared without the port and ignoring case
  // ("*" allows every host). The listen host, when it is not a wildcard
  // address, is always allowed.
  std::vector<std::string> vhosts = {"localhost", "127.0.0.1", "::1"};
  // Most I/O threads at once; requests run on them. 0: twice the hardware
  // threads, at least 4.
  size_t threads = 0;
  // Most connections open at once; 0: no cap.
  size_t max_connections = kDefaultMaxConnections;
};

// Bytes a connection may hold for a peer that does not read its answers: an
// HTTP answer the peer takes nothing of for 10 s closes its connection; a
// WebSocket or IPC connection takes no more answers once more than this
// would wait behind the message being written, and closes once that one is
// written, or after kDefaultUnsentTimeout if it is not.
inline constexpr size_t kDefaultMaxUnsent = 4 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDefaultUnsentTimeout = std::chrono::seconds(5);

struct WSConfig {
  std::string host = "localhost";
  uint16_t port = 8546;  // 0 picks a free port
  // Allowed origins, compared in lower case; "*" allows every origin. Empty:
  // "http://localhost" and "http://" + the machine's host name.
  std::vector<std::string> origins;
  size_t max_message_size = kDefaultMaxMessageSize;
  // Most I/O threads at once; requests run on them. 0: twice the hardware
  // threads, at least 4.
  size_t threads = 0;
  // Most connections open at once; 0: no cap.
  size_t max_connections = kDefaultMaxConnections;
  // Nothing received for this long (not even the answer to the ping sent at
  // half of it) closes the connection.
  std::chrono::milliseconds idle_timeout = std::chrono::minutes(5);
  // Most time from the first bytes of a message to its last.
  std::chrono::milliseconds message_timeout = std::chrono::seconds(30);
  // Unsent bytes past which a peer that does not read is closed (see
  // kDefaultMaxUnsent), and how long it then has to take what is being
  // written before it is closed regardless.
  size_t max_unsent = kDefaultMaxUnsent;
  std::chrono::milliseconds unsent_timeout = kDefaultUnsentTimeout;
};

class HTTPEndpoint {
 public:
  virtual ~HTTPEndpoint() = default;
  // "host:port" as bound (the real port when 0 was asked for).
  virtual std::string endpoint() const = 0;
  virtual uint16_t port() const = 0;
  // Closes the listener and every connection; joins the I/O threads.
  // Idempotent.
  virtual void Stop() = 0;
};

// Starts serving server over HTTP. Fails when the address cannot be bound.
// REQUIRES: server outlives the endpoint.
support::Result<std::unique_ptr<HTTPEndpoint>> NewHTTPServer(Server& server, HTTPConfig config);

// Starts serving server over WebSocket. REQUIRES: server outlives the endpoint.
support::Result<std::unique_ptr<HTTPEndpoint>> NewWSServer(Server& server, WSConfig config);

}  // namespace tarncore::rpc
