// GRPCServer: the OBRI server over gRPC, serving "types.OBRIApplication"
// with its eleven unary methods. Calls reach the application concurrently,
// one per RPC, with no application lock (the socket server has one).
#pragma once

#include <memory>
#include <string>

#include "cvlibs/common/service.h"
#include "obri/types/application.h"

namespace obri::server {

class GRPCServer final : public cvlibs::common::BaseService {
 public:
  // proto_addr is "tcp://host:port" (an empty host means every interface) or
  // "unix:///path"; it is checked by Start. The application must outlive the
  // server.
  GRPCServer(std::string proto_addr, types::Application& app);
  ~GRPCServer() override;

  support::Error OnStart() override;
  // Stops the gRPC server: it closes the listener and open connections and
  // returns once every call in progress has finished.
  void OnStop() override;

  // The address served, with the chosen port when the configured one was 0.
  std::string ListenAddr() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace obri::server
