/*
 * Builds records and hands them to a handler that can be swapped while other threads log. A Logger
 * holds its own context and a shared Cell; Write checks the handler, joins the logger's context
 * with the call's, and delivers the record. NewWith makes a child whose cell forwards to the
 * parent's, so one swap at the root reaches descendants that have not been given a handler of
 * their own.
 */
#include "tarncore/log/logger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tarncore::log {

// The swappable handler of a logger. A child's cell holds a handler that
// forwards to the parent's cell, so the child follows the parent's swaps.
struct Logger::Cell {
  explicit Cell(HandlerPtr h) : handler(std::move(h)) {}
  // Atomic, so a swap during logging is no data race; a thread that has already loaded the old
  // handler keeps it alive until it finishes.
  std::atomic<HandlerPtr> handler;
};

namespace {
class Forward final : public Handler {
 public:
  explicit Forward(std::function<HandlerPtr()> get) : get_(std::move(get)) {}
  // The target is fetched on every call rather than stored, which is how a later swap in the
  // parent takes effect here.
  support::Error Log(Record& r) override { return get_()->Log(r); }
  bool Enabled(Lvl lvl) const override { return get_()->Enabled(lvl); }

 private:
  std::function<HandlerPtr()> get_;
};
}  // namespace

Logger::Logger(HandlerPtr h) : cell_(std::make_shared<Cell>(std::move(h))) {}

Logger Logger::NewWith(Ctx ctx) const {
  Ctx merged = ctx_;
  // The parent's pairs come first, so they lead on the printed line.
  merged.insert(merged.end(), std::make_move_iterator(ctx.begin()), std::make_move_iterator(ctx.end()));
  std::shared_ptr<Cell> parent = cell_;
  // The lambda owns the parent's cell, not the Logger, so a child stays usable after its parent
  // object is gone.
  auto child = std::make_shared<Cell>(std::make_shared<Forward>([parent] { return parent->handler.load(); }));
  return Logger(std::move(merged), std::move(child));
}

HandlerPtr Logger::GetHandler() const { return cell_->handler.load(); }
// Const because only the shared cell changes; copies of this Logger see the new handler too.
void Logger::SetHandler(HandlerPtr h) const { cell_->handler.store(std::move(h)); }

Ctx Logger::Normalize(Ctx ctx) {
  // Restores whole pairs: {"a"} becomes "a" with nil, followed by an error key with its message,
  // four elements in all. Without this, later pairs would shift and values would be read as keys.
  if (ctx.size() % 2 != 0) {
    ctx.emplace_back();
    ctx.emplace_back("LOG15_ERROR");
    ctx.emplace_back("Normalized odd number of arguments by adding nil");
  }
  return ctx;
}

void Logger::Write(Lvl lvl, const Msg& m, Ctx ctx) const {
  // Loaded once, so the level check and the delivery use the same handler even if a swap happens
  // in between.
  const HandlerPtr handler = cell_->handler.load();
  // A record no handler would pass is not built at all.
  if (!handler->Enabled(lvl)) return;
  Record r;
  r.Time = std::chrono::system_clock::now();
  r.Lvl = lvl;
  r.Msg = std::string(m.text);
  r.Ctx = ctx_;
  Ctx normalized = Normalize(std::move(ctx));
  r.Ctx.insert(r.Ctx.end(), std::make_move_iterator(normalized.begin()), std::make_move_iterator(normalized.end()));
  r.Call = m.call;
  (void)handler->Log(r);  // write errors are the handler's business
}

bool Logger::Enabled(Lvl lvl) const { return cell_->handler.load()->Enabled(lvl); }

void Logger::Log(Lvl lvl, Msg m, const CtxMap& map) const {
  Ctx ctx;
  for (const auto& [k, v] : map) {
    ctx.emplace_back(k);
    ctx.push_back(v);
  }
  Write(lvl, m, std::move(ctx));
}

void Logger::ExitAfterCrit() {
  // Passing null flushes all open C output streams before the process ends with status 1.
  std::fflush(nullptr);
  std::exit(1);
}

const Logger& Root() {
  // Records are dropped until SetHandler installs a real handler; the const reference allows that
  // call.
  static const Logger root(DiscardHandler());
  return root;
}

}  // namespace tarncore::log
