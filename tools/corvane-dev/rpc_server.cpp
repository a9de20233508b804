/*
 * Serves HTTP on one TCP or Unix listener: requests are turned into RpcCalls for HandleRpcCalls
 * and the replies written back as JSON responses. Start binds the listener and queues the first
 * accept before it launches the thread that runs every handler, so sessions need no locks, and a
 * call that blocks holds up the other connections. Each accepted socket gets a Session, which
 * repeats read, gather, handle and write until an error or a request without keep-alive ends it.
 * Sessions use the engine by reference, and pending operations hold the only lasting references to
 * them.
 */
#include "corvane-dev/rpc_server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "corvane-dev/rpc_handler.h"
#include "support/go_format.h"

namespace corvane_dev {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using local = asio::local::stream_protocol;

// Bounds a request: the largest transaction we take, hex-encoded, with room.
constexpr size_t kMaxRequestBody = 8u << 20;
// The deadline is set in Read and not renewed before the reply, so one period covers waiting for
// the request, handling it and writing the answer.
constexpr auto kIdleTimeout = std::chrono::seconds(30);

// Requests answered together, at most: those a client sent without waiting
// for replies (pipelined) and that arrived by the time the first is read.
constexpr size_t kMaxBatch = 1024;
// Bytes one read may take: room for a few hundred broadcasts.
constexpr size_t kReadBuffer = 64u << 10;

// One HTTP connection, over TCP or a Unix socket. Pipelined requests are
// answered in order, the ones already read in one go, so a run of
// broadcasts reaches the mempool as one batch.
template <class Protocol>
class Session : public std::enable_shared_from_this<Session<Protocol>> {
 public:
  Session(typename Protocol::socket socket, Engine& engine) : stream_(std::move(socket)), engine_(engine) {
    // Beast sizes a read by the buffer's spare capacity, so without this the first reads would be
    // small and pick up fewer pipelined requests.
    buffer_.reserve(kReadBuffer);
  }

  // Separate from the constructor because Read calls shared_from_this, which needs a shared_ptr to
  // own the session already.
  void Run() { Read(); }

 private:
  // A Beast parser handles a single message, so each request gets a new one. Eager parsing lets
  // one put() go on past the header into the body; otherwise it would stop after the header.
  void NewParser() {
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->eager(true);
  }

  void Read() {
    if (!parser_) NewParser();  // else a request begun in the buffer
    stream_.expires_after(kIdleTimeout);
    // The captured self keeps the session alive while the read is pending; nothing else owns it.
    http::async_read(stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code ec, size_t) {
      self->OnRead(ec);
    });
  }

  // Moves what the socket holds already into the buffer, without waiting.
  bool ReadAvailable() {
    beast::error_code ec;
    const size_t n = stream_.socket().available(ec);
    if (ec || n == 0) return false;
    // Asking for no more than the n bytes reported as available is what keeps this synchronous
    // read from blocking the I/O thread.
    const size_t got = stream_.socket().read_some(buffer_.prepare(n), ec);
    if (ec) return false;
    buffer_.commit(got);
    return got > 0;
  }

  // Only shuts the connection down; the descriptor is closed when the last handler holding the
  // session lets go of it.
  void Close() {
    beast::error_code ignored;
    stream_.socket().shutdown(Protocol::socket::shutdown_both, ignored);
  }

  void OnRead(beast::error_code ec) {
    if (ec) return Close();
    std::vector<http::request<http::string_body>> reqs;
    reqs.push_back(parser_->release());
    // An empty parser_ means no request is half read; Read and the loop below rely on that to
    // decide whether to start a new one.
    parser_.reset();
    // Whole requests already in the buffer or waiting in the socket join
    // this one; a partial one stays in parser_ for the next read to
    // complete.
    while (reqs.size() < kMaxBatch && reqs.back().keep_alive()) {
      if (buffer_.size() == 0 && !ReadAvailable()) break;
      if (!parser_) NewParser();
      beast::error_code pec;
      // put() reports how many bytes it used, and only those are consumed, so the start of a
      // following request stays in the buffer.
      buffer_.consume(parser_->put(buffer_.data(), pec));
      // Unfinished either way: need_more asks for further input, while no error with is_done()
      // false means that the header is complete but the body is not.
      if (pec == http::error::need_more || (!pec && !parser_->is_done())) {
        if (ReadAvailable()) continue;
        break;
      }
      if (pec) return Close();
      reqs.push_back(parser_->release());
      parser_.reset();
    }
    // The loop stops at the first request without keep-alive, so only the last one can ask for the
    // connection to close.
    keep_alive_ = reqs.back().keep_alive();
    // async_write only borrows the bytes, so they live in a member, left untouched until the write
    // completes and Read starts the next round.
    out_ = Handle(reqs);
    asio::async_write(stream_, asio::buffer(out_), [self = this->shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->keep_alive_) return self->Close();
      self->Read();
    });
  }

  // The replies to reqs, serialised one after another.
  std::string Handle(const std::vector<http::request<http::string_body>>& reqs) {
    std::vector<RpcCall> calls;
    // Requests with other methods get no entry in calls. For GET, PUT, GET, served is 1, 0, 1 and
    // calls holds two entries; below, k moves only on served requests, so replies 0 and 1 go to
    // requests 0 and 2 and the PUT gets the 405.
    std::vector<bool> served(reqs.size());
    for (size_t i = 0; i < reqs.size(); ++i) {
      const auto& req = reqs[i];
      served[i] = req.method() == http::verb::get || req.method() == http::verb::post;
      if (!served[i]) continue;
      const std::string_view target(req.target().data(), req.target().size());
      const size_t q = target.find('?');
      // "/status" has no '?', so q is npos and substr takes it all, giving the method "status".
      std::string_view path = target.substr(0, q);
      if (path.starts_with("/")) path.remove_prefix(1);
      RpcCall& call = calls.emplace_back(RpcCall{std::string(path), {}});
      if (q != std::string_view::npos) call.params = ParseForm(target.substr(q + 1));
      if (req.method() == http::verb::post) {
        // A form field replaces a query parameter of the same name.
        for (auto& [k, v] : ParseForm(req.body())) call.params[k] = v;
      }
    }
    std::vector<RpcReply> replies = HandleRpcCalls(engine_, calls);
    std::ostringstream out;
    for (size_t i = 0, k = 0; i < reqs.size(); ++i) {
      RpcReply reply = served[i] ? std::move(replies[k++])
                                 : RpcReply{405, R"({"jsonrpc":"2.0","id":"","error":"only GET and POST are served"})"};
      http::response<http::string_body> res{static_cast<http::status>(reply.status), reqs[i].version()};
      res.set(http::field::content_type, "application/json");
      res.keep_alive(reqs[i].keep_alive());
      res.body() = std::move(reply.body);
      // Sets Content-Length, by which a pipelining client tells where one reply ends and the next
      // begins.
      res.prepare_payload();
      out << res;
    }
    return std::move(out).str();
  }

  beast::basic_stream<Protocol> stream_;
  Engine& engine_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string out_;
  bool keep_alive_ = false;
};

}  // namespace

struct RpcServer::Impl {
  Impl(Engine& e, std::shared_ptr<cvlibs::log::Logger> l) : engine(e), logger(std::move(l)) {}

  // Queues one accept, whose handler queues the next. An aborted operation or a closed acceptor
  // ends the chain; other errors are logged and accepting goes on.
  template <class Protocol>
  void Accept(asio::basic_socket_acceptor<Protocol>& acc) {
    acc.async_accept(asio::make_strand(ioc), [this, &acc](beast::error_code ec, typename Protocol::socket socket) {
      if (ec == asio::error::operation_aborted || !acc.is_open()) return;
      if (ec) {
        (void)logger->Error("Failed to accept an RPC connection", {"err", ec.message()});
      } else {
        std::make_shared<Session<Protocol>>(std::move(socket), engine)->Run();
      }
      Accept(acc);
    });
  }

  support::Error ListenTcp(std::string_view hostport);
  support::Error ListenUnix(const std::string& path);

  Engine& engine;
  const std::shared_ptr<cvlibs::log::Logger> logger;
  // Declared before the acceptors, so it is destroyed after them; they need their context until
  // then.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  local::acceptor unix_acceptor{ioc};
  std::string unix_path;  // removed by Stop
  std::thread io_thread;
  std::string listen_addr;
};

support::Error RpcServer::Impl::ListenTcp(std::string_view hostport) {
  const size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return support::Errorf("address %s: missing port", hostport);
  std::string host(hostport.substr(0, colon));
  // ":8080" therefore listens on all IPv4 interfaces.
  if (host.empty()) host = "0.0.0.0";
  const std::string port(hostport.substr(colon + 1));
  beast::error_code ec;
  tcp::resolver resolver(ioc);
  auto endpoints = resolver.resolve(host, port, ec);
  if (ec || endpoints.empty()) return support::Errorf("resolve %s: %s", hostport, ec.message());
  const tcp::endpoint ep = *endpoints.begin();
  if (acceptor.open(ep.protocol(), ec); ec) return support::Errorf("listen tcp %s: %s", hostport, ec.message());
  // Has to come before bind, to which it applies. A failure here is not reported: bind overwrites
  // ec.
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (acceptor.bind(ep, ec); ec) return support::Errorf("listen tcp %s: %s", hostport, ec.message());
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return support::Errorf("listen tcp %s: %s", hostport, ec.message());
  }
  // Read back from the socket because with port 0 the system chooses the number.
  const tcp::endpoint bound = acceptor.local_endpoint();
  listen_addr = support::GoFormat("tcp://%s:%d", bound.address().to_string(), bound.port());
  Accept(acceptor);
  return {};
}

support::Error RpcServer::Impl::ListenUnix(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as an existing file and is refused,
  // even if it points to a socket.
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return support::Errorf("listen unix %s: file exists", path);
    ::unlink(path.c_str());  // a leftover socket of an earlier run
  }
  beast::error_code ec;
  const local::endpoint ep(path);
  if (unix_acceptor.open(ep.protocol(), ec); ec) return support::Errorf("listen unix %s: %s", path, ec.message());
  if (unix_acceptor.bind(ep, ec); ec) return support::Errorf("listen unix %s: %s", path, ec.message());
  // Recorded only once bind has created the file, so Stop never removes a path this server did not
  // make.
  unix_path = path;
  // Done before listen: until then connections are refused, so no client gets in under the mode
  // bind gave the file.
  if (chmod(path.c_str(), 0600) != 0) return support::Errorf("listen unix %s: cannot set its mode", path);
  if (unix_acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
    return support::Errorf("listen unix %s: %s", path, ec.message());
  }
  listen_addr = "unix://" + path;
  Accept(unix_acceptor);
  return {};
}

RpcServer::RpcServer(Engine& engine, std::shared_ptr<cvlibs::log::Logger> logger)
    : impl_(std::make_unique<Impl>(engine, std::move(logger))) {}

RpcServer::~RpcServer() { Stop(); }

support::Error RpcServer::Start(std::string_view proto_addr) {
  const size_t sep = proto_addr.find("://");
  const std::string_view proto = sep == std::string_view::npos ? "" : proto_addr.substr(0, sep);
  support::Error err;
  if (proto == "tcp") {
    err = impl_->ListenTcp(proto_addr.substr(sep + 3));
  } else if (proto == "unix") {
    err = impl_->ListenUnix(std::string(proto_addr.substr(sep + 3)));
  } else {
    err = support::Errorf("the RPC endpoint needs a tcp://host:port or unix:///path address, given %s", proto_addr);
  }
  if (err) return err;
  // Started last: run() returns at once when no work is queued, and the accept queued by the
  // listen call is what keeps it going.
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
  (void)impl_->logger->Info("Serving RPC", {"addr", impl_->listen_addr});
  return {};
}

void RpcServer::Stop() {
  // Not joinable before a successful Start or after an earlier Stop, which makes repeated calls
  // harmless.
  if (!impl_->io_thread.joinable()) return;
  // Sessions end with the context: stop() abandons their pending operations,
  // and the context's destruction frees them and closes their sockets.
  impl_->ioc.stop();
  // The acceptors may not be used from two threads at once, so they are closed only after the I/O
  // thread has ended.
  impl_->io_thread.join();
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->unix_acceptor.close(ignored);
  if (!impl_->unix_path.empty()) ::unlink(impl_->unix_path.c_str());
}

// Takes no lock: the address is written during Start, before the I/O thread exists, and stays
// unchanged after Stop.
std::string RpcServer::ListenAddr() const { return impl_->listen_addr; }

}  // namespace corvane_dev
