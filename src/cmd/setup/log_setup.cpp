/*
 * Sends the program's log records to standard error through one shared filter, and lets
 * consensus-side code log through the same root logger. Setup sets the filter's verbosity and
 * installs it on the root. The proxy logger looks up the root on every call, so it follows
 * whatever handler is installed there.
 */
#include "cmd/setup/log_setup.h"

#include <unistd.h>

#include "tarncore/log/format.h"
#include "tarncore/log/logger.h"

namespace cmd::setup {

namespace tlog = tarncore::log;

std::shared_ptr<tlog::GlogHandler> StderrFilter() {
  // Built once, on first use, so colour is decided then and a repeated Setup only changes the
  // verbosity of the same filter.
  static const std::shared_ptr<tlog::GlogHandler> filter = [] {
    const bool color = tlog::ColorTerminal(STDERR_FILENO);
    return std::make_shared<tlog::GlogHandler>(
        tlog::StreamHandler(tlog::FdWriter(STDERR_FILENO), tlog::TerminalFormat(color)));
  }();
  return filter;
}

support::Error Setup(const tarncore::cmd::utils::Context& ctx) {
  auto filter = StderrFilter();
  filter->Verbosity(static_cast<tlog::Lvl>(ctx.Int("verbosity")));
  tlog::Root().SetHandler(filter);
  return {};
}

// Stored pairs come first: a logger made with "module", "obri-server" puts these before the
// message's own. The stored list is copied, so the logger itself does not change.
tlog::Ctx cvEthereumProxyLogger::Join(cvlibs::log::KeyVals more) const {
  tlog::Ctx ctx = keyvals_;
  ctx.insert(ctx.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  return ctx;
}

// The call site recorded is this file's: the consensus-side interface does
// not carry one.
support::Error cvEthereumProxyLogger::Debug(std::string_view msg, cvlibs::log::KeyVals kv) {
  tlog::Root().Log(tlog::Lvl::kDebug, msg, Join(std::move(kv)));
  return {};
}
support::Error cvEthereumProxyLogger::Error(std::string_view msg, cvlibs::log::KeyVals kv) {
  tlog::Root().Log(tlog::Lvl::kError, msg, Join(std::move(kv)));
  return {};
}
support::Error cvEthereumProxyLogger::Info(std::string_view msg, cvlibs::log::KeyVals kv) {
  tlog::Root().Log(tlog::Lvl::kInfo, msg, Join(std::move(kv)));
  return {};
}
std::shared_ptr<cvlibs::log::Logger> cvEthereumProxyLogger::With(cvlibs::log::KeyVals kv) {
  return std::make_shared<cvEthereumProxyLogger>(Join(std::move(kv)));
}

}  // namespace cmd::setup
