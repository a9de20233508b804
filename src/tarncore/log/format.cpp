/*
 * Turns a log record into one line of text. TerminalFormat and LogfmtFormat each return a closure
 * that builds the start of the line and passes the key/value pairs to Logfmt, which renders values
 * through FormatLogfmtValue and ends the line. Column widths live in one table shared by both
 * formats and all threads, guarded by its own mutex, so the padding of a line depends on what was
 * printed before it.
 */
#include "tarncore/log/format.h"

#include <fmt/format.h>

#include <ctime>
#include <shared_mutex>
#include <unordered_map>

namespace tarncore::log {
namespace {

constexpr size_t kTermMsgJust = 40;
constexpr const char* kErrorKey = "LOG15_ERROR";

// Process-wide widths per key; they only grow.
struct FieldPadding {
  std::shared_mutex mu;
  std::unordered_map<std::string, size_t> width;
};
// A function-local static is built on first use, so logging during the start-up of other static
// objects finds the table ready.
FieldPadding& Padding() {
  static FieldPadding p;
  return p;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. "é" is two
// bytes but counts as 1, which keeps columns with non-ASCII text aligned.
size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Uses localtime_r because plain localtime returns a shared buffer that concurrent log calls could
// overwrite.
std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

std::string LogfmtTime(std::chrono::system_clock::time_point t) {
  const std::tm tm = LocalTime(t);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S%z", &tm);
  return buf;
}

// Walks ctx in pairs and ignores an unpaired last element. A color of 0 means plain text;
// otherwise the escape codes wrap the key only and do not count towards the width.
void Logfmt(std::string& out, const Ctx& ctx, int color, bool term) {
  for (size_t i = 0; i + 1 < ctx.size(); i += 2) {
    if (i != 0) out.push_back(' ');
    std::string key;
    std::string value;
    if (ctx[i].kind() == support::LogValue::Kind::kString) {
      key = ctx[i].text();
      value = FormatLogfmtValue(ctx[i + 1], term);
    } else {
      // A key that is not a string is itself printed as the value under the error key, and the
      // value paired with it is left out.
      key = kErrorKey;
      value = FormatLogfmtValue(ctx[i], term);
    }
    const size_t length = RuneCount(value);
    size_t padding;
    {
      // Most values fit a known width, so the lookup takes only a shared lock and the exclusive
      // lock is kept for growth.
      std::shared_lock lock(Padding().mu);
      auto it = Padding().width.find(key);
      padding = it == Padding().width.end() ? 0 : it->second;
    }
    if (padding < length) {
      padding = length;
      std::unique_lock lock(Padding().mu);
      size_t& w = Padding().width[key];
      // Another thread may have widened the column between the two locks, so the width is compared
      // again before it is raised.
      if (w < length) w = length;
    }
    if (color > 0) {
      out += fmt::format("\x1b[{}m{}\x1b[0m=", color, key);
    } else {
      out += key;
      out.push_back('=');
    }
    out += value;
    // padding is at least length by now, so the unsigned subtraction cannot wrap. With a stored
    // width of 8, a value of 5 characters gets 3 spaces; the last pair gets none, to avoid
    // trailing blanks.
    if (i + 2 < ctx.size()) out.append(padding - length, ' ');
  }
  out.push_back('\n');
}

}  // namespace

// Quoting and escaping are decided separately: a b becomes "a b" in quotes, while a\b only has its
// backslash doubled and stays unquoted. An empty string comes back empty, without quotes.
std::string EscapeString(std::string_view s) {
  bool needs_quotes = false;
  bool needs_escape = false;
  // Bytes are read as unsigned so that UTF-8 bytes of 0x80 and above do not compare as negative
  // and force quotes.
  for (unsigned char c : s) {
    if (c <= ' ' || c == '=' || c == '"') needs_quotes = true;
    if (c == '\\' || c == '"' || c == '\n' || c == '\r' || c == '\t') needs_escape = true;
  }
  if (!needs_escape && !needs_quotes) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  if (needs_quotes) out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\':
      case '"':
        out.push_back('\\');
        out.push_back(c);
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  if (needs_quotes) out.push_back('"');
  return out;
}

std::string FormatLogfmtValue(const support::LogValue& v, bool term) {
  using K = support::LogValue::Kind;
  switch (v.kind()) {
    case K::kNil: return "nil";
    case K::kTime: return LogfmtTime(v.time_value());
    case K::kBool: return v.bool_value() ? "true" : "false";
    case K::kInt: return std::to_string(v.int_value());
    case K::kUint: return std::to_string(v.uint_value());
    case K::kFloat: return fmt::format("{:.3f}", v.float_value());
    case K::kString:
      if (term && v.terminal_text() != nullptr) return EscapeString(*v.terminal_text());
      return EscapeString(v.text());
    // A lazy value is evaluated here and its result formatted by the same rules, so 1.5 from a
    // lazy value prints as 1.500.
    case K::kLazy: return FormatLogfmtValue(v.Resolve(), term);
  }
  return "nil";
}

Format TerminalFormat(bool use_color) {
  return [use_color](const Record& r) {
    const int color = use_color ? LvlColor(r.Lvl) : 0;
    const std::tm tm = LocalTime(r.Time);
    std::string out;
    out.reserve(96 + r.Msg.size());
    const std::string when = fmt::format("[{:02}-{:02}|{:02}:{:02}:{:02}]", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                         tm.tm_min, tm.tm_sec);
    if (color > 0) {
      out += fmt::format("\x1b[{}m{}\x1b[0m{} {} ", color, LvlAlignedString(r.Lvl), when, r.Msg);
    } else {
      out += fmt::format("{}{} {} ", LvlAlignedString(r.Lvl), when, r.Msg);
    }
    const size_t msg_len = RuneCount(r.Msg);
    // A message of 12 characters gets 28 spaces; one of 40 or more gets none, and its pairs start
    // further right.
    if (!r.Ctx.empty() && msg_len < kTermMsgJust) out.append(kTermMsgJust - msg_len, ' ');
    Logfmt(out, r.Ctx, color, true);
    return out;
  };
}

Format LogfmtFormat() {
  return [](const Record& r) {
    // The fixed fields are put in front as ordinary pairs, so they share the escaping and the
    // width table with the caller's own keys.
    Ctx common = {"t", r.Time, "lvl", LvlString(r.Lvl), "msg", r.Msg};
    common.insert(common.end(), r.Ctx.begin(), r.Ctx.end());
    std::string out;
    Logfmt(out, common, 0, false);
    return out;
  };
}

}  // namespace tarncore::log
