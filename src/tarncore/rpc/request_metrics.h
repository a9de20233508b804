// Counts and times one server's requests by method: "rpc/requests" and
// "rpc/errors" of the metrics registry labelled with the method and the
// server's transport, "rpc/duration" with the method only. Only methods the server serves get a label of their
// own; requests for anything else count under method "other", so a client
// cannot grow the registry with made-up names.
#pragma once

#include <chrono>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/metrics.h"

namespace tarncore::rpc {

class Callback;

class RequestMetrics {
 public:
  // Off when transport is empty or metrics are not collected.
  explicit RequestMetrics(std::string transport);

  bool on() const { return on_; }
  // One request answered; cb is null when it named no method served here.
  void Record(const Callback* cb, std::string_view service, bool ok, std::chrono::nanoseconds took);

 private:
  struct Method {
    support::metrics::Counter* requests = nullptr;
    support::metrics::Counter* errors = nullptr;
    support::metrics::Histogram* duration = nullptr;
  };
  Method Register(std::string_view method) const;
  const Method& For(const Callback* cb, std::string_view service);

  const std::string transport_;
  const bool on_;
  Method other_;
  std::shared_mutex mu_;
  std::unordered_map<const Callback*, Method> methods_;  // guarded by mu_
};

}  // namespace tarncore::rpc
