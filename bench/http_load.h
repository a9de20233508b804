// A small keep-alive HTTP/1.1 client for load generators: JSON-RPC request
// building, blocking connections, and an epoll loop that keeps one request
// in flight on each of several connections from a single thread (a thread
// wakes once for all the answers that are ready, so the client costs little
// next to the server it measures).
//
// Answers carry a Content-Length (as the node's HTTP endpoint does) or come
// in chunked transfer encoding (as other nodes' may).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

// {"jsonrpc":"2.0","id":1,"method":<method>,"params":<params>}; params is JSON text.
std::string JsonRpcBody(std::string_view method, std::string_view params);
// A complete keep-alive POST of body to "/".
std::string HttpPost(std::string_view body);

// A TCP connection to host:port (an IPv4 address) with TCP_NODELAY; -1 on failure.
int ConnectTcp(const std::string& host, uint16_t port);

// The body of the first complete response in buf (Content-Length or
// chunked; header names in any case), which is then dropped from buf;
// nullopt while more bytes are needed.
std::optional<std::string> TakeHttpBody(std::string& buf);

// Splits "http://host:port" (or "host:port"); nullopt when malformed.
struct Endpoint {
  std::string host;
  uint16_t port = 0;
};
std::optional<Endpoint> ParseEndpoint(std::string_view url);

// One blocking keep-alive connection.
class HttpConn {
 public:
  HttpConn(const std::string& host, uint16_t port);
  ~HttpConn();
  HttpConn(HttpConn&& other) noexcept;
  HttpConn& operator=(HttpConn&& other) noexcept;
  HttpConn(const HttpConn&) = delete;
  HttpConn& operator=(const HttpConn&) = delete;

  bool ok() const { return fd_ >= 0; }
  // Sends a complete HTTP request and returns the answer's body; nullopt
  // when the connection failed (it is closed then).
  std::optional<std::string> RoundTrip(std::string_view request);
  // RoundTrip of a JSON-RPC call.
  std::optional<std::string> Call(std::string_view method, std::string_view params) {
    return RoundTrip(HttpPost(JsonRpcBody(method, params)));
  }

 private:
  void Close();

  int fd_ = -1;
  std::string buf_;
};

// What an event loop run asks of its caller, per connection index.
struct LoopHooks {
  // The next request to send on connection c, or nullptr to close c. The
  // pointee must stay valid until its answer arrives. May block to pace.
  std::function<const std::string*(size_t c)> next;
  // The answer's body to the last request on c and the time it took since
  // it was sent; returning false ends the run as failed.
  std::function<bool(size_t c, std::string_view body, double latency_us)> answer;
};

// Runs conns connections to host:port from the calling thread until every
// connection is closed by hooks.next. False on a connection failure, a
// refused answer, or no answer at all for `silence`.
bool RunLoop(const std::string& host, uint16_t port, size_t conns, const LoopHooks& hooks,
             std::chrono::milliseconds silence = std::chrono::seconds(5));

// The q-quantile (0..1) of values, which are sorted in place; 0 when empty.
double Quantile(std::vector<double>& values, double q);

double MicrosSince(Clock::time_point t0);

}  // namespace bench
