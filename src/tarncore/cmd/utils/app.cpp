/*
 * Turns the command line into a Context and runs at most one action with it, and supplies the help
 * text, fatal exit and path expansion around that. Run checks a flag's text against its kind
 * before storing it, and the typed getters parse the stored text again at each read. The Context
 * keeps pointers into the App's flags vector, so that vector must not change while an action runs.
 */
#include "tarncore/cmd/utils/app.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace tarncore::cmd::utils {
namespace {

constexpr support::ErrorDef ErrHelpShown{"help shown"};

std::optional<int64_t> ParseInt(const std::string& s) {
  if (s.empty()) return std::nullopt;
  auto v = support::BigInt::FromString(s, 0);
  if (!v || !v->IsInt64()) return std::nullopt;
  return v->Int64();
}

std::optional<uint64_t> ParseUint(const std::string& s) {
  if (s.empty()) return std::nullopt;
  auto v = support::BigInt::FromString(s, 0);
  if (!v || !v->IsUint64()) return std::nullopt;
  return v->Uint64();
}

std::optional<bool> ParseBool(const std::string& s) {
  if (s == "1" || s == "t" || s == "T" || s == "true" || s == "TRUE" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "false" || s == "FALSE" || s == "False") return false;
  return std::nullopt;
}

// Strings and directories pass unchecked. The other kinds use the same parsers as the Context
// getters, so a value accepted here does not fall back to zero when read with the matching getter.
support::Error CheckValue(const Flag& f, const std::string& value) {
  bool ok = true;
  switch (f.kind) {
    case FlagKind::kBool: ok = ParseBool(value).has_value(); break;
    case FlagKind::kInt: ok = ParseInt(value).has_value(); break;
    case FlagKind::kUint64: ok = ParseUint(value).has_value(); break;
    case FlagKind::kBigInt: ok = support::BigInt::FromString(value, 10).has_value(); break;
    case FlagKind::kString:
    case FlagKind::kDirectory: break;
  }
  if (ok) return {};
  return support::Errorf("invalid value %q for flag -%s", value, f.name);
}

// Builds one tab-separated help line: an int flag "port" with default 80 gives "--port value", a
// tab, the usage and "(default: 80)". String and directory defaults are quoted, and a bool flag
// shows neither value nor default.
std::string FlagLine(const Flag& f) {
  std::string line = "  --" + f.name;
  switch (f.kind) {
    case FlagKind::kBool: break;
    case FlagKind::kInt:
    case FlagKind::kUint64:
    case FlagKind::kBigInt: line += " value"; break;
    case FlagKind::kString: line += " value"; break;
    case FlagKind::kDirectory: line += " value"; break;
  }
  line += "\t" + f.usage;
  if (f.kind != FlagKind::kBool && !f.default_value.empty()) {
    if (f.kind == FlagKind::kDirectory || f.kind == FlagKind::kString) {
      line += " (default: \"" + f.default_value + "\")";
    } else {
      line += " (default: " + f.default_value + ")";
    }
  }
  return line;
}

}  // namespace

bool Context::IsSet(const std::string& name) const { return given_.contains(name); }

// Only a directory given on the command line goes through ExpandPath; a default comes back exactly
// as registered.
std::string Context::String(const std::string& name) const {
  if (auto it = given_.find(name); it != given_.end()) {
    auto f = flags_.find(name);
    if (f != flags_.end() && f->second->kind == FlagKind::kDirectory) return ExpandPath(it->second);
    return it->second;
  }
  if (auto f = flags_.find(name); f != flags_.end()) return f->second->default_value;
  return "";
}

// A default that does not parse, such as an empty one, reads as false or zero.
bool Context::Bool(const std::string& name) const { return ParseBool(String(name)).value_or(false); }
int64_t Context::Int(const std::string& name) const { return ParseInt(String(name)).value_or(0); }
uint64_t Context::Uint64(const std::string& name) const { return ParseUint(String(name)).value_or(0); }
support::BigInt Context::BigInt(const std::string& name) const {
  return support::BigInt::FromString(String(name), 10).value_or(support::BigInt());
}

support::Error App::Run(const std::vector<std::string>& args) {
  Context ctx;
  for (const Flag& f : flags) ctx.flags_[f.name] = &f;
  const Command* command = nullptr;
  bool help = false;
  bool show_version = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // From the command or first positional argument on, dashed words are positional too: "init
    // --cache 5" leaves "--cache" and "5" in args_.
    const bool positional_only = command != nullptr || !ctx.args_.empty();
    // Help is asked for the same way before and after a command.
    if ((arg == "-h" || arg == "--help" || arg == "-help") && ctx.args_.empty()) {
      help = true;
      continue;
    }
    // Parsing ends here, so a command name behind a bare "--" is not recognised and lands in
    // args_.
    if (arg == "--") {
      ctx.args_.insert(ctx.args_.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      break;
    }
    if (arg.size() > 1 && arg[0] == '-' && !positional_only) {
      std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
      std::optional<std::string> value;
      if (auto eq = body.find('='); eq != std::string::npos) {
        value = body.substr(eq + 1);
        body.resize(eq);
      }
      if (body == "v" || body == "version") {
        show_version = true;
        continue;
      }
      auto it = ctx.flags_.find(body);
      if (it == ctx.flags_.end()) return support::Errorf("flag provided but not defined: -%s", body);
      const Flag& f = *it->second;
      if (!value) {
        // A bool flag does not take the next argument: "--rpc false" sets rpc to true and leaves
        // "false" to be read as a command or positional. Turning it off needs "--rpc=false".
        if (f.kind == FlagKind::kBool) {
          value = "true";
        } else if (i + 1 < args.size()) {
          value = args[++i];
        } else {
          return support::Errorf("flag needs an argument: -%s", body);
        }
      }
      // A bad value ends the run before the hook or an action has started; a repeated flag keeps
      // its last value.
      if (support::Error err = CheckValue(f, *value)) return err;
      ctx.given_[f.name] = *value;
      continue;
    }
    // Only the first plain word can name a command; an unknown one goes to args_ and makes the
    // rest positional. "help" leaves command unset, so "help init" goes on to pick init and shows
    // its help.
    if (command == nullptr && ctx.args_.empty()) {
      if (arg == "help") {
        help = true;
        continue;
      }
      for (const Command& c : commands) {
        if (c.name == arg) command = &c;
      }
      if (command != nullptr) continue;
    }
    ctx.args_.push_back(arg);
  }
  if (help) {
    std::fputs((command != nullptr ? CommandHelp(*command) : Help()).c_str(), stdout);
    return {};
  }
  // A registered version command replaces whatever command was given and still passes through the
  // before-hook; without one, the text is printed here and the hook is skipped.
  if (show_version) {
    // The version command, where there is one, answers as it would.
    for (const Command& c : commands) {
      if (c.name == "version") command = &c;
    }
    if (command == nullptr || command->name != "version") {
      std::printf("%s version %s\n", name.c_str(), version.c_str());
      std::fflush(stdout);
      return {};
    }
  }
  if (before) {
    if (support::Error err = before(ctx)) return err;
  }
  // An empty action, the command's or the App's own, leads to the general help, since calling an
  // empty std::function would throw.
  const Action& run = command != nullptr ? command->action : action;
  if (!run) {
    std::fputs(Help().c_str(), stdout);
    return {};
  }
  return run(ctx);
}

std::string App::Help() const {
  std::string out = "NAME:\n   " + name + " - " + usage + "\n\n";
  out += "USAGE:\n   " + name + " [global options] command [command options] [arguments...]\n\n";
  out += "VERSION:\n   " + version + "\n\n";
  out += "COMMANDS:\n";
  for (const Command& c : commands) out += "     " + c.name + "\t" + c.description + "\n";
  out += "     help, h\tShows a list of commands or help for one command\n\n";
  out += "GLOBAL OPTIONS:\n";
  for (const Flag& f : flags) out += FlagLine(f) + "\n";
  out += "  --help, -h\tshow help\n";
  out += "  --version, -v\tprint the version\n";
  return out;
}

std::string App::CommandHelp(const Command& c) const {
  std::string out = "NAME:\n   " + name + " " + c.name + " - " + c.description + "\n\n";
  out += "USAGE:\n   " + name + " [global options] " + (c.usage.empty() ? c.name : c.usage) + "\n\n";
  out += "The global options come before the command; " + name + " --help lists them.\n";
  return out;
}

App NewApp(const std::string& version, const std::string& usage) {
  App app;
  app.usage = usage;
  app.version = "1.6.5-stable-" + version.substr(0, std::min<size_t>(8, version.size()));
  return app;
}

// std::exit does not run the destructors of the callers' locals.
void FatalText(const std::string& text) {
  std::fflush(stderr);
  std::fprintf(stdout, "Fatal: %s\n", text.c_str());
  std::fflush(stdout);
  std::exit(1);
}

std::string HomeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

std::string ExpandPath(const std::string& path) {
  std::string p = path;
  if (p.starts_with("~/") || p.starts_with("~\\")) {
    if (std::string home = HomeDir(); !home.empty()) p = home + p.substr(1);
  }
  // $VAR and ${VAR}
  std::string out;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] != '$' || i + 1 >= p.size()) {
      out.push_back(p[i]);
      continue;
    }
    // An unset variable expands to nothing, while a "$" without a name or without its closing
    // brace stays as text.
    size_t start = i + 1, end;
    if (p[start] == '{') {
      end = p.find('}', start);
      if (end == std::string::npos) {
        out.push_back(p[i]);
        continue;
      }
      const char* v = std::getenv(p.substr(start + 1, end - start - 1).c_str());
      out += v ? v : "";
      i = end;
    } else {
      end = start;
      while (end < p.size() && (std::isalnum(static_cast<unsigned char>(p[end])) || p[end] == '_')) ++end;
      if (end == start) {
        out.push_back(p[i]);
        continue;
      }
      const char* v = std::getenv(p.substr(start, end - start).c_str());
      out += v ? v : "";
      // Steps back one because the loop adds one: in "$HOME/x" end is 5, i becomes 4, and the
      // slash is read next.
      i = end - 1;
    }
  }
  if (out.empty()) return out;
  // Purely textual: "/a/../b" becomes "/b" without looking at the disk, so symbolic links are not
  // followed.
  return std::filesystem::path(out).lexically_normal().string();
}

}  // namespace tarncore::cmd::utils
