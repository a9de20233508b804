// Logger: structured logging with context.
//
//   log::Info("Imported new chain segment", "blocks", n, "elapsed", d);
//   auto l = log::New("module", "trie");   // a child with context
//   l.Debug("Committed", "nodes", count);
//
// A logger holds its context and a handler cell. Children made with New
// forward to their parent's cell, so replacing the root's handler (Setup does
// so once the command line is read) changes every logger made from it. The
// root starts with a handler that discards everything. Crit writes and then
// ends the process with status 1.
//
// Thread-safe: any thread may log at any time; handlers are swapped
// atomically.
#pragma once

#include <map>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>

#include "tarncore/log/handler.h"

namespace tarncore::log {

// The message of a logging call, carrying the call site with it.
struct Msg {
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  Msg(const S& s, std::source_location loc = std::source_location::current())  // NOLINT
      : text(s), call(loc) {}
  std::string_view text;
  std::source_location call;
};

// A context map: as the only context argument it expands into its pairs.
using CtxMap = std::map<std::string, support::LogValue>;

class Logger {
 public:
  // A logger with no context writing to its own cell (holding h).
  explicit Logger(HandlerPtr h);

  template <class... A>
  Logger New(const A&... ctx) const {
    return NewWith(Normalize({support::LogValue(ctx)...}));
  }

  template <class... A>
  void Trace(Msg m, const A&... ctx) const { Write(Lvl::kTrace, m, {support::LogValue(ctx)...}); }
  template <class... A>
  void Debug(Msg m, const A&... ctx) const { Write(Lvl::kDebug, m, {support::LogValue(ctx)...}); }
  template <class... A>
  void Info(Msg m, const A&... ctx) const { Write(Lvl::kInfo, m, {support::LogValue(ctx)...}); }
  template <class... A>
  void Warn(Msg m, const A&... ctx) const { Write(Lvl::kWarn, m, {support::LogValue(ctx)...}); }
  template <class... A>
  void Error(Msg m, const A&... ctx) const { Write(Lvl::kError, m, {support::LogValue(ctx)...}); }
  template <class... A>
  [[noreturn]] void Crit(Msg m, const A&... ctx) const {
    Write(Lvl::kCrit, m, {support::LogValue(ctx)...});
    ExitAfterCrit();
  }
  void Log(Lvl lvl, Msg m, const CtxMap& map) const;
  void Log(Lvl lvl, Msg m, Ctx ctx) const { Write(lvl, m, std::move(ctx)); }

  // Whether a record of this level could be written anywhere.
  bool Enabled(Lvl lvl) const;

  HandlerPtr GetHandler() const;
  void SetHandler(HandlerPtr h) const;

  // The context pairs this logger adds to every record.
  const Ctx& context() const { return ctx_; }

 private:
  struct Cell;
  Logger(Ctx ctx, std::shared_ptr<Cell> cell) : ctx_(std::move(ctx)), cell_(std::move(cell)) {}
  Logger NewWith(Ctx ctx) const;
  void Write(Lvl lvl, const Msg& m, Ctx ctx) const;
  [[noreturn]] static void ExitAfterCrit();
  // An odd list gets nil and the pair LOG15_ERROR = "Normalized odd number of
  // arguments by adding nil".
  static Ctx Normalize(Ctx ctx);

  Ctx ctx_;
  std::shared_ptr<Cell> cell_;
};

// The process-wide root logger (empty context, discarding until Setup).
const Logger& Root();

template <class... A>
Logger New(const A&... ctx) { return Root().New(ctx...); }
inline bool Enabled(Lvl lvl) { return Root().Enabled(lvl); }
template <class... A>
void Trace(Msg m, const A&... ctx) { Root().Trace(m, ctx...); }
template <class... A>
void Debug(Msg m, const A&... ctx) { Root().Debug(m, ctx...); }
template <class... A>
void Info(Msg m, const A&... ctx) { Root().Info(m, ctx...); }
template <class... A>
void Warn(Msg m, const A&... ctx) { Root().Warn(m, ctx...); }
template <class... A>
void Error(Msg m, const A&... ctx) { Root().Error(m, ctx...); }
template <class... A>
[[noreturn]] void Crit(Msg m, const A&... ctx) { Root().Crit(m, ctx...); }

}  // namespace tarncore::log
