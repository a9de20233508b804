// corvane-dev: a single-node consensus engine for development. It drives an
// OBRI application (such as quillon) block by block and serves the RPC
// methods "status" and "broadcast_tx_sync".
#include <signal.h>

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>

#include "corvane-dev/engine.h"
#include "corvane-dev/rpc_server.h"
#include "cvlibs/common/os.h"
#include "tarncore/log/format.h"
#include "tarncore/log/glog.h"
#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"

namespace {

// The consensus-side logger interface over the structured root logger.
class RootLogger final : public cvlibs::log::Logger {
 public:
  explicit RootLogger(cvlibs::log::KeyVals ctx = {}) : ctx_(std::move(ctx)) {}
  support::Error Debug(std::string_view msg, cvlibs::log::KeyVals kv) override {
    tarncore::log::Root().Log(tarncore::log::Lvl::kDebug, msg, Join(std::move(kv)));
    return {};
  }
  support::Error Error(std::string_view msg, cvlibs::log::KeyVals kv) override {
    tarncore::log::Root().Log(tarncore::log::Lvl::kError, msg, Join(std::move(kv)));
    return {};
  }
  support::Error Info(std::string_view msg, cvlibs::log::KeyVals kv) override {
    tarncore::log::Root().Log(tarncore::log::Lvl::kInfo, msg, Join(std::move(kv)));
    return {};
  }
  std::shared_ptr<cvlibs::log::Logger> With(cvlibs::log::KeyVals kv) override {
    return std::make_shared<RootLogger>(Join(std::move(kv)));
  }

 private:
  // Puts the logger's own pairs before those of the call and returns a new list. With builds on
  // this, so a derived logger carries its parent's context and the parent is unchanged.
  cvlibs::log::KeyVals Join(cvlibs::log::KeyVals more) const {
    cvlibs::log::KeyVals all = ctx_;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  const cvlibs::log::KeyVals ctx_;
};

// Falls back to the current directory when HOME is not set.
std::string DefaultHome() {
  const char* home = std::getenv("HOME");
  return std::string(home != nullptr ? home : ".") + "/.corvane-dev";
}

// Reads "250ms", "2s", "1m" or a plain number of milliseconds.
bool ParseInterval(const std::string& text, std::chrono::milliseconds& out) {
  size_t used = 0;
  long long n = 0;
  try {
    // used receives the number of characters read, and the rest is the unit: "250ms" gives 250 and
    // "ms". "1.5s" gives 1 and ".5s", which matches no unit and is refused. Text without a leading
    // number, or one out of range, throws.
    n = std::stoll(text, &used);
  } catch (const std::exception&) {
    return false;
  }
  const std::string unit = text.substr(used);
  // Zero and negative intervals are refused. On every failure out keeps its old value.
  if (n <= 0) return false;
  if (unit.empty() || unit == "ms") out = std::chrono::milliseconds(n);
  else if (unit == "s") out = std::chrono::seconds(n);
  else if (unit == "m") out = std::chrono::minutes(n);
  else return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before any thread starts: threads inherit the signal mask, and sigtimedwait below
  // needs the signals blocked everywhere, or one could be delivered to another thread instead.
  cvlibs::common::BlockTerminationSignals();

  corvane_dev::EngineOptions options;
  // Set before the options are declared, because capture_default_str takes the value at that
  // moment for the help text.
  options.data_dir = DefaultHome();
  std::string rpc_laddr = "tcp://127.0.0.1:46657";
  std::string interval = "1s";
  int verbosity = 3;

  CLI::App cli("A single-node consensus engine for developing OBRI applications", "corvane-dev");
  cli.add_option("--proxy_app", options.app_addr, "address of the OBRI application")->capture_default_str();
  cli.add_option("--obri", options.transport, "OBRI transport: socket or grpc")
      ->check(CLI::IsMember({"socket", "grpc"}))
      ->capture_default_str();
  cli.add_option("--rpc_laddr", rpc_laddr, "address the RPC endpoint listens on")->capture_default_str();
  cli.add_option("--home", options.data_dir, "data directory (holds the decided-block log)")->capture_default_str();
  cli.add_option("--chain_id", options.chain_id, "chain identifier put in block headers")->capture_default_str();
  cli.add_option("--block_interval", interval, "time between blocks (e.g. 1s, 250ms)")->capture_default_str();
  cli.add_flag("--wait_for_txs", options.wait_for_txs, "produce a block only when transactions wait");
  cli.add_option("--max_block_txs", options.max_block_txs, "most transactions in one block")->capture_default_str();
  cli.add_option("--max_block_bytes", options.max_block_bytes, "most bytes of transactions in one block")
      ->capture_default_str();
  cli.add_option("--mempool_size", options.mempool_size, "most transactions waiting")->capture_default_str();
  cli.add_option("--verbosity", verbosity, "log level: 0 crit ... 5 trace")->capture_default_str();
  // Returns from main by itself on --help or a bad argument.
  CLI11_PARSE(cli, argc, argv);
  if (!ParseInterval(interval, options.block_interval)) {
    std::cerr << "invalid --block_interval " << interval << "\n";
    // Exit status 2 marks the unusable interval; a failed start or an engine that gave up exits
    // with 1.
    return 2;
  }

  auto filter = std::make_shared<tarncore::log::GlogHandler>(tarncore::log::StreamHandler(
      tarncore::log::FdWriter(2), tarncore::log::TerminalFormat(tarncore::log::ColorTerminal(2))));
  filter->Verbosity(static_cast<tarncore::log::Lvl>(verbosity));
  // Installed before the engine and the RPC server exist, so that their first messages already go
  // through the filter.
  tarncore::log::Root().SetHandler(filter);
  auto logger = std::make_shared<RootLogger>();

  // Declared before the RPC server, which refers to it, and therefore destroyed after it.
  corvane_dev::Engine engine(options, logger->With({"module", "engine"}));
  corvane_dev::RpcServer rpc(engine, logger->With({"module", "rpc"}));
  // Success means the log is open and the producer is running. The application may still be
  // unreachable, since the engine keeps trying in the background.
  if (support::Error err = engine.Start()) {
    std::cerr << "corvane-dev: " << err.Text() << "\n";
    return 1;
  }
  if (support::Error err = rpc.Start(rpc_laddr)) {
    std::cerr << "corvane-dev: " << err.Text() << "\n";
    return 1;
  }

  // Wait for a termination signal, or for the engine to give up.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // The wait is cut into steps of 200 ms so that a fatal engine error is noticed within about that
  // time, without any signal.
  const timespec tick{0, 200'000'000};
  int status = 0;
  for (;;) {
    // Gives -1 when the time runs out, which falls through to the check for a fatal error.
    const int sig = sigtimedwait(&set, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      tarncore::log::Info("Received signal, stopping", "signal", sig == SIGINT ? "interrupt" : "terminated");
      break;
    }
    if (engine.fatal()) {
      status = 1;
      break;
    }
  }
  // Requests are cut off first, so none arrives at an engine that is shutting down.
  rpc.Stop();
  engine.Stop();
  return status;
}
