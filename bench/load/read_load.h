// Read requests over several keep-alive connections, one in flight on
// each, for a fixed time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "http_load.h"

namespace load {

struct ReadFigures {
  size_t requests = 0;
  double per_s = 0;
  double p50_ms = 0, p99_ms = 0;
  std::string error;  // the first request whose answer was not a result, and that answer
};

// Sends the JSON-RPC bodies in turn (connection c starts at bodies[c %
// size]) for `duration`; every answer must be a result.
ReadFigures RunReadLoad(const bench::Endpoint& ep, const std::vector<std::string>& bodies, size_t connections,
                        std::chrono::milliseconds duration);

}  // namespace load
