/*
 * Measures read throughput by cycling prepared HTTP requests over several connections until a
 * deadline. RunLoop asks the next hook for a connection's request, where null means no more, and
 * gives each answer to the other hook, which records its latency and checks it. Rate and
 * percentiles are worked out after the loop returns.
 */
#include "load/read_load.h"

namespace load {

using bench::Clock;

ReadFigures RunReadLoad(const bench::Endpoint& ep, const std::vector<std::string>& bodies, size_t connections,
                        std::chrono::milliseconds duration) {
  ReadFigures f;
  std::vector<std::string> requests;
  for (const auto& b : bodies) requests.push_back(bench::HttpPost(b));
  std::vector<size_t> turn(connections);
  for (size_t c = 0; c < connections; ++c) turn[c] = c;
  std::vector<double> latency_us;
  latency_us.reserve(1 << 20);
  const auto start = Clock::now();
  const auto deadline = start + duration;
  bench::LoopHooks hooks;
  hooks.next = [&](size_t c) -> const std::string* {
    if (Clock::now() >= deadline) return nullptr;
    // With 3 bodies, connection 4 starts at body 1, then sends 2 and 0. The bodies must not be
    // empty, as the remainder needs a nonzero size.
    return &requests[turn[c]++ % requests.size()];
  };
  hooks.answer = [&](size_t c, std::string_view body, double us) {
    latency_us.push_back(us);
    if (body.find("\"result\"") != std::string_view::npos && body.find("\"error\"") == std::string_view::npos) {
      return true;
    }
    // turn[c] moved on when the request was handed out, so one less names the request just
    // answered.
    f.error = "request " + bodies[(turn[c] - 1) % bodies.size()] + "\nanswer: " + std::string(body);
    return false;
  };
  const bool ok = bench::RunLoop(ep.host, ep.port, connections, hooks);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok && f.error.empty()) f.error = "connection lost or no answer";
  f.requests = latency_us.size();
  f.per_s = static_cast<double>(f.requests) / seconds;
  f.p50_ms = bench::Quantile(latency_us, 0.50) / 1000;
  f.p99_ms = bench::Quantile(latency_us, 0.99) / 1000;
  return f;
}

}  // namespace load
