// JSON-RPC throughput and latency on loopback: 8 clients, each with one
// keep-alive connection sending one request at a time to a trivial method,
// over HTTP and over WebSocket, through the real endpoints with all their
// checks. Reports requests per second, the median and 99th-percentile
// latency, and the CPU the whole process (server and clients) spent per
// request. Each run is bounded by a request count and a time limit.
//
// The clients run in this process, on the same cores as the server, so
// their cost counts against the server's throughput. Two kinds of load
// generator:
//   - 8 client threads on blocking sockets: each thread sleeps in recv while
//     its request is served, so every answer costs a thread wake-up;
//   - 8 connections driven from one or two threads through epoll, as load
//     generators built for this do: a thread wakes once for all the
//     answers that are ready.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_load.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/json_stream.h"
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
const std::string kHttpRequest = bench::HttpPost(kRequest);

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

// Runs fn(latencies, deadline) on `threads` threads, each given the latency
// lists of its share of the kClients connections; fn returns whether every
// answer was right.
template <class Fn>
Totals RunClients(int threads, Fn fn) {
  std::vector<std::vector<double>> per(kClients);
  for (auto& p : per) p.reserve(kRequestsPerClient);
  std::atomic<bool> wrong{false};
  const double cpu_start = ProcessCpuSeconds();
  const auto start = Clock::now();
  const auto deadline = start + kTimeLimit;
  {
    std::vector<std::jthread> running;
    for (int t = 0; t < threads; ++t) {
      std::vector<std::vector<double>*> mine;
      for (int c = t; c < kClients; c += threads) mine.push_back(&per[c]);
      running.emplace_back([&, mine] {
        if (!fn(mine, deadline)) wrong = true;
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

// One blocking keep-alive connection per thread: one send and (usually) one
// recv per request.
bool HttpClient(uint16_t port, std::vector<double>& lat, Clock::time_point deadline) {
  bench::HttpConn conn("127.0.0.1", port);
  bool ok = conn.ok();
  for (int i = 0; ok && i < kRequestsPerClient && Clock::now() < deadline; ++i) {
    const auto t0 = Clock::now();
    const std::optional<std::string> answer = conn.RoundTrip(kHttpRequest);
    ok = answer && *answer == kAnswer;
    lat.push_back(bench::MicrosSince(t0));
  }
  return ok;
}

// Several keep-alive connections on one thread through epoll, each with one
// request outstanding at a time.
bool HttpLoopClient(uint16_t port, const std::vector<std::vector<double>*>& lats, Clock::time_point deadline) {
  bench::LoopHooks hooks;
  hooks.next = [&](size_t c) -> const std::string* {
    return lats[c]->size() < static_cast<size_t>(kRequestsPerClient) && Clock::now() < deadline ? &kHttpRequest : nullptr;
  };
  hooks.answer = [&](size_t c, std::string_view body, double latency_us) {
    lats[c]->push_back(latency_us);
    return body == kAnswer;
  };
  return bench::RunLoop("127.0.0.1", port, lats.size(), hooks, std::chrono::seconds(1));
}

// A WebSocket client: the handshake through Beast, then frames written and
// read directly on the socket, so the load generator costs one send and one
// recv per request. Client frames are masked, with a fresh key each.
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
  const int fd = ws.next_layer().native_handle();

  std::string frame(6 + kRequest.size(), '\0');
  frame[0] = static_cast<char>(0x81);  // final text frame
  frame[1] = static_cast<char>(0x80 | kRequest.size());
  uint32_t key_state = 0x9e3779b9u ^ port;
  std::string buf;
  char chunk[4096];
  bool ok = true;
  for (int i = 0; ok && i < kRequestsPerClient && Clock::now() < deadline; ++i) {
    const auto t0 = Clock::now();
    key_state ^= key_state << 13, key_state ^= key_state >> 17, key_state ^= key_state << 5;
    std::memcpy(&frame[2], &key_state, 4);
    for (size_t j = 0; j < kRequest.size(); ++j) frame[6 + j] = static_cast<char>(kRequest[j] ^ frame[2 + j % 4]);
    if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return false;
    // The answer: one unmasked text frame, short enough for a 1- or 2-byte length.
    for (;;) {
      if (buf.size() >= 2) {
        size_t header = 2, length = static_cast<unsigned char>(buf[1]) & 0x7f;
        if (length == 127) return false;
        if (length == 126) {
          header = 4;
          length = buf.size() >= 4 ? (static_cast<unsigned char>(buf[2]) << 8) | static_cast<unsigned char>(buf[3])
                                   : SIZE_MAX - 4;
        }
        if (buf.size() >= header + length) {
          ok = static_cast<unsigned char>(buf[0]) == 0x81 && buf.compare(header, length, kAnswer) == 0;
          buf.erase(0, header + length);
          break;
        }
      }
      const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    lat.push_back(bench::MicrosSince(t0));
  }
  const char close_frame[] = {static_cast<char>(0x88), static_cast<char>(0x80), 0, 0, 0, 0};
  (void)send(fd, close_frame, sizeof close_frame, MSG_NOSIGNAL);
  return ok;
}

// Serves the bench service on an endpoint made by make_endpoint (with at most
// state.range(0) I/O threads), runs client on `threads` threads against its
// port and reports.
template <class Config, class MakeEndpoint, class Client>
void RunAgainstEndpoint(benchmark::State& state, MakeEndpoint make_endpoint, int threads, Client client) {
  auto server = NewBenchServer();
  Config cfg;
  cfg.host = "127.0.0.1";
  cfg.port = 0;
  cfg.threads = static_cast<size_t>(state.range(0));
  auto ep = make_endpoint(*server, cfg);
  if (!ep) {
    state.SkipWithError(ep.error().Text().c_str());
    return;
  }
  const uint16_t port = (*ep)->port();
  Totals t;
  for (auto _ : state) {
    t = RunClients(threads, [port, &client](const std::vector<std::vector<double>*>& lats, Clock::time_point d) {
      return client(port, lats, d);
    });
  }
  Report(state, t);
}

auto MakeHttp = [](Server& server, const HTTPConfig& cfg) { return NewHTTPServer(server, cfg); };

// Argument 0: the endpoint's most I/O threads.
void BM_HTTPKeepAlive8Clients(benchmark::State& state) {
  RunAgainstEndpoint<HTTPConfig>(state, MakeHttp, kClients,
                                 [](uint16_t port, const std::vector<std::vector<double>*>& lats,
                                    Clock::time_point d) { return HttpClient(port, *lats[0], d); });
}

// Arguments: the endpoint's most I/O threads, client threads.
void BM_HTTPKeepAlive8ConnsEventLoop(benchmark::State& state) {
  RunAgainstEndpoint<HTTPConfig>(state, MakeHttp, static_cast<int>(state.range(1)), HttpLoopClient);
}

// Argument 0: the endpoint's most I/O threads.
void BM_WebSocket8Clients(benchmark::State& state) {
  RunAgainstEndpoint<WSConfig>(
      state, [](Server& server, const WSConfig& cfg) { return NewWSServer(server, cfg); }, kClients,
      [](uint16_t port, const std::vector<std::vector<double>*>& lats, Clock::time_point d) {
        return WsClient(port, *lats[0], d);
      });
}

// Many small values arriving in one read (a client pipelining requests over
// IPC): splitting must stay linear in the bytes, whatever the count.
void BM_SplitManySmallValues(benchmark::State& state) {
  std::string chunk;
  for (int64_t i = 0; i < state.range(0); ++i) chunk += R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber"})";
  for (auto _ : state) {
    tarncore::rpc::JsonStreamSplitter s;
    s.Feed(chunk);
    size_t n = 0;
    while (s.Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}

BENCHMARK(BM_SplitManySmallValues)->Arg(1000)->Arg(100000);
BENCHMARK(BM_HTTPKeepAlive8Clients)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_HTTPKeepAlive8ConnsEventLoop)
    ->Args({4, 1})
    ->Args({4, 2})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_WebSocket8Clients)->Arg(1)->Arg(4)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
