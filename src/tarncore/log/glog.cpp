/*
 * Decides whether a record passes on to the inner handler, by global level first and then by
 * source file. Vmodule compiles its rules into regular expressions and BacktraceAt stores a
 * location; Log reads both under mu_ and caches the level found for a call site. The atomics
 * mirror whether rules or a location are set, so with neither in use a record is judged without
 * taking the lock.
 */
#include "tarncore/log/glog.h"

#include <execinfo.h>

#include <cstdlib>
#include <mutex>
#include <optional>

#include "support/go_format.h"

namespace tarncore::log {
namespace {

constexpr support::ErrorDef ErrVmoduleSyntax{"expect comma-separated list of filename=N"};
constexpr support::ErrorDef ErrTraceSyntax{"expect file.cpp:line"};
constexpr std::string_view kSourceExt = ".cpp";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Keeps empty parts: "a,,b" gives three, and an empty input gives one empty part, so callers must
// handle blanks themselves.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::string RegexQuote(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Text left over after the number, as in "3x", makes the result empty, as does empty input.
std::optional<int> ParseInt(std::string_view s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const std::string copy(s);
  const long v = std::strtol(copy.c_str(), &end, 10);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return static_cast<int>(v);
}

std::string Site(const std::source_location& loc) {
  return std::string(loc.file_name()) + ":" + std::to_string(loc.line());
}

std::string StackDump() {
  // At most 64 frames are captured. backtrace_symbols returns one allocated block or null, so a
  // single free releases all the strings and is harmless on null.
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n && symbols != nullptr; ++i) {
    out += symbols[i];
    out.push_back('\n');
    if (out.size() > (1u << 20)) break;
  }
  std::free(symbols);
  return out;
}

}  // namespace

support::Error GlogHandler::Vmodule(std::string_view ruleset) {
  // Rules are gathered in a local list and installed only once the whole text has parsed, so a bad
  // rule leaves the earlier set in force.
  std::vector<Pattern> filter;
  for (std::string_view rule : Split(ruleset, ',')) {
    if (Trim(rule).empty()) continue;
    const auto parts = Split(rule, '=');
    if (parts.size() != 2) return ErrVmoduleSyntax;
    const std::string_view pattern = Trim(parts[0]);
    const std::string_view value = Trim(parts[1]);
    if (pattern.empty() || value.empty()) return ErrVmoduleSyntax;
    const auto level = ParseInt(value);
    if (!level) return ErrVmoduleSyntax;
    // A level of 0 or less adds no pattern, so it cannot shadow a later rule that matches the same
    // file.
    if (*level <= 0) continue;
    std::string matcher = ".*";
    for (std::string_view comp : Split(pattern, '/')) {
      if (comp == "*") {
        matcher += "(/.*)?";
      } else if (!comp.empty()) {
        matcher += "/" + RegexQuote(comp);
      }
    }
    if (!pattern.ends_with(kSourceExt)) matcher += "/[^/]+\\.cpp";
    matcher += "$";
    filter.push_back(Pattern{std::regex(matcher), *level});
  }
  std::unique_lock lock(mu_);
  patterns_ = std::move(filter);
  // Cached levels came from the old rules and must be dropped under the same lock that installs
  // the new ones.
  site_cache_.clear();
  override_count_.store(static_cast<int>(patterns_.size()));
  return {};
}

support::Error GlogHandler::BacktraceAt(std::string_view location) {
  location = Trim(location);
  if (!location.empty()) {
    const auto parts = Split(location, ':');
    if (parts.size() != 2) return ErrTraceSyntax;
    const std::string_view file = Trim(parts[0]);
    const std::string_view line = Trim(parts[1]);
    if (file.empty() || line.empty() || !file.ends_with(kSourceExt) || !ParseInt(line)) return ErrTraceSyntax;
  }
  // Empty text skips the checks above and is stored as is, which turns the trigger off.
  std::unique_lock lock(mu_);
  backtrace_at_ = std::string(location);
  backtrace_set_.store(!backtrace_at_.empty());
  return {};
}

support::Error GlogHandler::Log(Record& r) {
  if (backtrace_set_.load()) {
    std::shared_lock lock(mu_);
    const std::string site = Site(r.Call);
    // The added "/" makes the match start at a path component: "a.cpp:10" matches "x/a.cpp:10" but
    // not "x/ba.cpp:10".
    if (!backtrace_at_.empty() && (site == backtrace_at_ || site.ends_with("/" + backtrace_at_))) {
      // The lock is released before the stack is dumped, so the slow symbol lookup does not hold
      // up Vmodule or BacktraceAt. The level is raised before the verbosity test below, which then
      // judges the record as Info.
      lock.unlock();
      r.Lvl = Lvl::kInfo;
      r.Msg += "\n\n" + StackDump();
    }
  }
  if (static_cast<int>(r.Lvl) <= level_.load()) return inner_->Log(r);
  if (override_count_.load() == 0) return {};

  const std::string site = Site(r.Call);
  {
    std::shared_lock lock(mu_);
    // A cached 0 is an answer too: it records that no rule matched, and spares the site another
    // round of regular expressions.
    if (auto it = site_cache_.find(site); it != site_cache_.end()) {
      if (it->second >= static_cast<int>(r.Lvl)) return inner_->Log(r);
      return {};
    }
  }
  // Matching and caching happen under one exclusive lock, so Vmodule cannot swap the rules in
  // between and leave an outdated level in the cache.
  std::unique_lock lock(mu_);
  int level = 0;
  for (const auto& p : patterns_) {
    // The first matching rule wins, so order in the rule text matters. regex_match must cover the
    // whole path, which is why each pattern begins with ".*".
    if (std::regex_match(r.Call.file_name(), p.re)) {
      level = p.level;
      break;
    }
  }
  site_cache_[site] = level;
  // The inner handler runs without the lock, so slow output does not block other call sites.
  lock.unlock();
  if (level >= static_cast<int>(r.Lvl)) return inner_->Log(r);
  return {};
}

}  // namespace tarncore::log
