// The process's own figures, read from /proc at each scrape.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ops {

struct ProcessStats {
  uint64_t resident_bytes = 0;
  uint64_t virtual_bytes = 0;
  double cpu_seconds = 0;  // user + system
  uint64_t threads = 0;
  uint64_t open_fds = 0;
  uint64_t max_fds = 0;
};

// This process's figures; empty where /proc cannot be read.
std::optional<ProcessStats> ReadProcessStats();

// Appends them as "quillon_process_*" families of the text exposition.
void AppendProcessText(std::string& out, const ProcessStats& stats);

}  // namespace ops
