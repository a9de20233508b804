/*
 * Runs a small HTTP server on one background thread. Start binds the socket, queues the first
 * accept and then launches the thread that runs the io_context. Accept hands a new socket to a
 * Session, which loops through read, Answer and write until keep-alive ends, an error occurs or
 * the deadline passes. Answer picks the response by path and method and calls the supplied
 * handlers on that same thread. The open counter ties the two together: Accept raises it and a
 * Session lowers it on destruction.
 */
#include "ops/server.h"

#include <atomic>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ops/process_stats.h"
#include "ops/status_page.h"
#include "support/go_format.h"
#include "support/metrics_text.h"

namespace ops {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Read restarts this deadline and Write does not, so waiting for a request, reading it and sending
// its response share the 30 seconds.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

}  // namespace

std::string MetricsText() {
  std::string out;
  out.reserve(64 << 10);
  support::metrics::AppendPrometheusText(out, support::metrics::Snapshot(), "quillon");
  if (auto p = ReadProcessStats()) AppendProcessText(out, *p);
  return out;
}

// Member order matters at destruction, which runs from the bottom up: the thread goes first, then
// the timer and acceptor while their context still exists. Destroying the context frees the
// pending handlers and with them the last Sessions, whose destructors lower open, so open has to
// be declared above ioc.
struct Server::Impl {
  ServerConfig config;
  Handlers handlers;
  std::atomic<size_t> open{0};  // sessions alive; they outlive the context's handlers, not the Impl
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  asio::steady_timer backoff{ioc};
  std::jthread thread;

  void Accept();
  http::response<http::string_body> Answer(const http::request<http::string_body>& req);
};

namespace {

// The handler of a pending operation holds a shared_ptr to the session; when it returns without
// starting another operation, the last reference goes and the socket closes with it.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}
  ~Session() { server_.open.fetch_sub(1); }

  void Read() {
    // A parser takes one message, so a fresh one is made per request; buffer_ is kept, since it
    // may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(server_.config.max_body);
    stream_.expires_after(kIdleTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

 private:
  void OnRead(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      // The rest of the body is still unread on the connection, so it cannot carry another request
      // and keep-alive is off.
      Write(Plain(http::status::payload_too_large, "request body too large\n", 11, false));
      return;
    }
    if (ec) return;  // closed, timed out or malformed: the connection ends
    const http::request<http::string_body>& req = parser_->get();
    Write(server_.Answer(req));
  }

  static http::response<http::string_body> Plain(http::status status, std::string body, unsigned version, bool keep) {
    http::response<http::string_body> res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    res.keep_alive(keep);
    res.prepare_payload();
    return res;
  }

  void Write(http::response<http::string_body> res) {
    // async_write keeps a reference to the message, so it has to live in the session until the
    // handler runs.
    res_ = std::move(res);
    http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || !self->res_.keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        return;
      }
      self->Read();
    });
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> res_;
};

}  // namespace

void Server::Impl::Accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, say: waiting a little keeps the loop from
      // spinning until one is free.
      backoff.expires_after(kAcceptBackoff);
      backoff.async_wait([this](beast::error_code wait_ec) {
        if (!wait_ec) Accept();
      });
      return;
    }
    // fetch_add returns the count before this connection: with a limit of 64, the 65th sees 64 and
    // is closed. No Session exists for it, so the count is taken back here.
    if (open.fetch_add(1) >= config.max_connections) {
      open.fetch_sub(1);
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      std::make_shared<Session>(*this, std::move(socket))->Read();
    }
    Accept();
  });
}

http::response<http::string_body> Server::Impl::Answer(const http::request<http::string_body>& req) {
  http::response<http::string_body> res{http::status::ok, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::cache_control, "no-store");
  const std::string_view target(req.target().data(), req.target().size());
  // Without a '?' find gives npos and substr keeps the whole target; /metrics?x=1 becomes
  // /metrics.
  const std::string_view path = target.substr(0, target.find('?'));
  // Lets HEAD through wherever GET is allowed; otherwise it fills in the 405 response itself, so
  // the branches just skip their work on false.
  const auto only = [&](http::verb verb) {
    if (req.method() == verb || (verb == http::verb::get && req.method() == http::verb::head)) return true;
    res.result(http::status::method_not_allowed);
    res.set(http::field::allow, verb == http::verb::get ? "GET, HEAD" : "POST");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "method not allowed\n";
    return false;
  };
  if (path == "/metrics") {
    if (only(http::verb::get)) {
      if (handlers.sample) handlers.sample();
      res.set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
      res.body() = MetricsText();
    }
  } else if (path == "/health") {
    if (only(http::verb::get)) {
      auto [status, body] = handlers.health();
      res.result(static_cast<http::status>(status));
      res.set(http::field::content_type, "application/json");
      res.body() = std::move(body);
    }
  } else if (path == "/" || path == "/index.html") {
    if (only(http::verb::get)) {
      res.set(http::field::content_type, "text/html; charset=utf-8");
      res.set("Content-Security-Policy",
              "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'; "
              "img-src data:");
      res.body() = std::string(StatusPage());
    }
  } else if (path == "/rpc") {
    if (only(http::verb::post)) {
      // A JSON content type makes a browser ask before another site's page
      // may post here, so such a page cannot make the node run requests.
      const std::string_view type(req[http::field::content_type].data(), req[http::field::content_type].size());
      // A prefix match, so a value with parameters such as "application/json; charset=utf-8" is
      // accepted.
      if (!type.starts_with("application/json")) {
        res.result(http::status::unsupported_media_type);
        res.set(http::field::content_type, "text/plain; charset=utf-8");
        res.body() = "content type must be application/json\n";
      } else {
        res.set(http::field::content_type, "application/json");
        res.body() = handlers.rpc(req.body());
      }
    }
  } else {
    res.result(http::status::not_found);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "not found\n";
  }
  const bool head = req.method() == http::verb::head;
  // Content-Length is computed from the full body before a HEAD response drops it, so HEAD reports
  // the length of the full body; clearing first would report 0.
  res.prepare_payload();
  if (head) res.body().clear();
  return res;
}

support::Result<std::unique_ptr<Server>> Server::Start(const ServerConfig& config, Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->handlers = std::move(handlers);
  beast::error_code ec;
  const auto address = asio::ip::make_address(config.addr, ec);
  if (ec) return support::Fail(support::Errorf("bad address %q: %s", config.addr, ec.message()));
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(config.port));
  impl->acceptor.open(endpoint.protocol(), ec);
  // Has to be set before bind to take effect; a restart can then bind while old connections sit in
  // TIME_WAIT.
  if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor.bind(endpoint, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    return support::Fail(support::Errorf("listen on %s:%d: %s", config.addr, config.port, ec.message()));
  }
  // The accept is queued before the thread starts, because run() returns at once when the context
  // has no work.
  impl->Accept();
  impl->thread = std::jthread([&ioc = impl->ioc] { ioc.run(); });
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() {
  // The sessions and their sockets go with the context's pending handlers
  // when the Impl is destroyed.
  impl_->ioc.stop();
  // Waits for a handler that is already running, so the Impl is not freed under it. For the same
  // reason the server must not be destroyed from one of its own handlers.
  if (impl_->thread.joinable()) impl_->thread.join();
}

// Asks the socket rather than the config, so port 0 yields the port the system chose; empty when
// the endpoint cannot be read.
std::string Server::Addr() const {
  beast::error_code ec;
  const auto ep = impl_->acceptor.local_endpoint(ec);
  if (ec) return "";
  return support::GoFormat("%s:%d", ep.address().to_string(), ep.port());
}

}  // namespace ops
