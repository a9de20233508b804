/*
 * Drives the App from MakeApp in-process, with argument vectors in place of a shell. The tests
 * capture standard output, wrap the before-hook, or add and replace commands to see what Run
 * parsed and called. Run's result converts to true on an error, so EXPECT_FALSE around it means
 * success. The target gas limit is state of the whole process and outlasts the App that set it.
 */
#include "cmd/quillon/app.h"

#include <gtest/gtest.h>

#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"
#include "version/version.h"

namespace cmd::quillon {
namespace {

using Args = std::vector<std::string>;

TEST(App, VersionPrintsTheVersionAfterTheBeforeHook) {
  auto app = MakeApp("/usr/bin/quillon");
  bool hook_ran = false;
  // Copied before app.before is replaced, because the wrapper calls the original hook; calling
  // app.before from inside it would recurse.
  auto before = app.before;
  app.before = [&](tarncore::cmd::utils::Context& ctx) {
    hook_ran = true;
    return before(ctx);
  };
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app.Run(Args{"quillon", "--verbosity", "4", "version"}));
  // An exact match, so a log line on standard output would fail the test even at verbosity 4.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), version::Version() + "\n");
  EXPECT_TRUE(hook_ran);
}

TEST(App, BeforeHookSetsTheTargetGasLimit) {
  auto app = MakeApp("/usr/bin/quillon");
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app.Run(Args{"quillon", "--targetgaslimit", "4712388", "version"}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tarncore::params::TargetGasLimit(), 4712388u);
  // The second run omits the flag and must put the default back: the limit goes from 4712388 to
  // 100000000 instead of keeping the earlier value.
  testing::internal::CaptureStdout();
  EXPECT_FALSE(app.Run(Args{"quillon", "version"}));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(tarncore::params::TargetGasLimit(), 100000000u);  // the flag's default
}

TEST(App, HelpShowsTheSections) {
  auto app = MakeApp("/usr/bin/quillon");
  const std::string help = app.Help();
  // The version is spelled out here, so a change of the version number has to be made in this list
  // too.
  for (const char* part : {"VERSION:\n   1.6.5-stable-0.3.0", "COMMANDS:\n", "init\tInitialize the files",
                           "version\tPrint the version", "GLOBAL OPTIONS:\n", "--datadir value",
                           "--obri_protocol value\tsocket | grpc (default: \"socket\")"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(app.name, "quillon");
}

TEST(App, HelpAndVersionFlags) {
  struct Case {
    Args args;
    std::vector<std::string> shown;
  };
  const std::vector<Case> cases = {
      {{"quillon", "init", "--help"}, {"quillon init - Initialize the files", "quillon [global options] init genesis.json"}},
      {{"quillon", "init", "-h"}, {"USAGE:\n   quillon [global options] init genesis.json"}},
      {{"quillon", "--help"}, {"GLOBAL OPTIONS:\n", "--version, -v"}},
      {{"quillon", "--version"}, {version::Version() + "\n"}},
  };
  for (const auto& c : cases) {
    auto app = MakeApp("/usr/bin/quillon");
    bool ran = false;
    // Index 0 is init, the first entry in MakeApp's table. Its action is swapped for a probe,
    // which shows that "init --help" prints the help without running the command; reordering the
    // table would put the probe on another command.
    app.commands[0].action = [&](tarncore::cmd::utils::Context&) {
      ran = true;
      return support::Error();
    };
    testing::internal::CaptureStdout();
    EXPECT_FALSE(app.Run(c.args));
    const std::string out = testing::internal::GetCapturedStdout();
    for (const auto& part : c.shown) EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
    EXPECT_FALSE(ran);
  }
  const std::string help = MakeApp("quillon").Help();
  // Misspellings that must not appear in the help text.
  for (const char* typo : {"managine", "inteactive", "a transactions"}) EXPECT_EQ(help.find(typo), std::string::npos);
  EXPECT_NE(help.find("--networkid value"), std::string::npos);
}

TEST(App, FlagForms) {
  auto app = MakeApp("quillon");
  tarncore::cmd::utils::Context seen;
  app.commands.push_back({"probe", "", "", [&](tarncore::cmd::utils::Context& ctx) {
                            // Copies the context, so the parsed values can be checked after Run
                            // has returned.
                            seen = ctx;
                            return support::Error();
                          }});
  // Mixes the accepted forms: one or two dashes, and a value after "=" or as the next argument.
  // The boolean -rpc takes no value, so --rpcport is still read as a flag. Parsing of global flags
  // ends at "probe", which leaves "x" as the command's argument.
  ASSERT_FALSE(app.Run(Args{"quillon", "-rpc", "--rpcport=9000", "-cache", "64", "--gasprice", "1", "probe", "x"}));
  EXPECT_TRUE(seen.Bool("rpc"));
  EXPECT_FALSE(seen.Bool("ws"));
  EXPECT_EQ(seen.Int("rpcport"), 9000);
  EXPECT_EQ(seen.Int("cache"), 64);
  EXPECT_EQ(seen.Int("wsport"), 8546);  // default
  // A default can be read through Int, yet IsSet stays false because the command line did not name
  // the flag.
  EXPECT_FALSE(seen.IsSet("wsport"));
  EXPECT_EQ(seen.Uint64("targetgaslimit"), 100000000u);
  EXPECT_EQ(seen.BigInt("gasprice"), support::BigInt(1));
  EXPECT_EQ(seen.String("obri_protocol"), "socket");
  EXPECT_EQ(seen.Args(), Args{"x"});
}

TEST(App, BadCommandLinesAreErrors) {
  struct Case {
    Args args;
    std::string error;
  } cases[] = {
      {{"quillon", "--nosuchflag", "version"}, "flag provided but not defined: -nosuchflag"},
      {{"quillon", "--rpcport", "abc", "version"}, "invalid value \"abc\" for flag -rpcport"},
      {{"quillon", "--rpcport"}, "flag needs an argument: -rpcport"},
  };
  for (const auto& c : cases) {
    auto app = MakeApp("quillon");
    EXPECT_EQ(app.Run(c.args).Text(), c.error);
  }
}

}  // namespace
}  // namespace cmd::quillon
