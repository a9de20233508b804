#include "obri/server/grpc_server.h"

#include <grpcpp/grpcpp.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <fstream>
#include <sstream>

#include "obri/server/consensus_role.h"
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

// The port of a gRPC peer name ("ipv4:127.0.0.1:5000", "ipv6:[::1]:5000");
// 0 for any other (a Unix socket's peer has none).
unsigned PeerPort(const std::string& peer) {
  if (!peer.starts_with("ipv4:") && !peer.starts_with("ipv6:")) return 0;
  const size_t colon = peer.rfind(':');
  unsigned port = 0;
  if (std::sscanf(peer.c_str() + colon + 1, "%u", &port) != 1 || port > 65535) return 0;
  return port;
}

// Whether a TCP connection from the peer to the local port is still
// established, by the kernel's connection tables. gRPC does not tell a
// service when a connection closes; the role of a peer that left is taken
// over this way. A peer without a port (a Unix socket) is taken as alive:
// there every client has the same name, and the socket file's mode is what
// keeps others out.
bool PeerConnected(const std::string& peer, unsigned local_port) {
  const unsigned remote_port = PeerPort(peer);
  if (remote_port == 0 || local_port == 0) return true;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      // "  0: 0100007F:B5F0 0100007F:D431 01 ..." (ports in hex, 01 = established)
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (!(fields >> slot >> local >> remote >> state) || state != "01") continue;
      const auto port_of = [](const std::string& a) {
        const size_t colon = a.rfind(':');
        return colon == std::string::npos ? 0ul : std::strtoul(a.c_str() + colon + 1, nullptr, 16);
      };
      if (port_of(local) == local_port && port_of(remote) == remote_port) return true;
    }
  }
  return false;
}

// Adapts the application to the generated service. No method fails but a
// consensus call from a client that does not hold the role (refused with
// PERMISSION_DENIED): application errors travel as code and log inside the
// responses.
class GRPCApplication final : public ::types::OBRIApplication::Service {
 public:
  GRPCApplication(types::Application& app, std::function<void(const std::string&, const std::string&)> on_refused)
      : app_(app), on_refused_(std::move(on_refused)) {}

  void SetLocalPort(unsigned port) { local_port_ = port; }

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
  Status DeliverTx(ServerContext* ctx, const ::types::RequestDeliverTx* req, ::types::ResponseDeliverTx* res) override {
    if (Status refused = Admit(*ctx, "DeliverTx"); !refused.ok()) return refused;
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
  Status Commit(ServerContext* ctx, const ::types::RequestCommit*, ::types::ResponseCommit* res) override {
    if (Status refused = Admit(*ctx, "Commit"); !refused.ok()) return refused;
    ToProto(app_.Commit(), res);
    return Status::OK;
  }
  Status InitChain(ServerContext* ctx, const ::types::RequestInitChain* req, ::types::ResponseInitChain*) override {
    if (Status refused = Admit(*ctx, "InitChain"); !refused.ok()) return refused;
    std::vector<types::Validator> validators;
    for (const auto& v : req->validators()) validators.push_back(FromProto(v));
    app_.InitChain(validators);
    return Status::OK;
  }
  Status BeginBlock(ServerContext* ctx, const ::types::RequestBeginBlock* req, ::types::ResponseBeginBlock*) override {
    if (Status refused = Admit(*ctx, "BeginBlock"); !refused.ok()) return refused;
    std::optional<types::Header> header;
    if (req->has_header()) header = FromProto(req->header());
    app_.BeginBlock(BytesOf(req->hash()), header);
    return Status::OK;
  }
  Status EndBlock(ServerContext* ctx, const ::types::RequestEndBlock* req, ::types::ResponseEndBlock* res) override {
    if (Status refused = Admit(*ctx, "EndBlock"); !refused.ok()) return refused;
    ToProto(app_.EndBlock(req->height()), res);
    return Status::OK;
  }

 private:
  // OK when the caller may make a consensus call.
  Status Admit(ServerContext& ctx, const char* call) {
    const std::string peer = ctx.peer();
    if (role_.Claim(peer, [this](const std::string& holder) { return PeerConnected(holder, local_port_); })) {
      return Status::OK;
    }
    on_refused_(peer, call);
    return Status(grpc::StatusCode::PERMISSION_DENIED, kConsensusRoleTaken);
  }

  types::Application& app_;
  const std::function<void(const std::string&, const std::string&)> on_refused_;
  std::atomic<unsigned> local_port_{0};
  ConsensusRole role_;  // held by a peer name
};

// The gRPC form of a listen address: "host:port" or "unix:/path".
support::Result<std::string> GrpcAddress(const ProtoAddr& a) {
  if (a.proto == "unix") return "unix:" + a.addr;
  if (a.proto != "tcp") return support::Fail(support::Errorf("listen %s: unknown network %s", a.addr, a.proto));
  if (a.addr.starts_with(":")) return "0.0.0.0" + a.addr;
  return a.addr;
}

}  // namespace

struct GRPCServer::Impl {
  Impl(std::string pa, types::Application& app, std::function<void(const std::string&, const std::string&)> on_refused)
      : proto_addr(std::move(pa)), service(app, std::move(on_refused)) {}
  const std::string proto_addr;
  GRPCApplication service;
  std::unique_ptr<grpc::Server> server;
  std::string listen_addr;
};

GRPCServer::GRPCServer(std::string proto_addr, types::Application& app)
    : BaseService("OBRIServer"),
      impl_(std::make_unique<Impl>(std::move(proto_addr), app, [this](const std::string& peer, const std::string& call) {
        (void)logger()->Error("Refused a consensus call from a second connection", {"peer", peer, "call", call});
      })) {}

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
  builder.AddListeningPort(*addr, grpc::InsecureServerCredentials(), at->proto == "tcp" ? &port : nullptr);
  builder.RegisterService(&impl_->service);
  impl_->server = builder.BuildAndStart();
  if (impl_->server == nullptr || (at->proto == "tcp" && port == 0)) {
    impl_->server.reset();
    return support::Errorf("listen %s %s: cannot bind the address", at->proto, at->addr);
  }
  impl_->service.SetLocalPort(static_cast<unsigned>(port));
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
