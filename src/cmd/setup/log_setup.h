// Log set-up and the bridge from the consensus-side logger interface.
#pragma once

#include <memory>

#include "cvlibs/log/logger.h"
#include "tarncore/cmd/utils/app.h"
#include "tarncore/log/glog.h"

namespace cmd::setup {

// The filter over standard error installed by Setup (built once per process:
// coloured when standard error is a terminal whose TERM is not "dumb").
std::shared_ptr<tarncore::log::GlogHandler> StderrFilter();

// Sets the filter's verbosity from the "verbosity" flag and installs it as
// the root logger's handler. Never fails.
support::Error Setup(const tarncore::cmd::utils::Context& ctx);

// The consensus-side Logger on top of the root logger.
class cvEthereumProxyLogger final : public cvlibs::log::Logger {
 public:
  explicit cvEthereumProxyLogger(cvlibs::log::KeyVals keyvals = {}) : keyvals_(std::move(keyvals)) {}
  support::Error Debug(std::string_view msg, cvlibs::log::KeyVals keyvals) override;
  support::Error Error(std::string_view msg, cvlibs::log::KeyVals keyvals) override;
  support::Error Info(std::string_view msg, cvlibs::log::KeyVals keyvals) override;
  std::shared_ptr<cvlibs::log::Logger> With(cvlibs::log::KeyVals keyvals) override;

 private:
  tarncore::log::Ctx Join(cvlibs::log::KeyVals more) const;
  const cvlibs::log::KeyVals keyvals_;
};

}  // namespace cmd::setup
