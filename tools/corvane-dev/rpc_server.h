// RpcServer: the engine's HTTP endpoint. A method is reached at "/" + its
// name, with its parameters in the URL query (GET) or a form body (POST);
// replies are those of HandleRpc. One I/O thread, owned and joined by Stop.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "corvane-dev/engine.h"

namespace corvane_dev {

class RpcServer {
 public:
  // The engine must outlive the server.
  RpcServer(Engine& engine, std::shared_ptr<cvlibs::log::Logger> logger);
  ~RpcServer();
  RpcServer(const RpcServer&) = delete;
  RpcServer& operator=(const RpcServer&) = delete;

  // Listens on "tcp://host:port" (port 0 picks a free port) or
  // "unix:///path" (a socket file of mode 0600) and serves.
  support::Error Start(std::string_view proto_addr);
  // Closes the listener and every connection and joins the I/O thread.
  // Idempotent.
  void Stop();

  // The address as bound ("tcp://127.0.0.1:40123"). Empty before Start.
  std::string ListenAddr() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane_dev
