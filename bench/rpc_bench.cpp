// JSON-RPC throughput and latency on loopback: 8 clients, each sending one
// request at a time to a trivial method, over HTTP keep-alive and over
// WebSocket. Reports requests per second and the 99th-percentile latency.
// Each run is bounded by a request count and a time limit.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tarncore/rpc/http.h"
#include "tarncore/rpc/server.h"

namespace {

using namespace tarncore::rpc;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 8;
constexpr int kRequestsPerClient = 25000;
constexpr auto kTimeLimit = std::chrono::seconds(20);

class BenchService {
 public:
  static void RpcMethods(MethodTable<BenchService>& t) { t.Method("Ping", &BenchService::Ping); }
  std::string Ping() { return "pong"; }
};

const std::string kRequest = R"({"jsonrpc":"2.0","id":1,"method":"bench_ping","params":[]})";
const std::string kAnswer = R"({"jsonrpc":"2.0","id":1,"result":"pong"})" "\n";

std::unique_ptr<Server> NewBenchServer() {
  auto server = NewServer();
  (void)server->RegisterName("bench", std::make_shared<BenchService>());
  return server;
}

struct Totals {
  std::vector<double> latencies_us;
  double seconds = 0;
  double cpu_seconds = 0;  // the whole process: server and clients
  bool wrong = false;
};

double ProcessCpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// Runs fn(client, deadline) on kClients threads; fn returns its latencies.
template <class Fn>
Totals RunClients(Fn fn) {
  std::vector<std::vector<double>> per(kClients);
  std::atomic<bool> wrong{false};
  const double cpu_start = ProcessCpuSeconds();
  const auto start = Clock::now();
  const auto deadline = start + kTimeLimit;
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < kClients; ++c) {
      threads.emplace_back([&, c] {
        if (!fn(per[c], deadline)) wrong = true;
      });
    }
  }
  Totals t;
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.cpu_seconds = ProcessCpuSeconds() - cpu_start;
  for (auto& p : per) t.latencies_us.insert(t.latencies_us.end(), p.begin(), p.end());
  t.wrong = wrong;
  return t;
}

void Report(benchmark::State& state, Totals& t) {
  if (t.wrong || t.latencies_us.empty()) {
    state.SkipWithError("wrong or missing answers");
    return;
  }
  std::sort(t.latencies_us.begin(), t.latencies_us.end());
  state.counters["req_per_s"] = static_cast<double>(t.latencies_us.size()) / t.seconds;
  state.counters["p50_us"] = t.latencies_us[t.latencies_us.size() / 2];
  state.counters["p99_us"] = t.latencies_us[t.latencies_us.size() * 99 / 100];
  state.counters["requests"] = static_cast<double>(t.latencies_us.size());
  // CPU spent per request by server and clients together; with the machine to
  // itself, cores / this is the ceiling on requests per second.
  state.counters["cpu_us_per_req"] = t.cpu_seconds * 1e6 / static_cast<double>(t.latencies_us.size());
}

// A minimal HTTP/1.1 keep-alive client on a blocking socket, so the load
// generator costs as little CPU as possible next to the server.
bool HttpClient(uint16_t port, std::vector<double>& lat, Clock::time_point deadline) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string req = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(kRequest.size()) + "\r\n\r\n" + kRequest;
  std::string buf;
  char chunk[4096];
  lat.reserve(kRequestsPerClient);
  bool ok = true;
  for (int i = 0; i < kRequestsPerClient && Clock::now() < deadline; ++i) {
    const auto t0 = Clock::now();
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
      ok = false;
      break;
    }
    // Read one response: header, then Content-Length bytes of body.
    size_t body_at = std::string::npos, length = 0;
    for (;;) {
      if (body_at == std::string::npos) {
        const size_t end = buf.find("\r\n\r\n");
        if (end != std::string::npos) {
          body_at = end + 4;
          const size_t cl = buf.find("Content-Length: ");
          length = cl < end ? std::stoul(buf.substr(cl + 16)) : 0;
        }
      }
      if (body_at != std::string::npos && buf.size() >= body_at + length) break;
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        close(fd);
        return false;
      }
      buf.append(chunk, static_cast<size_t>(n));
    }
    if (buf.compare(body_at, length, kAnswer) != 0) ok = false;
    buf.erase(0, body_at + length);
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  close(fd);
  return ok;
}

bool WsClient(uint16_t port, std::vector<double>& lat, Clock::time_point deadline) {
  namespace beast = boost::beast;
  boost::asio::io_context ioc;
  beast::websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
  beast::error_code ec;
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return false;
  ws.next_layer().set_option(boost::asio::ip::tcp::no_delay(true));
  ws.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& r) { r.set(beast::http::field::origin, "http://localhost"); }));
  ws.handshake("localhost", "/", ec);
  if (ec) return false;
  ws.text(true);
  beast::flat_buffer buf;
  lat.reserve(kRequestsPerClient);
  bool ok = true;
  for (int i = 0; i < kRequestsPerClient && Clock::now() < deadline; ++i) {
    const auto t0 = Clock::now();
    ws.write(boost::asio::buffer(kRequest), ec);
    if (!ec) ws.read(buf, ec);
    if (ec) return false;
    if (beast::buffers_to_string(buf.data()) != kAnswer) ok = false;
    buf.consume(buf.size());
    lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ws.close(beast::websocket::close_code::normal, ec);
  return ok;
}

void BM_HTTPKeepAlive8Clients(benchmark::State& state) {
  auto server = NewBenchServer();
  HTTPConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = 0;
  cfg.threads = static_cast<size_t>(state.range(0));
  auto ep = NewHTTPServer(*server, cfg);
  if (!ep) {
    state.SkipWithError(ep.error().Text().c_str());
    return;
  }
  const uint16_t port = (*ep)->port();
  Totals t;
  for (auto _ : state) {
    t = RunClients([port](std::vector<double>& lat, Clock::time_point d) { return HttpClient(port, lat, d); });
  }
  Report(state, t);
}

void BM_WebSocket8Clients(benchmark::State& state) {
  auto server = NewBenchServer();
  WSConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = 0;
  auto ep = NewWSServer(*server, cfg);
  if (!ep) {
    state.SkipWithError(ep.error().Text().c_str());
    return;
  }
  const uint16_t port = (*ep)->port();
  Totals t;
  for (auto _ : state) {
    t = RunClients([port](std::vector<double>& lat, Clock::time_point d) { return WsClient(port, lat, d); });
  }
  Report(state, t);
}

// Argument: the endpoint's I/O threads.
BENCHMARK(BM_HTTPKeepAlive8Clients)->Arg(1)->Arg(2)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_WebSocket8Clients)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
