// The local IPC endpoint: a Unix-domain stream socket carrying JSON values
// back to back (each answer followed by a line feed), with subscriptions.
//
// The socket file is created with mode 0600, so only the node's own user can
// connect. A leftover socket file that nobody listens on is replaced; any
// other existing file is left alone and the endpoint fails to start.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "support/result.h"
#include "tarncore/rpc/client.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/server.h"

namespace tarncore::rpc {

struct IPCConfig {
  std::string path;  // the socket file
  // A single JSON value larger than this ends the connection.
  size_t max_message_size = kDefaultMaxMessageSize;
  size_t threads = 2;  // I/O threads; requests run on the server's workers
  // Most connections open at once (past it one is closed at once); 0: no cap.
  size_t max_connections = kDefaultMaxConnections;
  // Unsent bytes past which a peer that does not read is closed (see
  // kDefaultMaxUnsent), and how long it then has to take what is being
  // written before it is closed regardless.
  size_t max_unsent = kDefaultMaxUnsent;
  std::chrono::milliseconds unsent_timeout = kDefaultUnsentTimeout;
};

class IPCEndpoint {
 public:
  virtual ~IPCEndpoint() = default;
  virtual const std::string& path() const = 0;
  // Closes the listener and every connection, joins the I/O threads and
  // removes the socket file. Idempotent.
  virtual void Stop() = 0;
};

// Listens on config.path and serves server there. REQUIRES: server outlives
// the endpoint.
support::Result<std::unique_ptr<IPCEndpoint>> NewIPCServer(Server& server, IPCConfig config);

// A client connected to the IPC endpoint at path.
support::Result<std::unique_ptr<Client>> DialIPC(const std::string& path);

}  // namespace tarncore::rpc
