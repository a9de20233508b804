/*
 * Picks the server class for a transport name after checking what can be checked without opening a
 * socket. An unknown prefix or a busy port shows up only when the returned server is started.
 */
#include "obri/server/server.h"

#include "obri/server/grpc_server.h"
#include "obri/server/net.h"
#include "obri/server/socket_server.h"
#include "support/go_format.h"

namespace obri::server {

support::Result<std::unique_ptr<cvlibs::common::Service>> NewServer(std::string_view proto_addr,
                                                                     std::string_view transport,
                                                                     types::Application& app,
                                                                     SocketServerOptions socket_options) {
  if (transport != "socket" && transport != "grpc") {
    return support::Fail(support::Errorf("Unknown server type %s", transport));
  }
  if (auto at = SplitProtoAddr(proto_addr); !at) return support::Fail(at.error());
  // The address is copied into a string because the view may not outlive this call.
  if (transport == "socket") return std::make_unique<SocketServer>(std::string(proto_addr), app, socket_options);
  return std::make_unique<GRPCServer>(std::string(proto_addr), app);
}

}  // namespace obri::server
