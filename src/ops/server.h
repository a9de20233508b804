// Server: the operator's HTTP listener (--metrics). It answers
//   GET /metrics  the metrics registry and the process's figures in the
//                 Prometheus text format (0.0.4)
//   GET /health   200 or 503 with a small JSON body (see health.h)
//   GET /         the status page, a self-contained HTML file
//   POST /rpc     JSON-RPC limited to the public namespaces, for the page
// and 404 or 405 otherwise.
//
// Threads: one Asio thread runs every connection, so a scrape never waits
// behind another; it is stopped and joined by the destructor. Handlers run
// on it and must not block for long (the JSON-RPC handler is bounded by the
// node's own call limits).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "support/result.h"

namespace ops {

struct ServerConfig {
  std::string addr = "127.0.0.1";
  int port = 6060;  // 0: any free port
  size_t max_connections = 64;
  size_t max_body = 1 << 20;  // bytes of one POST /rpc
};

struct Handlers {
  // Brings the registry's sampled gauges up to date before a scrape.
  std::function<void()> sample;
  // The health verdict: status code and JSON body.
  std::function<std::pair<int, std::string>()> health;
  // Answers one JSON-RPC message (a request or batch).
  std::function<std::string(std::string_view)> rpc;
};

class Server {
 public:
  // Binds and starts serving; the error names the address when binding fails.
  static support::Result<std::unique_ptr<Server>> Start(const ServerConfig& config, Handlers handlers);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "host:port" as bound.
  std::string Addr() const;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The /metrics body: the registry's readings, then the process's figures.
std::string MetricsText();

}  // namespace ops
