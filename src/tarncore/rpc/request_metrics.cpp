/*
 * Counts and times answered requests, with one set of metrics per served method. Record looks the
 * set up by callback, and the first request for a method registers it under its wire name. Lookups
 * share a lock, and only inserting takes it exclusively.
 */
#include "tarncore/rpc/request_metrics.h"

#include <mutex>

#include "tarncore/rpc/service.h"

namespace tarncore::rpc {

namespace metrics = support::metrics;

RequestMetrics::RequestMetrics(std::string transport)
    : transport_(std::move(transport)), on_(metrics::Enabled() && !transport_.empty()) {
  // Without this the pointers in other_ stay null, so Record must only be called while on() is
  // true.
  if (on_) other_ = Register("other");
}

RequestMetrics::Method RequestMetrics::Register(std::string_view method) const {
  const auto name = [&](std::string_view family) {
    return metrics::Labelled(family, {{"method", method}, {"transport", transport_}});
  };
  return Method{
      metrics::NewRegisteredCounter(name("rpc/requests"), "JSON-RPC requests answered, by method and transport."),
      metrics::NewRegisteredCounter(name("rpc/errors"), "JSON-RPC requests answered with an error."),
      // By method alone: every transport's requests of a method share one
      // histogram, which keeps a scrape of a busy node small.
      metrics::NewRegisteredHistogram(metrics::Labelled("rpc/duration", {{"method", method}}),
                                      metrics::DurationBuckets(), metrics::Unit::kNanoseconds,
                                      "Time from a request's parsing to its answer, by method."),
  };
}

const RequestMetrics::Method& RequestMetrics::For(const Callback* cb, std::string_view service) {
  if (cb == nullptr) return other_;
  {
    std::shared_lock lock(mu_);
    if (auto it = methods_.find(cb); it != methods_.end()) return it->second;
  }
  // The wire name: the declared one with its first letter in lower case.
  std::string method = std::string(service) + "_" + cb->name();
  // For service "eth" and name "GetBalance", first is 4 and "eth_GetBalance" becomes
  // "eth_getBalance".
  if (const size_t first = service.size() + 1; first < method.size() && method[first] >= 'A' && method[first] <= 'Z') {
    method[first] = static_cast<char>(method[first] - 'A' + 'a');
  }
  Method m = Register(method);
  std::lock_guard lock(mu_);
  // If two threads registered the same method at once, emplace keeps the first entry. The
  // reference outlives the lock because entries are never erased and rehashing does not move them.
  return methods_.emplace(cb, m).first->second;
}

void RequestMetrics::Record(const Callback* cb, std::string_view service, bool ok, std::chrono::nanoseconds took) {
  const Method& m = For(cb, service);
  m.requests->Inc();
  if (!ok) m.errors->Inc();
  m.duration->Update(took);
}

}  // namespace tarncore::rpc
