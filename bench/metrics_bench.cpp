// The metrics endpoint's costs: a whole /metrics body (registry snapshot,
// text exposition, /proc figures) for a registry of a quiet node and of a
// busy one, and what a metered JSON-RPC request pays per call.
#include <benchmark/benchmark.h>

#include <string>

#include "ops/server.h"
#include "support/metrics.h"
#include "support/metrics_text.h"

namespace {

namespace metrics = support::metrics;

// What a node's registry holds after serving `methods` JSON-RPC methods on
// `transports` transports: the fixed instruments, two counters per method
// and transport, and a latency histogram per method.
void Populate(int methods, int transports) {
  metrics::Enable(true);
  static const char* kTransports[] = {"http", "ws", "ipc", "inproc"};
  for (int t = 0; t < transports; ++t) {
    for (int m = 0; m < methods; ++m) {
      const std::string method = "eth_method" + std::to_string(m);
      const auto name = [&](const char* family) {
        return metrics::Labelled(family, {{"method", method}, {"transport", kTransports[t]}});
      };
      metrics::NewRegisteredCounter(name("rpc/requests"))->Inc(m);
      metrics::NewRegisteredCounter(name("rpc/errors"));
      metrics::NewRegisteredHistogram(metrics::Labelled("rpc/duration", {{"method", method}}),
                                      metrics::DurationBuckets(), metrics::Unit::kNanoseconds)
          ->Observe(12'000);
    }
  }
  for (const char* type : {"info", "check_tx", "deliver_tx", "begin_block", "end_block", "commit", "query"}) {
    metrics::NewRegisteredCounter(metrics::Labelled("obri/calls", {{"type", type}}))->Inc(100);
  }
  for (const char* h : {"block/commit_time", "block/delivery_time", "block/commit_call_time", "block/db_write_time"}) {
    metrics::NewRegisteredHistogram(h, metrics::DurationBuckets(), metrics::Unit::kNanoseconds)->Observe(300'000);
  }
  for (const char* c : {"txpool/invalid", "txpool/underpriced", "txpool/pending/discard", "txpool/queued/discard",
                        "forward/sent", "forward/retried", "chain/blocks/committed"}) {
    metrics::NewRegisteredCounter(c)->Inc(7);
  }
  for (const char* m : {"eth/db/chaindata/user/reads", "eth/db/chaindata/user/writes"}) {
    metrics::NewRegisteredMeter(m)->Mark(64);
  }
}

void BM_Scrape(benchmark::State& state) {
  Populate(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string body = ops::MetricsText();
    bytes = body.size();
    benchmark::DoNotOptimize(body.data());
  }
  state.counters["body_bytes"] = static_cast<double>(bytes);
  state.counters["series"] = static_cast<double>(metrics::Snapshot().size());
}
// A quiet development node (a handful of methods on HTTP), a busy one.
BENCHMARK(BM_Scrape)->Args({10, 1})->Args({60, 4})->Unit(benchmark::kMicrosecond);

void BM_RequestCounters(benchmark::State& state) {
  metrics::Enable(true);
  auto* requests = metrics::NewRegisteredCounter("bench/requests");
  auto* duration = metrics::NewRegisteredHistogram("bench/duration", metrics::DurationBuckets(), metrics::Unit::kNanoseconds);
  int64_t v = 0;
  for (auto _ : state) {
    requests->Inc();
    duration->Observe(v += 997);
    if (v > 20'000'000) v = 0;
  }
}
BENCHMARK(BM_RequestCounters);

}  // namespace

BENCHMARK_MAIN();
