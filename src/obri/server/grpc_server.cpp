/*
 * Serves the application over gRPC: each call unpacks its protobuf request, runs the matching
 * application method and converts the plain result back into the protobuf response. OnStart turns
 * the configured address into gRPC's form, starts the server and records the address really bound;
 * OnStop shuts it down and waits. The adapter holds a bare reference to the application and takes
 * no lock, so handlers may enter the application on several gRPC threads at once.
 */
#include "obri/server/grpc_server.h"

#include <grpcpp/grpcpp.h>

#include "obri/server/grpc_service.h"
#include "obri/server/net.h"
#include "obri/types/convert.h"
#include "support/go_format.h"

namespace obri::server {
namespace {

using grpc::ServerContext;
using grpc::Status;
using types::BytesOf;
using types::FromProto;
using types::ToProto;

// Adapts the application to the generated service. No method fails:
// application errors travel as code and log inside the responses.
class GRPCApplication final : public ::types::OBRIApplication::Service {
 public:
  explicit GRPCApplication(types::Application& app) : app_(app) {}

  Status Echo(ServerContext*, const ::types::RequestEcho* req, ::types::ResponseEcho* res) override {
    res->set_message(req->message());
    return Status::OK;
  }
  Status Flush(ServerContext*, const ::types::RequestFlush*, ::types::ResponseFlush*) override {
    return Status::OK;  // nothing is buffered on this transport
  }
  Status Info(ServerContext*, const ::types::RequestInfo*, ::types::ResponseInfo* res) override {
    ToProto(app_.Info(), res);
    return Status::OK;
  }
  Status SetOption(ServerContext*, const ::types::RequestSetOption* req, ::types::ResponseSetOption* res) override {
    res->set_log(app_.SetOption(req->key(), req->value()));
    return Status::OK;
  }
  Status DeliverTx(ServerContext*, const ::types::RequestDeliverTx* req, ::types::ResponseDeliverTx* res) override {
    ToProto(app_.DeliverTx(BytesOf(req->tx())), res);
    return Status::OK;
  }
  Status CheckTx(ServerContext*, const ::types::RequestCheckTx* req, ::types::ResponseCheckTx* res) override {
    ToProto(app_.CheckTx(BytesOf(req->tx())), res);
    return Status::OK;
  }
  Status Query(ServerContext*, const ::types::RequestQuery* req, ::types::ResponseQuery* res) override {
    ToProto(app_.Query(FromProto(*req)), res);
    return Status::OK;
  }
  Status Commit(ServerContext*, const ::types::RequestCommit*, ::types::ResponseCommit* res) override {
    ToProto(app_.Commit(), res);
    return Status::OK;
  }
  Status InitChain(ServerContext*, const ::types::RequestInitChain* req, ::types::ResponseInitChain*) override {
    // Keeps the request's order; an empty list reaches the application as an empty vector.
    std::vector<types::Validator> validators;
    for (const auto& v : req->validators()) validators.push_back(FromProto(v));
    app_.InitChain(validators);
    return Status::OK;
  }
  Status BeginBlock(ServerContext*, const ::types::RequestBeginBlock* req, ::types::ResponseBeginBlock*) override {
    // An absent header stays nullopt, so the application can tell it from a header whose fields
    // are all zero.
    std::optional<types::Header> header;
    if (req->has_header()) header = FromProto(req->header());
    app_.BeginBlock(BytesOf(req->hash()), header);
    return Status::OK;
  }
  Status EndBlock(ServerContext*, const ::types::RequestEndBlock* req, ::types::ResponseEndBlock* res) override {
    ToProto(app_.EndBlock(req->height()), res);
    return Status::OK;
  }

 private:
  types::Application& app_;
};

// The gRPC form of a listen address: "host:port" or "unix:/path".
support::Result<std::string> GrpcAddress(const ProtoAddr& a) {
  if (a.proto == "unix") return "unix:" + a.addr;
  if (a.proto != "tcp") return support::Fail(support::Errorf("listen %s: unknown network %s", a.addr, a.proto));
  if (a.addr.starts_with(":")) return "0.0.0.0" + a.addr;
  return a.addr;
}

}  // namespace

// Members are destroyed in reverse order, so server goes before the service registered with it.
// Keep service declared first.
struct GRPCServer::Impl {
  Impl(std::string pa, types::Application& app) : proto_addr(std::move(pa)), service(app) {}
  const std::string proto_addr;
  GRPCApplication service;
  std::unique_ptr<grpc::Server> server;
  std::string listen_addr;
};

GRPCServer::GRPCServer(std::string proto_addr, types::Application& app)
    : BaseService("OBRIServer"), impl_(std::make_unique<Impl>(std::move(proto_addr), app)) {}

// Stop must run here, while impl_ and the OnStop override still exist; from the base destructor a
// virtual call would no longer reach them.
GRPCServer::~GRPCServer() { Stop(); }

support::Error GRPCServer::OnStart() {
  auto at = SplitProtoAddr(impl_->proto_addr);
  if (!at) return at.error();
  auto addr = GrpcAddress(*at);
  if (!addr) return addr.error();
  grpc::ServerBuilder builder;
  int port = 0;
  // gRPC writes the bound port during BuildAndStart, so port is read only after that. A Unix path
  // has no port to report.
  builder.AddListeningPort(*addr, grpc::InsecureServerCredentials(), at->proto == "tcp" ? &port : nullptr);
  builder.RegisterService(&impl_->service);
  impl_->server = builder.BuildAndStart();
  // A port still 0 means the bind failed, even if a server object came back. Resetting it lets
  // OnStop see that nothing runs.
  if (impl_->server == nullptr || (at->proto == "tcp" && port == 0)) {
    impl_->server.reset();
    return support::Errorf("listen %s %s: cannot bind the address", at->proto, at->addr);
  }
  if (at->proto == "tcp") {
    const size_t colon = at->addr.rfind(':');
    std::string host = at->addr.substr(0, colon);
    if (host.empty()) host = "0.0.0.0";
    impl_->listen_addr = support::GoFormat("tcp://%s:%d", host, port);
  } else {
    impl_->listen_addr = impl_->proto_addr;
  }
  return {};
}

void GRPCServer::OnStop() {
  // Null when OnStart failed or never ran.
  if (impl_->server == nullptr) return;
  impl_->server->Shutdown();
  impl_->server->Wait();
}

std::string GRPCServer::ListenAddr() const { return impl_->listen_addr; }

}  // namespace obri::server
