/*
 * Assembles the command line that main runs. MakeApp takes a fresh App and fills in its flags,
 * hook and actions: init, repair and version lead to their own functions, and NodeCommand is the
 * default. The before-hook prepares the process from the parsed flags.
 */
#include "cmd/quillon/app.h"

#include <cstdio>
#include <filesystem>

#include "cmd/quillon/init_genesis.h"
#include "cmd/quillon/node_command.h"
#include "cmd/quillon/repair.h"
#include "cmd/setup/flags.h"
#include "cmd/setup/log_setup.h"
#include "tarncore/cmd/utils/network.h"
#include "version/version.h"

namespace cmd::quillon {

using tarncore::cmd::utils::Context;

namespace {

support::Error VersionCommand(Context&) {
  std::printf("%s\n", version::Version().c_str());
  std::fflush(stdout);
  return {};
}

}  // namespace

tarncore::cmd::utils::App MakeApp(const std::string& program_path) {
  auto app = tarncore::cmd::utils::NewApp(version::Version(), "the quillon command line interface");
  // Keeps the last path component, so "/usr/bin/quillon" becomes "quillon".
  app.name = std::filesystem::path(program_path).filename().string();
  app.flags = setup::GlobalFlags();
  app.before = [](Context& ctx) {
    // An error from Setup ends the hook, so SetupNetwork is then not reached.
    if (support::Error err = setup::Setup(ctx)) return err;
    return tarncore::cmd::utils::SetupNetwork(ctx);
  };
  app.action = NodeCommand;
  app.commands = {
      {"init", "init genesis.json", "Initialize the files", InitCommand},
      {"repair", "", "Rebuild a damaged chain database from what is readable", RepairCommand},
      {"version", "", "Print the version", VersionCommand},
  };
  return app;
}

}  // namespace cmd::quillon
