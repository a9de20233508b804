#include "corvane-dev/rpc_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <thread>

#include "corvane-dev/rpc_handler.h"
#include "support/go_format.h"

namespace corvane_dev {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Bounds a request: the largest transaction we take, hex-encoded, with room.
constexpr size_t kMaxRequestBody = 8u << 20;
constexpr auto kIdleTimeout = std::chrono::seconds(30);

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Engine& engine) : stream_(std::move(socket)), engine_(engine) {}

  void Run() { Read(); }

 private:
  void Read() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    http::request<http::string_body> req = parser_->release();
    res_ = Handle(req);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->res_.keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->Read();
    });
  }

  http::response<http::string_body> Handle(const http::request<http::string_body>& req) {
    const std::string_view target(req.target().data(), req.target().size());
    const size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::map<std::string, std::string> params;
    if (q != std::string_view::npos) params = ParseForm(target.substr(q + 1));
    if (req.method() == http::verb::post) {
      for (auto& [k, v] : ParseForm(req.body())) params[k] = v;
    }
    RpcReply reply;
    if (req.method() != http::verb::get && req.method() != http::verb::post) {
      reply = RpcReply{405, R"({"jsonrpc":"2.0","id":"","error":"only GET and POST are served"})"};
    } else {
      if (path.starts_with("/")) path.remove_prefix(1);
      reply = HandleRpc(engine_, path, params);
    }
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(reply.body);
    res.prepare_payload();
    return res;
  }

  beast::tcp_stream stream_;
  Engine& engine_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
};

}  // namespace

struct RpcServer::Impl {
  Impl(Engine& e, std::shared_ptr<cvlibs::log::Logger> l) : engine(e), logger(std::move(l)) {}

  void Accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        (void)logger->Error("Failed to accept an RPC connection", {"err", ec.message()});
      } else {
        std::make_shared<Session>(std::move(socket), engine)->Run();
      }
      Accept();
    });
  }

  Engine& engine;
  const std::shared_ptr<cvlibs::log::Logger> logger;
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  std::thread io_thread;
  std::string listen_addr;
};

RpcServer::RpcServer(Engine& engine, std::shared_ptr<cvlibs::log::Logger> logger)
    : impl_(std::make_unique<Impl>(engine, std::move(logger))) {}

RpcServer::~RpcServer() { Stop(); }

support::Error RpcServer::Start(std::string_view proto_addr) {
  const size_t sep = proto_addr.find("://");
  if (sep == std::string_view::npos || proto_addr.substr(0, sep) != "tcp") {
    return support::Errorf("the RPC endpoint needs a tcp://host:port address, given %s", proto_addr);
  }
  const std::string_view hostport = proto_addr.substr(sep + 3);
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return support::Errorf("address %s: missing port", hostport);
  std::string host(hostport.substr(0, colon));
  if (host.empty()) host = "0.0.0.0";
  const std::string port(hostport.substr(colon + 1));
  beast::error_code ec;
  tcp::resolver resolver(impl_->ioc);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec || endpoints.empty()) return support::Errorf("resolve %s: %s", hostport, ec.message());
  const tcp::endpoint ep = *endpoints.begin();
  auto& acc = impl_->acceptor;
  if (acc.open(ep.protocol(), ec); ec) return support::Errorf("listen tcp %s: %s", hostport, ec.message());
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  if (acc.bind(ep, ec); ec) return support::Errorf("listen tcp %s: %s", hostport, ec.message());
  if (acc.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return support::Errorf("listen tcp %s: %s", hostport, ec.message());
  }
  const tcp::endpoint bound = acc.local_endpoint();
  impl_->listen_addr = support::GoFormat("tcp://%s:%d", bound.address().to_string(), bound.port());
  impl_->Accept();
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
  (void)impl_->logger->Info("Serving RPC", {"addr", impl_->listen_addr});
  return {};
}

void RpcServer::Stop() {
  if (!impl_->io_thread.joinable()) return;
  // Sessions end with the context: stop() abandons their pending operations,
  // and the context's destruction frees them and closes their sockets.
  impl_->ioc.stop();
  impl_->io_thread.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

std::string RpcServer::ListenAddr() const { return impl_->listen_addr; }

}  // namespace corvane_dev
