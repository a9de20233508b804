#include "cmd/quillon/node_command.h"

#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "app/application.h"
#include "app/query_server.h"
#include "cmd/quillon/operator_endpoint.h"
#include "cmd/quillon/unlock.h"
#include "cmd/quillon/wallet_watcher.h"
#include "cmd/setup/log_setup.h"
#include "cmd/setup/node_assembly.h"
#include "cvlibs/common/os.h"
#include "ethereum/backend.h"
#include "obri/server/server.h"
#include "support/metrics.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/cmd/utils/accounts.h"
#include "tarncore/cmd/utils/node_flags.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/inproc.h"

namespace cmd::quillon {

namespace log = tarncore::log;
using tarncore::cmd::utils::Context;
using tarncore::cmd::utils::Fatalf;

namespace {

// Start-up failures after the node is up print the error and exit 1.
[[noreturn]] void Exit1(const support::Error& err) {
  std::printf("%s\n", err.Text().c_str());
  std::fflush(stdout);
  std::exit(1);
}

// Unlocks the accounts of the "unlock" flag and starts the node container.
// The accounts are unlocked first, so the endpoints never serve before
// they can sign with them.
std::unique_ptr<WalletWatcher> startNode(const Context& ctx, tarncore::node::Node& node) {
  auto stores = node.AccountManager().Backends<tarncore::accounts::keystore::KeyStore>();
  auto passwords = tarncore::cmd::utils::MakePasswordList(ctx.String("password"));
  if (!passwords) Fatalf("%v", passwords.error());
  const std::string unlock = ctx.String("unlock");
  if (!unlock.empty() && !stores.empty()) {
    if (support::Error err = UnlockAccounts(*stores.front(), unlock, *passwords, TerminalIO())) Fatalf("%v", err);
  }
  if (support::Error err = node.Start()) Fatalf("Error starting protocol stack: %v", err);
  return std::make_unique<WalletWatcher>(node.AccountManager());
}

// Runs stop on a thread of its own and waits for it at most timeout. While
// it runs, further termination signals are counted down; the tenth aborts.
// Returns whether stop finished.
bool StopWithin(const std::function<void()>& stop, std::chrono::seconds timeout) {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread stopper([&] {
    stop();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  });
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int times = 10;
  while (true) {
    {
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log::Error("Shutdown did not finish in time, exiting anyway", "timeout", support::GoFormat("%v", timeout.count()) + "s");
      stopper.detach();  // the process ends right after
      return false;
    }
    timespec poll{0, 0};
    if (sigtimedwait(&set, nullptr, &poll) > 0) {
      if (--times == 0) {
        std::fprintf(stderr, "boom\n");
        std::abort();
      }
      log::Warn("Already shutting down, interrupt more to panic.", "times", times);
    }
  }
  stopper.join();
  return true;
}

}  // namespace

support::Error NodeCommand(Context& ctx) {
  const auto started = std::chrono::steady_clock::now();
  // Before anything registers an instrument: while off, they are no-ops.
  const bool metered = ctx.Bool("metrics");
  support::metrics::Enable(metered);
  setup::ConfiguredNode full = setup::MakeFullNode(ctx);
  tarncore::node::Node& node = *full.node;
  std::unique_ptr<WalletWatcher> wallets = startNode(ctx, node);

  const std::string obri_laddr = ctx.String("obri_laddr");
  const std::string obri_protocol = ctx.String("obri_protocol");

  std::shared_ptr<ethereum::Backend> backend;
  if (support::Error err = node.Service(&backend)) Fatalf("ethereum backend service not running: %v", err);

  // Corvane's Query requests reach only what the HTTP endpoint would serve:
  // the OBRI port has no authentication.
  auto query_server = app::NewQueryServer(node.RPCAPIs(), full.config.Node.HTTPModules);
  if (!query_server) Fatalf("Failed to attach to the inproc tarn: %v", query_server.error());
  std::unique_ptr<tarncore::rpc::Client> client = tarncore::rpc::DialInProc(**query_server);

  auto application = app::QuillonApplication::New(*backend, *client, nullptr);
  if (!application) Exit1(application.error());

  std::unique_ptr<ops::MeteredApplication> metered_app;
  if (metered) metered_app = MeterApplication(**application, *backend);
  obri::types::Application& served =
      metered_app ? static_cast<obri::types::Application&>(*metered_app) : **application;

  auto server = obri::server::NewServer(obri_laddr, obri_protocol, served);
  if (!server) Exit1(server.error());
  (*server)->SetLogger(std::make_shared<setup::cvEthereumProxyLogger>(cvlibs::log::KeyVals{"module", "obri-server"}));
  if (auto started = (*server)->Start(); !started) Exit1(started.error());

  cvlibs::common::Service& obri = **server;
  std::unique_ptr<ops::Server> operator_endpoint;
  if (metered) operator_endpoint = StartOperatorEndpoint(ctx, {*backend, obri, *metered_app, **query_server, started});
  cvlibs::common::TrapSignal([&] {
    log::Info("Got interrupt, shutting down...");
    const bool clean = StopWithin(
        [&] {
          operator_endpoint.reset();
          obri.Stop();
          wallets.reset();
          (void)node.Stop();  // a service that fails to stop is logged by the node
        },
        kShutdownTimeout);
    std::fflush(stdout);
    std::fflush(stderr);
    // Threads that did not stop in time may still run: leave without
    // running static destructors under them.
    if (!clean) _exit(1);
  });
}

}  // namespace cmd::quillon
