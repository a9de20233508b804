/*
 * Supplies the end points of logging: a handler that drops records, one that calls a function, and
 * one that formats and writes. In the last, Stream settles lazy values, runs the Format and passes
 * the text to a Writer such as the one FdWriter builds.
 */
#include "tarncore/log/handler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/go_format.h"

namespace tarncore::log {
namespace {

class Func final : public Handler {
 public:
  explicit Func(std::function<support::Error(Record&)> fn) : fn_(std::move(fn)) {}
  support::Error Log(Record& r) override { return fn_(r); }

 private:
  std::function<support::Error(Record&)> fn_;
};

class Stream final : public Handler {
 public:
  Stream(Writer w, Format f) : writer_(std::move(w)), format_(std::move(f)) {}
  support::Error Log(Record& r) override {
    // Lazy values are resolved before the mutex is taken, so a value that logs to this same
    // handler while being computed does not deadlock. The results replace the originals in the
    // record.
    for (auto& v : r.Ctx) {
      if (v.kind() == support::LogValue::Kind::kLazy) v = v.Resolve();
    }
    // The lock covers formatting and writing, so lines from different threads do not interleave.
    std::lock_guard lock(mu_);
    return writer_(format_(r));
  }

 private:
  std::mutex mu_;
  Writer writer_;
  Format format_;
};

}  // namespace

Writer FdWriter(int fd) {
  return [fd](std::string_view bytes) -> support::Error {
    // write may accept only part of the bytes, so the loop continues with the rest; a call
    // interrupted by a signal is repeated. The descriptor is not closed here.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return support::Errorf("write: %s", std::strerror(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
}

HandlerPtr DiscardHandler() {
  class Discard final : public Handler {
   public:
    support::Error Log(Record&) override { return {}; }
    // Answering false lets a caller skip building the record altogether.
    bool Enabled(Lvl) const override { return false; }
  };
  return std::make_shared<Discard>();
}

HandlerPtr FuncHandler(std::function<support::Error(Record&)> fn) { return std::make_shared<Func>(std::move(fn)); }

HandlerPtr StreamHandler(Writer writer, Format format) {
  return std::make_shared<Stream>(std::move(writer), std::move(format));
}

bool ColorTerminal(int fd) {
  const char* term = std::getenv("TERM");
  // An unset TERM does not rule out colour; only the exact value "dumb" does.
  return ::isatty(fd) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

}  // namespace tarncore::log
