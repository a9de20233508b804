// GlogHandler: the verbosity filter, with per-file overrides and a backtrace
// trigger at one file:line.
#pragma once

#include <atomic>
#include <regex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tarncore/log/handler.h"

namespace tarncore::log {

class GlogHandler final : public Handler {
 public:
  explicit GlogHandler(HandlerPtr inner) : inner_(std::move(inner)) {}

  // Records with a level value up to lvl pass.
  void Verbosity(Lvl lvl) { level_.store(static_cast<int>(lvl)); }

  // Per-file overrides: "pattern=N,pattern=N". A pattern names a file or a
  // directory ("tarncore/trie", "vm/interpreter.cpp", "core/*/x.cpp") and
  // matches the tail of the logging call's source path. Replaces earlier
  // rules. Error "expect comma-separated list of filename=N" on bad text.
  support::Error Vmodule(std::string_view rules);

  // Dumps the stack with the record logged at "file.cpp:line" (raised to
  // Info). An empty text clears it.
  support::Error BacktraceAt(std::string_view location);

  support::Error Log(Record& r) override;
  bool Enabled(Lvl lvl) const override {
    return static_cast<int>(lvl) <= level_.load(std::memory_order_relaxed) ||
           override_count_.load(std::memory_order_relaxed) > 0 || backtrace_set_.load(std::memory_order_relaxed);
  }

 private:
  struct Pattern {
    std::regex re;
    int level;
  };

  HandlerPtr inner_;
  std::atomic<int> level_{static_cast<int>(Lvl::kCrit)};
  std::atomic<int> override_count_{0};
  std::atomic<bool> backtrace_set_{false};

  mutable std::shared_mutex mu_;
  // Guarded by mu_.
  std::vector<Pattern> patterns_;
  std::unordered_map<std::string, int> site_cache_;  // "file:line" → level
  std::string backtrace_at_;
};

}  // namespace tarncore::log
