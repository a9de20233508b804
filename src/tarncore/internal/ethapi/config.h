// Settings of the Ethereum API that bound what one request may cost.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tarncore::internal::ethapi {

struct ApiConfig {
  // Gas of an eth_call or eth_estimateGas run that names none, and the most
  // any such run gets: code is always metered, so this bounds its memory
  // and time.
  uint64_t call_gas_cap = 50'000'000;
  // How long eth_call may run, and eth_estimateGas's whole search.
  std::chrono::milliseconds call_timeout{5000};
  // Most steps a struct-log trace records when the request sets no limit.
  int trace_step_limit = 100'000;
  // Most bytes of JSON a trace answer may hold; past it the trace fails.
  size_t trace_max_bytes = 64u << 20;
  // Largest block file debug_traceBlockFromFile reads.
  size_t trace_block_file_max_bytes = 16u << 20;
  // Most bytes of state debug_dumpBlock answers with; a larger state is
  // refused.
  size_t dump_max_bytes = 64u << 20;
  // Most entries debug_storageRangeAt answers with; a larger count asked
  // for is refused.
  int storage_range_max_results = 10'000;
  // Run time of a JavaScript tracer when the request names none, and the
  // most it may name.
  std::chrono::milliseconds tracer_timeout{5000};
  std::chrono::milliseconds tracer_max_timeout{60000};
  // Memory a JavaScript tracer's engine may allocate.
  size_t tracer_max_memory = 64u << 20;
};

}  // namespace tarncore::internal::ethapi
