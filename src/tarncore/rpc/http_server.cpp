// HTTP and WebSocket endpoints on Boost.Beast. Every Beast type stays in
// this file.
//
// Shape: an acceptor per endpoint; each accepted socket gets an HttpSession,
// which either answers JSON-RPC over HTTP or, on a WebSocket endpoint, hands
// the socket to a WsSession after the upgrade. HTTP requests are answered on
// the I/O thread that read them; WebSocket requests are posted to the same
// I/O threads and come back through the session's write queue. Endpoint
// (below) says which threads those are.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "support/go_format.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/io_runners.h"
#include "tarncore/rpc/stream_session.h"

namespace tarncore::rpc {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto kHTTPTimeout = std::chrono::seconds(60);
constexpr auto kHTTPTimeoutNearCap = std::chrono::seconds(5);
// An answer the peer takes nothing of for this long closes the connection:
// the peer does not read, and the answer's memory is given back.
constexpr auto kWriteStall = std::chrono::seconds(10);
// Wait before accepting again after a failed accept (out of descriptors).
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// What the sessions of one endpoint share with it.
struct Shared : SessionHost {
  Shared(Server& s, bool websocket, size_t max_connections) : server(s), ws(websocket), conns(max_connections, websocket ? "ws" : "http") {}

  Server& server;
  const bool ws;
  ConnLimit conns;
  // HTTP
  std::vector<std::string> cors;  // lower case
  bool all_cors = false;
  std::set<std::string> vhosts;  // lower case
  bool all_hosts = false;
  // WebSocket
  std::set<std::string> origins;  // lower case
  bool all_origins = false;
  size_t max_message = kDefaultMaxMessageSize;
  size_t max_unsent = kDefaultMaxUnsent;
  std::chrono::milliseconds unsent_timeout = kDefaultUnsentTimeout;
  std::chrono::milliseconds idle_timeout{0};
  std::chrono::milliseconds message_timeout{0};

  // The endpoint's I/O context; requests of WebSocket connections are posted
  // to it. Set by the endpoint before it accepts.
  asio::io_context* ioc = nullptr;
};

// ---- WebSocket ----

// The socket of an upgraded connection. A client may send its first frames in
// the same segment as the upgrade request; those bytes were read with the
// request, and the frame reader gets them before anything read from the socket.
class UpgradedStream final : public beast::buffered_read_stream<beast::tcp_stream, beast::flat_buffer> {
 public:
  UpgradedStream(tcp::socket socket, beast::flat_buffer read_past_request)
      : buffered_read_stream(std::move(socket)) {
    buffer() = std::move(read_past_request);
  }
};

// Closing the connection (the sessions close asynchronously only) closes the
// TCP stream under the buffer.
template <class Handler>
void async_teardown(beast::role_type role, UpgradedStream& stream, Handler&& handler) {
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// A WebSocket connection after the upgrade: one JSON message per text frame.
class WsSession final : public StreamSession<WsSession, Shared> {
 public:
  // read_past_request: the bytes that came after the upgrade request.
  WsSession(tcp::socket socket, beast::flat_buffer read_past_request, std::shared_ptr<Shared> shared,
            ConnLimit::Slot slot)
      : StreamSession(shared, shared->max_unsent, shared->unsent_timeout),
        ws_(std::move(socket), std::move(read_past_request)),
        message_timer_(ws_.get_executor()),
        slot_(std::move(slot)) {}

  void Accept(http::request<http::string_body> req) {
    Track();
    beast::get_lowest_layer(ws_).expires_never();
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = host_->idle_timeout;
    timeouts.keep_alive_pings = true;
    ws_.set_option(timeouts);
    ws_.read_message_max(host_->max_message);
    ws_.text(true);
    ws_.async_accept(req, [self = shared_from_this()](beast::error_code ec) { self->OnAccept(ec); });
  }

 private:
  friend StreamSession;

  // A strand: the socket was accepted on one.
  auto executor() { return ws_.get_executor(); }

  template <class Handler>
  void AsyncWriteMessage(asio::const_buffer message, Handler&& handler) {
    ws_.async_write(message, std::forward<Handler>(handler));
  }

  void CloseSocket() {
    message_timer_.cancel();
    beast::error_code ec;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  void ContinueReading() { DoRead(); }

  void OnAccept(beast::error_code ec) {
    if (ec) return;
    // Requests run on the endpoint's I/O threads, off the session's strand:
    // the session reads on while they run, and several may run at once.
    auto conn = host_->server.OpenConn(std::make_shared<SessionTransport<WsSession>>(weak_from_this()),
                                       OptionMethodInvocation | OptionSubscriptions,
                                       [ioc = host_->ioc](std::function<void()> request) {
                                         asio::post(*ioc, [request = std::move(request)] {
                                           IoRunners::RequestScope scope;
                                           request();
                                         });
                                       });
    if (!conn) {
      CloseNow();
      return;
    }
    Attach(std::move(conn));
    DoRead();
  }

  // Reads a message piece by piece, so that one whose first bytes arrived
  // and whose rest does not come within the message timeout ends the
  // connection (the idle timeout alone would let a peer trickle it).
  void DoRead() {
    ws_.async_read_some(buffer_, kReadChunk,
                        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec) return ReadFailed();
    if (!ws_.is_message_done()) {
      if (!message_started_) {
        message_started_ = true;
        message_timer_.expires_after(host_->message_timeout);
        message_timer_.async_wait([self = shared_from_this()](beast::error_code wait_ec) {
          if (wait_ec || !self->message_started_) return;
          log::Debug("WebSocket message not completed in time, closing the connection");
          self->ReadFailed();
        });
      }
      DoRead();
      return;
    }
    if (message_started_) {
      message_started_ = false;
      message_timer_.cancel();
    }
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    if (Deliver(std::move(text))) DoRead();
  }

  static constexpr size_t kReadChunk = 64 * 1024;

  websocket::stream<UpgradedStream> ws_;
  beast::flat_buffer buffer_;
  asio::steady_timer message_timer_;
  ConnLimit::Slot slot_;
  // Used on the session's strand only.
  bool message_started_ = false;  // part of a message has arrived
};

// ---- HTTP ----

bool IsJsonContentType(std::string_view value) {
  const std::string media = Lower(Trim(value.substr(0, value.find(';'))));
  return media == "application/json" || media == "application/json-rpc" || media == "application/jsonrequest";
}

// The host name of a Host header, without the port.
std::string HostName(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    return Lower(host.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  if (std::count(host.begin(), host.end(), ':') == 1) host = host.substr(0, host.find(':'));
  return Lower(host);
}

// The head of an HTTP/1.x response, written straight into a reused buffer:
// the status line, the given fields, then Connection (where the version's
// default does not already say it) and Content-Length.
class ResponseHead {
 public:
  explicit ResponseHead(std::string& out) : out_(out) {}

  void Start(http::status status, unsigned version) {
    out_.clear();
    out_ += "HTTP/";
    out_ += static_cast<char>('0' + version / 10 % 10);
    out_ += '.';
    out_ += static_cast<char>('0' + version % 10);
    out_ += ' ';
    AppendNumber(static_cast<unsigned>(status));
    out_ += ' ';
    out_ += http::obsolete_reason(status);
    out_ += "\r\n";
    version_ = version;
  }
  void Field(std::string_view name, std::string_view value) {
    out_ += name;
    out_ += ": ";
    out_ += value;
    out_ += "\r\n";
  }
  void Finish(bool keep_alive, size_t content_length) {
    if (version_ >= 11 && !keep_alive) Field("Connection", "close");
    if (version_ < 11 && keep_alive) Field("Connection", "keep-alive");
    out_ += "Content-Length: ";
    AppendNumber(content_length);
    out_ += "\r\n\r\n";
  }

 private:
  void AppendNumber(size_t n) {
    char digits[20];
    size_t i = sizeof digits;
    do {
      digits[--i] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0);
    out_.append(digits + i, sizeof digits - i);
  }

  std::string& out_;
  unsigned version_ = 11;
};

class HttpSession final : public std::enable_shared_from_this<HttpSession>, public Abandonable {
 public:
  HttpSession(tcp::socket socket, std::shared_ptr<Shared> shared, ConnLimit::Slot slot)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), shared_(std::move(shared)), slot_(std::move(slot)) {}
  ~HttpSession() override { shared_->Untrack(this); }

  void Run() {
    shared_->Track(this, weak_from_this());
    // The acceptor's thread may not be the connection's: start on the
    // connection's executor, where all its later handlers run.
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] {
      self->DoRead();
      self->WaitDeadline();
    });
  }

  void Abandon() override { Close(); }

  // Idle while it waits for a request (a request's first bytes included:
  // one that trickles in is as good as none).
  int64_t IdleSince() const override { return idle_since_.load(); }
  void CloseIdle() override {
    (void)shared_->gate.Run([&] {
      asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->idle_since_.load() != 0) self->Close();
      });
    });
  }

 private:
  using Request = http::request<http::string_body>;

  // Reading a request and writing its answer must finish within kHTTPTimeout
  // of the read's start, which also bounds how long an idle keep-alive
  // connection stays open. The deadline moves with every request, but the
  // timer is armed only when it runs out: a moved deadline sends it back to
  // sleep. So a request costs one clock read here, not a timer operation.
  void WaitDeadline() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->closed_) return;
      if (std::chrono::steady_clock::now() >= self->deadline_) {
        self->Close();
        return;
      }
      self->WaitDeadline();
    });
  }

  void DoRead() {
    // Near the connection cap an idle keep-alive connection is given less.
    deadline_ = std::chrono::steady_clock::now() + (shared_->conns.Near() ? kHTTPTimeoutNearCap : kHTTPTimeout);
    idle_since_ = SteadyNow();
    parser_.emplace();
    // A WebSocket endpoint only reads upgrade requests, which have no body.
    parser_->body_limit(shared_->ws ? 0 : kMaxHTTPRequestContentLength);
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    idle_since_ = 0;
    if (ec == http::error::body_limit) {
      // A declared length over the limit fails as soon as the header is in
      // (its fields are already parsed); a chunked body fails once it grows
      // past the limit. Either way the rest is not read, so the connection
      // cannot go on.
      const uint64_t limit = shared_->ws ? 0 : kMaxHTTPRequestContentLength;
      const auto declared = parser_->get().find(http::field::content_length);
      std::string text = declared != parser_->get().end()
                             ? support::GoFormat("content length too large (%s>%d)\n", declared->value(), limit)
                             : support::GoFormat("request body too large (limit %d bytes)\n", limit);
      SendPlain(http::status::payload_too_large, std::move(text), 11, false);
      return;
    }
    if (ec) {
      Close();
      return;
    }
    Handle(parser_->release());
  }

  // A text/plain answer; the connection closes after it unless keep_alive.
  void SendPlain(http::status status, std::string text, unsigned version, bool keep_alive,
                 std::string_view allow = {}) {
    ResponseHead head(head_);
    head.Start(status, version);
    head.Field("Content-Type", "text/plain; charset=utf-8");
    head.Field("X-Content-Type-Options", "nosniff");
    if (!allow.empty()) head.Field("Allow", allow);
    head.Finish(keep_alive, text.size());
    body_ = std::move(text);
    Send(keep_alive);
  }

  void Handle(Request req) {
    if (shared_->ws) {
      HandleUpgrade(std::move(req));
      return;
    }
    const bool keep_alive = req.keep_alive();
    const unsigned version = req.version();
    if (!HostAllowed(req)) {
      SendPlain(http::status::forbidden, "invalid host specified\n", version, keep_alive);
      return;
    }
    const auto origin = req.find(http::field::origin);
    std::optional<std::string> allow_origin;
    if (origin != req.end()) allow_origin = CorsOrigin(origin->value());

    ResponseHead head(head_);
    if (req.method() == http::verb::options) {
      head.Start(http::status::ok, version);
      if (allow_origin) {
        head.Field("Access-Control-Allow-Origin", *allow_origin);
        head.Field("Access-Control-Allow-Methods", "POST");
        if (auto h = req.find(http::field::access_control_request_headers); h != req.end()) {
          head.Field("Access-Control-Allow-Headers", h->value());
        }
        head.Field("Access-Control-Max-Age", "600");
        head.Field("Vary", "Origin, Access-Control-Request-Method, Access-Control-Request-Headers");
      }
      head.Finish(keep_alive, 0);
      body_.clear();
      Send(keep_alive);
      return;
    }
    if (req.method() != http::verb::post) {
      SendPlain(http::status::method_not_allowed, "method not allowed\n", version, keep_alive, "POST, OPTIONS");
      return;
    }
    if (!IsJsonContentType(req[http::field::content_type])) {
      SendPlain(http::status::unsupported_media_type, "invalid content type, only application/json is supported\n",
                version, keep_alive);
      return;
    }
    {
      IoRunners::RequestScope scope;
      body_ = shared_->server.ServeSingleRequest(req.body(), OptionMethodInvocation);
    }
    head.Start(http::status::ok, version);
    head.Field("Content-Type", "application/json");
    if (allow_origin) {
      head.Field("Access-Control-Allow-Origin", *allow_origin);
      head.Field("Vary", "Origin");
    }
    head.Finish(keep_alive, body_.size());
    Send(keep_alive);
  }

  bool HostAllowed(const Request& req) const {
    if (shared_->all_hosts) return true;
    const auto host = req.find(http::field::host);
    if (host == req.end()) return true;  // HTTP/1.0 clients; browsers always send it
    return shared_->vhosts.contains(HostName(host->value()));
  }

  std::optional<std::string> CorsOrigin(std::string_view origin) const {
    if (shared_->all_cors) return std::string("*");
    const std::string lower = Lower(origin);
    for (const auto& allowed : shared_->cors) {
      if (allowed == lower || AnyPortMatches(allowed, lower)) return std::string(origin);
    }
    return std::nullopt;
  }

  // "http://localhost:*" allows the origin on every port (local pages are
  // served from whatever port their development server took).
  static bool AnyPortMatches(std::string_view allowed, std::string_view origin) {
    if (!allowed.ends_with(":*")) return false;
    allowed.remove_suffix(1);
    if (!origin.starts_with(allowed) || origin.size() == allowed.size()) return false;
    origin.remove_prefix(allowed.size());
    return origin.size() <= 5 && std::all_of(origin.begin(), origin.end(), [](char c) { return c >= '0' && c <= '9'; });
  }

  void HandleUpgrade(Request req) {
    if (!websocket::is_upgrade(req)) {
      SendPlain(http::status::bad_request, "websocket upgrade expected\n", req.version(), false);
      return;
    }
    const std::string origin = Lower(req[http::field::origin]);
    if (!shared_->all_origins && !shared_->origins.contains(origin)) {
      log::Debug(support::GoFormat("origin '%s' not allowed on WS-RPC interface\n", origin));
      SendPlain(http::status::forbidden, support::GoFormat("origin %s not allowed\n", origin), req.version(), false);
      return;
    }
    closed_ = true;  // the socket moves on; this session ends
    timer_.cancel();
    std::make_shared<WsSession>(std::move(socket_), std::move(buffer_), shared_, std::move(slot_))
        ->Accept(std::move(req));
  }

  // Writes head_ and body_ in gathered writes, then reads the next request
  // or closes. An answer that does not go out in one write is watched: each
  // write that makes progress gives the peer kWriteStall more.
  void Send(bool keep_alive) {
    sent_ = 0;
    keep_alive_ = keep_alive;
    WriteSome();
  }

  void WriteSome() {
    std::array<asio::const_buffer, 2> buffers{asio::buffer(head_), asio::buffer(body_)};
    if (sent_ < head_.size()) {
      buffers[0] = asio::buffer(head_) + sent_;
    } else {
      buffers[0] = asio::const_buffer();
      buffers[1] = asio::buffer(body_) + (sent_ - head_.size());
    }
    socket_.async_write_some(buffers, [self = shared_from_this()](beast::error_code ec, size_t n) {
      HttpSession& s = *self;
      if (ec) {
        s.Close();
        return;
      }
      s.sent_ += n;
      if (s.sent_ < s.head_.size() + s.body_.size()) {
        const bool watched = s.stalling_;
        s.stalling_ = true;
        s.deadline_ = std::chrono::steady_clock::now() + kWriteStall;
        if (!watched) s.WaitDeadline();  // the timer may sleep past the stall limit: wake it then
        s.WriteSome();
        return;
      }
      s.stalling_ = false;
      if (!s.keep_alive_) {
        s.Close();
        return;
      }
      s.DoRead();
    });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    socket_.close(ec);
  }

  tcp::socket socket_;
  asio::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  // The response being written; both keep their capacity across requests.
  std::string head_;
  std::string body_;
  const std::shared_ptr<Shared> shared_;
  ConnLimit::Slot slot_;  // moves to the WebSocket session on an upgrade
  // Used on the session's strand only (or after the I/O threads stopped).
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<int64_t> idle_since_{0};  // see IdleSince
  size_t sent_ = 0;          // bytes of the answer written
  bool keep_alive_ = false;  // of the answer being written
  bool stalling_ = false;    // an answer is being written in several writes
  bool closed_ = false;
};

// ---- Endpoint ----

bool IsWildcardHost(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]"; }

// An endpoint runs its connections and their requests on one I/O context,
// through IoRunners: normally on one thread, with no hand-off between threads
// from reading a request to writing its answer; on more while requests hold
// the running ones. Every connection is on a strand, since its handlers may
// then move between threads.
class Endpoint final : public HTTPEndpoint {
 public:
  Endpoint(std::shared_ptr<Shared> shared, size_t threads)
      : acceptor_(ioc_), shared_(std::move(shared)), runners_(ioc_, threads) {
    shared_->ioc = &ioc_;
  }
  ~Endpoint() override { Stop(); }

  support::Error Listen(const std::string& host, uint16_t port) {
    beast::error_code ec;
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, ec);
    if (ec) return support::Errorf("listen tcp %s:%d: %s", host, port, ec.message());
    tcp::endpoint ep = results.begin()->endpoint();
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return support::Errorf("listen tcp %s:%d: %s", host, port, ec.message());
    const auto local = acceptor_.local_endpoint();
    port_ = local.port();
    endpoint_ = local.address().is_v6() ? "[" + local.address().to_string() + "]:" + std::to_string(port_)
                                        : local.address().to_string() + ":" + std::to_string(port_);
    DoAccept();
    runners_.Start();
    return {};
  }

  std::string endpoint() const override { return endpoint_; }
  uint16_t port() const override { return port_; }

  void Stop() override {
    if (stopped_) return;
    stopped_ = true;
    // Other threads may no longer post to the I/O context; then stop it and
    // shut the remaining sessions down from here.
    shared_->gate.Close();
    work_.reset();
    runners_.Stop();
    beast::error_code ec;
    acceptor_.close(ec);
    shared_->Drain(ioc_, "RPC endpoint stopped with sessions still referenced");
  }

 private:
  void DoAccept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
      if (ec) {
        log::Error("RPC accept failed", "err", ec.message());
        // Out of descriptors: accepting again at once would only spin.
        backoff_.expires_after(kAcceptBackoff);
        backoff_.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec && acceptor_.is_open()) DoAccept();
        });
        return;
      }
      // At the cap the connection idle the longest makes room.
      auto slot = shared_->conns.TryAcquire([this] { return shared_->CloseLongestIdle(); });
      if (!slot) {
        if (size_t unsaid = 0; refusals_.Due(unsaid)) {
          log::Warn("RPC connection refused: too many open", "max", shared_->conns.max(), "unlogged", unsaid);
        }
        socket.close(ec);
        DoAccept();
        return;
      }
      socket.set_option(tcp::no_delay(true), ec);
      std::make_shared<HttpSession>(std::move(socket), shared_, std::move(*slot))->Run();
      DoAccept();
    });
  }

  asio::io_context ioc_;
  // Keeps the runners running between connections, until Stop.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(ioc_)};
  tcp::acceptor acceptor_;
  asio::steady_timer backoff_{ioc_};
  RefusalLog refusals_;  // used by the accepting handler only
  const std::shared_ptr<Shared> shared_;
  IoRunners runners_;
  std::string endpoint_;
  uint16_t port_ = 0;
  bool stopped_ = false;
};

size_t DefaultThreads() { return std::max<size_t>(4, 2 * std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace

support::Result<std::unique_ptr<HTTPEndpoint>> NewHTTPServer(Server& server, HTTPConfig config) {
  auto shared = std::make_shared<Shared>(server, /*websocket=*/false, config.max_connections);
  for (const auto& o : config.cors) {
    if (o == "*") shared->all_cors = true;
    shared->cors.push_back(Lower(o));
  }
  for (const auto& h : config.vhosts) {
    if (h == "*") shared->all_hosts = true;
    shared->vhosts.insert(HostName(h.find(':') != std::string::npos && h.front() != '[' ? "[" + h + "]" : h));
  }
  if (!IsWildcardHost(config.host)) shared->vhosts.insert(HostName(config.host));
  auto ep = std::make_unique<Endpoint>(shared, config.threads ? config.threads : DefaultThreads());
  if (support::Error err = ep->Listen(config.host, config.port)) {
    return support::Fail(err);
  }
  return std::unique_ptr<HTTPEndpoint>(std::move(ep));
}

support::Result<std::unique_ptr<HTTPEndpoint>> NewWSServer(Server& server, WSConfig config) {
  auto shared = std::make_shared<Shared>(server, /*websocket=*/true, config.max_connections);
  shared->max_message = config.max_message_size;
  shared->max_unsent = config.max_unsent;
  shared->unsent_timeout = config.unsent_timeout;
  shared->idle_timeout = config.idle_timeout;
  shared->message_timeout = config.message_timeout;
  for (const auto& o : config.origins) {
    if (o == "*") shared->all_origins = true;
    shared->origins.insert(Lower(o));
  }
  if (config.origins.empty()) {
    shared->origins.insert("http://localhost");
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') shared->origins.insert("http://" + Lower(name));
  }
  std::string listed;
  for (const auto& o : shared->origins) listed += (listed.empty() ? "" : " ") + o;
  log::Debug(support::GoFormat("Allowed origin(s) for WS RPC interface %v\n", "[" + listed + "]"));
  auto ep = std::make_unique<Endpoint>(shared, config.threads ? config.threads : DefaultThreads());
  if (support::Error err = ep->Listen(config.host, config.port)) {
    return support::Fail(err);
  }
  return std::unique_ptr<HTTPEndpoint>(std::move(ep));
}

}  // namespace tarncore::rpc
