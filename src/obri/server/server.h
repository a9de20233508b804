// NewServer: the OBRI server for a transport kind.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cvlibs/common/service.h"
#include "obri/server/socket_server.h"
#include "obri/types/application.h"
#include "support/result.h"

namespace obri::server {

// The default listen address: the loopback interface only, since the
// interface has no authentication. Any address may still be configured.
inline constexpr std::string_view kDefaultListenAddr = "tcp://127.0.0.1:46658";

// "socket" gives a SocketServer, "grpc" a GRPCServer (the comparison is
// exact). Any other transport fails with "Unknown server type %s"; an
// address without "://" fails too. The server is returned not started; the
// application must outlive it. socket_options apply to the socket transport.
support::Result<std::unique_ptr<cvlibs::common::Service>> NewServer(std::string_view proto_addr,
                                                                     std::string_view transport,
                                                                     types::Application& app,
                                                                     SocketServerOptions socket_options = {});

}  // namespace obri::server
