/*
 * Builds JSON-RPC POSTs, sends them over plain IPv4 sockets and cuts the answers out of the
 * received bytes. The blocking HttpConn and the epoll-driven RunLoop both open sockets with
 * ConnectTcp and append what recv gives to a buffer kept per connection. TakeHttpBody then either
 * removes one whole response from that buffer or leaves it as it was, so no parser state is
 * carried between calls. RunLoop has at most one request in flight per connection, which is why
 * one send time per connection is enough to compute latencies.
 */
#include "http_load.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace bench {

std::string JsonRpcBody(std::string_view method, std::string_view params) {
  // The id can be the same for every call because an answer is matched to its request by
  // connection. Both arguments go in unescaped.
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":")";
  body.append(method).append(R"(","params":)").append(params).append("}");
  return body;
}

std::string HttpPost(std::string_view body) {
  std::string req = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: ";
  req.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
  return req;
}

int ConnectTcp(const std::string& host, uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // inet_pton does no name lookup, so a host name fails here. ParseEndpoint turns "localhost" into
  // an address beforehand.
  if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return -1;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  // Without this, Nagle's algorithm could hold back a small request and inflate the measured
  // latency.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

// The value of the header named `name` (any case) in the head of a response.
std::optional<std::string_view> HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos) {
    const size_t start = pos + 2;
    // The head is cut before its blank line, so the last header has no line break after it and
    // ends at head.size().
    const size_t end = std::min(head.find("\r\n", start), head.size());
    const std::string_view line = head.substr(start, end - start);
    if (const size_t colon = line.find(':'); colon != std::string_view::npos && EqualsFolded(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      return value;
    }
    pos = end < head.size() ? end : std::string_view::npos;
  }
  return std::nullopt;
}

// A chunked body starting at `pos`: the body and where the response ends,
// or nullopt while more bytes are needed (or the framing is broken, which
// the caller's silence timeout then ends).
std::optional<std::pair<std::string, size_t>> ChunkedBody(const std::string& buf, size_t pos) {
  std::string body;
  for (;;) {
    const size_t line_end = buf.find("\r\n", pos);
    if (line_end == std::string::npos) return std::nullopt;
    size_t size = 0;
    // Parsing stops at the first character that is not a hex digit, so a chunk extension is
    // skipped: "A;x=1" gives 10.
    const auto [ptr, ec] = std::from_chars(buf.data() + pos, buf.data() + line_end, size, 16);
    if (ec != std::errc() || ptr == buf.data() + pos) return std::nullopt;
    pos = line_end + 2;
    if (size == 0) {
      // Trailers, if any, end with an empty line.
      const size_t end = buf.compare(pos, 2, "\r\n") == 0 ? pos : buf.find("\r\n\r\n", pos);
      // Without trailers, end is the empty line itself and 2 bytes are dropped; with trailers, end
      // is the break closing the last one and 4 are.
      if (end == std::string::npos || end + 2 > buf.size()) return std::nullopt;
      return std::pair{std::move(body), end + (end == pos ? 2 : 4)};
    }
    // The extra 2 bytes are the line break after the data: "5\r\nhello\r\n" has pos at 3 and needs
    // 3 + 5 + 2 = 10 bytes.
    if (buf.size() < pos + size + 2) return std::nullopt;
    body.append(buf, pos, size);
    pos += size + 2;
  }
}

}  // namespace

std::optional<std::string> TakeHttpBody(std::string& buf) {
  const size_t end = buf.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  const std::string_view head(buf.data(), end);
  if (auto te = HeaderValue(head, "Transfer-Encoding"); te && EqualsFolded(*te, "chunked")) {
    auto chunked = ChunkedBody(buf, end + 4);
    if (!chunked) return std::nullopt;
    // head and the header values are views into buf and must not be read after this.
    buf.erase(0, chunked->second);
    return std::move(chunked->first);
  }
  // With neither header the length stays 0, and the response ends with its head.
  size_t length = 0;
  if (auto cl = HeaderValue(head, "Content-Length")) std::from_chars(cl->data(), cl->data() + cl->size(), length);
  if (buf.size() < end + 4 + length) return std::nullopt;
  std::string body = buf.substr(end + 4, length);
  buf.erase(0, end + 4 + length);
  return body;
}

std::optional<Endpoint> ParseEndpoint(std::string_view url) {
  if (url.starts_with("http://")) url.remove_prefix(7);
  if (const size_t slash = url.find('/'); slash != std::string_view::npos) url = url.substr(0, slash);
  const size_t colon = url.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Endpoint ep{std::string(url.substr(0, colon)), 0};
  if (ep.host == "localhost") ep.host = "127.0.0.1";
  const auto port = url.substr(colon + 1);
  const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), ep.port);
  // The port must be all digits and fit 16 bits: "8545x", 70000 and 0 are all refused. There is no
  // default port.
  if (ec != std::errc() || ptr != port.data() + port.size() || ep.port == 0) return std::nullopt;
  return ep;
}

HttpConn::HttpConn(const std::string& host, uint16_t port) : fd_(ConnectTcp(host, port)) {}

HttpConn::~HttpConn() { Close(); }

HttpConn::HttpConn(HttpConn&& other) noexcept : fd_(other.fd_), buf_(std::move(other.buf_)) { other.fd_ = -1; }

HttpConn& HttpConn::operator=(HttpConn&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    buf_ = std::move(other.buf_);
  }
  return *this;
}

void HttpConn::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::optional<std::string> HttpConn::RoundTrip(std::string_view request) {
  if (fd_ < 0) return std::nullopt;
  // MSG_NOSIGNAL makes a connection closed by the peer an error return instead of a SIGPIPE that
  // would end the process.
  if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    Close();
    return std::nullopt;
  }
  char chunk[65536];
  for (;;) {
    if (auto body = TakeHttpBody(buf_)) return body;
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      Close();
      return std::nullopt;
    }
    buf_.append(chunk, static_cast<size_t>(n));
  }
}

bool RunLoop(const std::string& host, uint16_t port, size_t conns, const LoopHooks& hooks,
             std::chrono::milliseconds silence) {
  struct Conn {
    int fd = -1;
    std::string buf;
    Clock::time_point sent;
  };
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  if (ep < 0) return false;
  std::vector<Conn> all(conns);
  size_t active = 0;
  bool ok = true;
  // Sends c's next request, or closes c when there is none.
  auto advance = [&](size_t c) {
    Conn& conn = all[c];
    const std::string* req = hooks.next(c);
    if (req == nullptr) {
      // Only the epoll registration goes now; the socket is closed with the others at the end of
      // the run.
      epoll_ctl(ep, EPOLL_CTL_DEL, conn.fd, nullptr);
      --active;
      return true;
    }
    // Taken after next returns, so time it spent pacing does not count as latency.
    conn.sent = Clock::now();
    return send(conn.fd, req->data(), req->size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req->size());
  };
  for (size_t c = 0; ok && c < conns; ++c) {
    all[c].fd = ConnectTcp(host, port);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c;
    ok = all[c].fd >= 0 && epoll_ctl(ep, EPOLL_CTL_ADD, all[c].fd, &ev) == 0;
    if (ok) ++active;
  }
  for (size_t c = 0; ok && c < conns; ++c) ok = advance(c);
  char chunk[65536];
  epoll_event events[64];
  while (ok && active > 0) {
    const int n = epoll_wait(ep, events, 64, static_cast<int>(silence.count()));
    if (n <= 0) ok = false;
    for (int e = 0; ok && e < n; ++e) {
      const size_t c = events[e].data.u64;
      Conn& conn = all[c];
      // One recv per event is enough: epoll is level-triggered here and reports the socket again
      // while bytes remain.
      const ssize_t got = recv(conn.fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        ok = false;
        break;
      }
      conn.buf.append(chunk, static_cast<size_t>(got));
      const std::optional<std::string> body = TakeHttpBody(conn.buf);
      if (!body) continue;
      // answer must run before advance, which resets conn.sent and lets next overwrite the request
      // that answer may still read.
      ok = hooks.answer(c, *body, MicrosSince(conn.sent)) && advance(c);
    }
  }
  for (auto& conn : all) {
    if (conn.fd >= 0) close(conn.fd);
  }
  close(ep);
  return ok;
}

double Quantile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  if (!std::is_sorted(values.begin(), values.end())) std::sort(values.begin(), values.end());
  // Adding 0.5 rounds to the nearest index: for 100 values and q = 0.99, 0.99 * 99 + 0.5 = 98.51
  // gives index 98.
  const auto i = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(i, values.size() - 1)];
}

double MicrosSince(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

}  // namespace bench
