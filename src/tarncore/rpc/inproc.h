// In-process connections: a client attached straight to a server, with no
// socket in between.
#pragma once

#include <memory>

#include "tarncore/rpc/client.h"
#include "tarncore/rpc/server.h"

namespace tarncore::rpc {

// A client whose connection is served by server with method calls and
// subscriptions. The connection's serving thread belongs to the client and
// is joined by Client::Close. REQUIRES: server outlives the client.
std::unique_ptr<Client> DialInProc(Server& server);

}  // namespace tarncore::rpc
