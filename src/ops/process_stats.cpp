/*
 * Reads the process's own figures from Linux's /proc and the system limits, and writes them as
 * metric families in the Prometheus text format.
 */
#include "ops/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include <fmt/format.h>

namespace ops {

std::optional<ProcessStats> ReadProcessStats() {
  std::ifstream in("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields start
  // after the last ')'.
  const size_t close = stat.rfind(')');
  // Also taken when the file could not be read, since the text is then empty.
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> f;
  for (std::string s; fields >> s;) f.push_back(s);
  // f[0] is field 3 (state): utime 14, stime 15, num_threads 20, vsize 23, rss 24.
  if (f.size() < 22) return std::nullopt;
  ProcessStats p;
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  // An index is the field number less 3, so field 14 is f[11]. At 100 ticks a second, 250 user and
  // 50 system ticks make 3 seconds.
  p.cpu_seconds = (std::stod(f[11]) + std::stod(f[12])) / ticks;
  p.threads = std::stoull(f[17]);
  p.virtual_bytes = std::stoull(f[20]);
  // rss is counted in pages: 1000 pages of 4096 bytes are 4096000 bytes.
  p.resident_bytes = std::stoull(f[21]) * page;
  std::error_code ec;
  // An error ends the loop and keeps the count so far. The descriptor that the iterator itself
  // holds on the directory is counted too.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++p.open_fds;
  }
  if (rlimit lim{}; getrlimit(RLIMIT_NOFILE, &lim) == 0) p.max_fds = lim.rlim_cur;
  return p;
}

void AppendProcessText(std::string& out, const ProcessStats& s) {
  const auto family = [&](std::string_view name, std::string_view type, std::string_view help, auto value) {
    // Argument 0, the name, is used three times, so the HELP, TYPE and sample lines cannot drift
    // apart.
    fmt::format_to(std::back_inserter(out), "# HELP quillon_process_{0} {2}\n# TYPE quillon_process_{0} {1}\nquillon_process_{0} {3}\n",
                   name, type, help, value);
  };
  family("cpu_seconds_total", "counter", "User and system CPU time spent.", s.cpu_seconds);
  family("max_fds", "gauge", "Limit of open file descriptors.", s.max_fds);
  family("open_fds", "gauge", "Open file descriptors.", s.open_fds);
  family("resident_memory_bytes", "gauge", "Resident memory size.", s.resident_bytes);
  family("threads", "gauge", "Threads of the process.", s.threads);
  family("virtual_memory_bytes", "gauge", "Virtual memory size.", s.virtual_bytes);
}

}  // namespace ops
