// obri-app-host: serves the consensus application on a chain of its own, so
// the consensus engine can drive it before the node command exists. It opens
// (or initialises from a genesis file) the chain in <datadir>/chaindata,
// builds the backend and the application, and serves OBRI on a socket until
// SIGINT or SIGTERM.
#include <signal.h>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/application.h"
#include "app/query_server.h"
#include "cvlibs/common/os.h"
#include "ethereum/backend.h"
#include "obri/server/socket_server.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/genesis.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/log/format.h"
#include "tarncore/log/glog.h"
#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/inproc.h"

namespace {

// Returns the exit status as well as printing, so main can leave with "return Fail(...)" and the
// destructors of what it has built so far still run.
int Fail(const std::string& what) {
  std::cerr << "obri-app-host: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // sigwait at the end needs SIGINT and SIGTERM blocked. New threads inherit the mask of the
  // thread that starts them, so this must come before anything that could start one.
  cvlibs::common::BlockTerminationSignals();
  std::string genesis_file, datadir, addr = "tcp://127.0.0.1:46658";
  int verbosity = 3;
  CLI::App cli("Serves the consensus application on its own chain", "obri-app-host");
  cli.add_option("--genesis", genesis_file, "genesis JSON file (used when the chain is new)");
  cli.add_option("--datadir", datadir, "directory of the chain database")->required();
  cli.add_option("--addr", addr, "OBRI listen address")->capture_default_str();
  cli.add_option("--verbosity", verbosity, "log level: 0 crit ... 5 trace")->capture_default_str();
  // The macro itself returns from main on a bad option, and also after --help, so no directory or
  // database is touched in those cases.
  CLI11_PARSE(cli, argc, argv);

  auto filter = std::make_shared<tarncore::log::GlogHandler>(tarncore::log::StreamHandler(
      tarncore::log::FdWriter(2), tarncore::log::TerminalFormat(false)));
  filter->Verbosity(static_cast<tarncore::log::Lvl>(verbosity));
  tarncore::log::Root().SetHandler(filter);

  // Stays empty without --genesis, and SetupGenesisBlock then gets a null pointer instead of a
  // genesis. A file that is named but unreadable or malformed ends the program before the data
  // directory is created.
  std::optional<tarncore::core::Genesis> genesis;
  if (!genesis_file.empty()) {
    std::ifstream in(genesis_file);
    if (!in) return Fail("cannot read " + genesis_file);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto g = tarncore::core::Genesis::UnmarshalJSON(text);
    if (!g) return Fail("invalid genesis file: " + g.error().Text());
    genesis = std::move(*g);
  }
  std::filesystem::create_directories(datadir);
  auto db = tarncore::ethdb::LDBDatabase::Open((std::filesystem::path(datadir) / "chaindata").string(), 64, 64);
  if (!db) return Fail(db.error().Text());
  tarncore::core::GenesisSetup setup = tarncore::core::SetupGenesisBlock(**db, genesis ? &*genesis : nullptr);
  if (setup.err) return Fail(setup.err.Text());

  // From here on each object is handed references or pointers to earlier locals: the chain to db,
  // engine and mux, the backend to the chain, the application to backend and rpc_client. Keep the
  // declaration order, since locals are destroyed in reverse.
  auto engine = tarncore::consensus::ethash::Ethash::NewFaker();
  tarncore::event::TypeMux mux;
  auto chain = tarncore::core::BlockChain::New(**db, setup.config, *engine, &mux, {});
  if (!chain) return Fail(chain.error().Text());
  ethereum::Backend backend(**chain, {}, std::make_shared<ethereum::BlockBuilder>());
  auto rpc_server = app::NewQueryServer({}, app::DefaultQueryModules());
  if (!rpc_server) return Fail(rpc_server.error().Text());
  auto rpc_client = tarncore::rpc::DialInProc(**rpc_server);
  auto application = app::QuillonApplication::New(backend, *rpc_client, nullptr);
  if (!application) return Fail(application.error().Text());

  // Started last, so a failure in any earlier step exits before the socket is opened.
  obri::server::SocketServer server(addr, **application);
  if (auto started = server.Start(); !started) return Fail(started.error().Text());
  tarncore::log::Info("Serving the application", "addr", server.ListenAddr(), "height",
                      (*chain)->CurrentBlock()->NumberU64());

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  int sig = 0;
  // Blocks the main thread until one signal is pending and consumes it, so the shutdown below runs
  // as ordinary code, not in a signal handler. Both signals lead to the same exit.
  sigwait(&set, &sig);
  // Stops in reverse order of construction: the server that calls the application first, the
  // database under the chain last.
  server.Stop();
  rpc_client->Close();
  (*chain)->Stop();
  (*db)->Close();
  return 0;
}
