// Handlers: where records go.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "support/error.h"
#include "tarncore/log/record.h"

namespace tarncore::log {

class Handler {
 public:
  virtual ~Handler() = default;
  // May change the record (level, message) on its way to inner handlers.
  virtual support::Error Log(Record& r) = 0;
  // Whether a record of this level could pass; false lets a caller skip
  // building a record nobody will see.
  virtual bool Enabled(Lvl) const { return true; }
};
using HandlerPtr = std::shared_ptr<Handler>;

// Record → bytes of one line.
using Format = std::function<std::string(const Record&)>;
// Writes bytes in one call; returns the write error, if any.
using Writer = std::function<support::Error(std::string_view)>;

// A writer for a file descriptor (standard error is 2).
Writer FdWriter(int fd);

// Drops everything.
HandlerPtr DiscardHandler();
// Calls fn for each record.
HandlerPtr FuncHandler(std::function<support::Error(Record&)> fn);
// Formats each record and writes it in one write, serialised by a mutex,
// after resolving lazy context values.
HandlerPtr StreamHandler(Writer writer, Format format);

// True when fd is a terminal and TERM is not "dumb": the condition for colour.
bool ColorTerminal(int fd);

}  // namespace tarncore::log
