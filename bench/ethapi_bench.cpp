// The Ethereum API over HTTP on loopback: 8 clients, each a keep-alive
// connection sending one request at a time (all driven from one thread, so
// the load costs little next to the server), against a node
// serving a generated chain (the API's test backend: a real chain, pool and
// state). Reports requests per second, the median and 99th-percentile
// latency, and for the compute-heavy call the gas executed per second.
//
// Workloads: eth_blockNumber; a mix of eth_getBalance, eth_blockNumber and a
// small eth_call; eth_getBlockByNumber with full transactions of a
// 500-transaction block; an eth_call looping over 26 million gas.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "http_load.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/call.h"
#include "tarncore/internal/ethapi/testutil.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/server.h"

namespace {

using namespace tarncore;
using Clock = std::chrono::steady_clock;
using support::BigInt;
namespace ethapi = tarncore::internal::ethapi;

constexpr int kClients = 8;
constexpr auto kTimeLimit = std::chrono::seconds(10);

const common::Address kEcho = common::HexToAddress("0x00000000000000000000000000000000000000e0");
const common::Address kLoop = common::HexToAddress("0x00000000000000000000000000000000000000e1");
const common::Address kRecipient = common::HexToAddress("0x00000000000000000000000000000000000000bb");
constexpr int kBlockTxs = 500;

// Counts 1,000,000 down to zero: 26 gas per round.
const std::vector<uint8_t> kLoopCode = {0x62, 0x0f, 0x42, 0x40, 0x5b, 0x60, 0x01, 0x90,
                                        0x03, 0x80, 0x60, 0x04, 0x57, 0x00};

// One node for all workloads: two blocks, the second with 500 transfers.
struct Node {
  std::shared_ptr<ethapi::testutil::TestBackend> backend;
  std::unique_ptr<rpc::Server> server;
  std::unique_ptr<rpc::HTTPEndpoint> endpoint;

  Node() {
    ethapi::testutil::TestChainOptions opts;
    opts.gas_limit = 40'000'000;
    opts.alloc[kEcho] = {{0x60, 0x2a, 0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xf3}, {}, BigInt(0), 0};
    opts.alloc[kLoop] = {kLoopCode, {}, BigInt(0), 0};
    opts.blocks = 2;
    opts.gen = [&](size_t i, core::BlockGen& b) {
      if (i != 1) return;
      auto signer = core::types::MakeSigner(opts.config, b.header());
      for (int n = 0; n < kBlockTxs; ++n) {
        auto tx = core::types::NewTransaction(b.TxNonce(ethapi::testutil::TestBackend::KeyAddress()), kRecipient,
                                              BigInt(1), BigInt(21000), BigInt(1), {});
        b.AddTx(*core::types::SignTx(*tx, *signer, ethapi::testutil::TestBackend::Key()));
      }
    };
    backend = std::make_shared<ethapi::testutil::TestBackend>(opts);
    server = rpc::NewServer();
    for (auto& api : ethapi::GetAPIs(backend)) (void)server->RegisterName(api.Namespace, api.Service);
    rpc::HTTPConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = 0;
    endpoint = std::move(*rpc::NewHTTPServer(*server, cfg));
  }
};

Node& TheNode() {
  static Node node;
  return node;
}

std::string Body(const std::string& method, const std::string& params) { return bench::JsonRpcBody(method, params); }

// Whether an answer's body holds a result and no error. The members come
// in a fixed order ("jsonrpc", "id", then "result" or "error"), so only the
// head is looked at and a large answer is not scanned by the client.
bool IsResult(std::string_view body) {
  const std::string_view head = body.substr(0, 64);
  return head.find("\"result\"") != std::string_view::npos && head.find("\"error\"") == std::string_view::npos;
}

struct Totals {
  std::vector<double> latencies_us;
  double seconds = 0;
  bool wrong = false;
};

// clients keep-alive connections driven from one thread (bench::RunLoop),
// each sending its requests in turn (request i of connection c is
// requests[(c + i) % size]) until max_requests or the time limit.
Totals Run(const std::vector<std::string>& requests, int clients, int max_requests) {
  const uint16_t port = TheNode().endpoint->port();
  std::vector<int> sent(clients, 0);
  Totals t;
  t.latencies_us.reserve(static_cast<size_t>(clients) * static_cast<size_t>(max_requests));
  const auto start = Clock::now();
  const auto deadline = start + kTimeLimit;
  bench::LoopHooks hooks;
  hooks.next = [&](size_t c) -> const std::string* {
    if (sent[c] >= max_requests || Clock::now() >= deadline) return nullptr;
    return &requests[(c + static_cast<size_t>(sent[c]++)) % requests.size()];
  };
  hooks.answer = [&](size_t, std::string_view body, double latency_us) {
    if (!IsResult(body)) return false;
    t.latencies_us.push_back(latency_us);
    return true;
  };
  t.wrong = !bench::RunLoop("127.0.0.1", port, static_cast<size_t>(clients), hooks);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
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
}

void RunWorkload(benchmark::State& state, const std::vector<std::string>& bodies, int clients, int max_requests) {
  std::vector<std::string> requests;
  for (const auto& b : bodies) requests.push_back(bench::HttpPost(b));
  Totals t;
  for (auto _ : state) t = Run(requests, clients, max_requests);
  Report(state, t);
}

void BM_BlockNumber(benchmark::State& state) {
  RunWorkload(state, {Body("eth_blockNumber", "[]")}, kClients, 50000);
}

void BM_MixBalanceBlockNumberCall(benchmark::State& state) {
  RunWorkload(state,
              {Body("eth_getBalance", "[\"" + kRecipient.Hex() + "\",\"latest\"]"), Body("eth_blockNumber", "[]"),
               Body("eth_call", "[{\"to\":\"" + kEcho.Hex() + "\"},\"latest\"]")},
              kClients, 30000);
}

void BM_FullBlock500Txs(benchmark::State& state) {
  RunWorkload(state, {Body("eth_getBlockByNumber", "[\"0x2\",true]")}, kClients, 1000);
}

void BM_ComputeCall(benchmark::State& state) {
  // The gas of one run, measured directly.
  auto& node = TheNode();
  ethapi::ApiConfig config;
  ethapi::Deadlines deadlines;
  ethapi::CallArgs args;
  args.To = kLoop;
  auto r = ethapi::DoCall(rpc::Context(), ethapi::CallEnv{*node.backend, config, deadlines}, args,
                          ethapi::BlockNumberOrHash{}, nullptr, Clock::now() + std::chrono::seconds(30));
  if (!r || !*r || (*r)->vm_err) {
    state.SkipWithError("the loop does not run");
    return;
  }
  const double gas = static_cast<double>((*r)->gas_used);
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::string> requests = {bench::HttpPost(Body("eth_call", "[{\"to\":\"" + kLoop.Hex() + "\"},\"latest\"]"))};
  Totals t;
  for (auto _ : state) t = Run(requests, clients, 20);
  Report(state, t);
  if (!t.latencies_us.empty()) {
    state.counters["Mgas_per_s"] = gas * static_cast<double>(t.latencies_us.size()) / t.seconds / 1e6;
  }
}

BENCHMARK(BM_BlockNumber)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_MixBalanceBlockNumberCall)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_FullBlock500Txs)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ComputeCall)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
