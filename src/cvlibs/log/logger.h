// The small logger interface of the consensus-side libraries (servers speak
// to it; the node bridges it onto its structured logger).
#pragma once

#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/log_value.h"

namespace cvlibs::log {

using KeyVals = std::vector<support::LogValue>;

class Logger {
 public:
  virtual ~Logger() = default;
  virtual support::Error Debug(std::string_view msg, KeyVals keyvals = {}) = 0;
  virtual support::Error Error(std::string_view msg, KeyVals keyvals = {}) = 0;
  virtual support::Error Info(std::string_view msg, KeyVals keyvals = {}) = 0;
  // A logger that adds keyvals to every record.
  virtual std::shared_ptr<Logger> With(KeyVals keyvals) = 0;
};

// Ignores everything; With returns itself.
std::shared_ptr<Logger> NewNopLogger();

}  // namespace cvlibs::log
