// The command-line application: global flags, commands, a before-hook and
// the help layout (usage line, VERSION, COMMANDS, GLOBAL OPTIONS).
//
// Flags are written "--name value", "--name=value" or with one dash
// ("-name value"); a bool flag is set by its presence. All flags are global
// and come before the command. "--help"/"-h" shows the help (of the command
// when it follows one), "--version"/"-v" the version.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/big_int.h"
#include "support/go_format.h"
#include "support/result.h"

namespace tarncore::cmd::utils {

enum class FlagKind { kBool, kInt, kUint64, kString, kDirectory, kBigInt };

struct Flag {
  std::string name;
  FlagKind kind = FlagKind::kString;
  std::string default_value;  // as text; "" for none (bool: false)
  std::string usage;
};

// The parsed command line, handed to the before-hook and the actions.
class Context {
 public:
  // True when the flag was given on the command line.
  bool IsSet(const std::string& name) const;
  // The flag's value, or its default. Unknown names read as absent/zero.
  bool Bool(const std::string& name) const;
  int64_t Int(const std::string& name) const;
  uint64_t Uint64(const std::string& name) const;
  std::string String(const std::string& name) const;
  support::BigInt BigInt(const std::string& name) const;
  // Positional arguments after the command.
  const std::vector<std::string>& Args() const { return args_; }

 private:
  friend class App;
  std::map<std::string, std::string> given_;
  std::map<std::string, const Flag*> flags_;
  std::vector<std::string> args_;
};

using Action = std::function<support::Error(Context&)>;

struct Command {
  std::string name;
  std::string usage;        // argument summary, e.g. "init genesis.json"
  std::string description;  // one line for the COMMANDS list
  Action action;
};

class App {
 public:
  std::string name;
  std::string usage;
  std::string version;  // shown in the help text only
  std::vector<Flag> flags;
  std::vector<Command> commands;
  Action before;  // runs before any command
  Action action;  // runs without a command

  // Parses args (args[0] is the program path) and runs. Returns the first
  // error: a bad command line, the before-hook's, or the action's.
  support::Error Run(const std::vector<std::string>& args);
  // The help text.
  std::string Help() const;
  // The help text of one command ("quillon init --help").
  std::string CommandHelp(const Command& c) const;
};

// An application named after the program with the Ethereum library's
// version text and the given usage line.
App NewApp(const std::string& version, const std::string& usage);

// Prints "Fatal: " + the formatted text + newline on standard output and
// exits with status 1.
[[noreturn]] void FatalText(const std::string& text);
template <class... A>
[[noreturn]] void Fatalf(std::string_view format, const A&... args) {
  FatalText(support::GoFormat(format, args...));
}

// Expands "~/" to the home directory and environment variables, and cleans
// the path.
std::string ExpandPath(const std::string& path);
// The user's home directory ("" if unknown).
std::string HomeDir();

}  // namespace tarncore::cmd::utils
