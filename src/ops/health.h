// The health check's verdict: whether the node serves and Corvane drives it.
// Pure: the listener gathers the inputs, this decides and words the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ops {

struct HealthInputs {
  // Corvane's OBRI connections; empty where the transport cannot tell.
  std::optional<size_t> corvane_connections;
  // Since the last block Corvane had committed; empty before the first,
  // when since_start counts instead.
  std::optional<std::chrono::milliseconds> since_block;
  std::chrono::milliseconds since_start{0};
  std::chrono::milliseconds max_block_age{0};
  // Why the database could not be read; empty when it could.
  std::string db_error;
  uint64_t head = 0;
  uint64_t pending = 0;
  uint64_t queued = 0;
};

struct HealthAnswer {
  int status = 200;  // 200 or 503
  std::string body;  // a JSON object
};

// 503 with the first reason that holds: the database failed, Corvane is not
// connected, or no block came for longer than max_block_age. 200 otherwise.
HealthAnswer EvaluateHealth(const HealthInputs& in);

}  // namespace ops
