// evmrun: runs EVM bytecode as a message call (or as init code) on a fresh
// in-memory state and prints what came out; with --bench it measures.
//
//   evmrun [options] CODE
//
// Exit status: 0 when the execution succeeded, 1 when it ended with an error
// (out of gas, invalid jump, ...; the result is still printed), 2 for a bad
// command line or an unreadable file.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "evmrun/args.h"
#include "evmrun/report.h"
#include "evmrun/trace_writer.h"
#include "evmrun/world.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// Also keeps the run count within int, which Bench takes.
constexpr uint64_t kMaxBenchRuns = 1'000'000;

// The command line as typed. Numbers and hex stay text so that MakeScenario can word the errors,
// and the initial values double as the defaults the help shows.
struct Flags {
  std::string code;
  std::string input;
  std::string gas = std::to_string(evmrun::kDefaultGas);
  std::string value = "0";
  std::string fork = "EIP158";
  std::vector<std::string> storage;
  bool create = false;
  // Unset means no benchmark; a given but bad value such as "0" is still seen and refused.
  std::optional<std::string> bench;
  bool json = false;
  bool trace = false;
  bool no_memory = false;
  bool no_stack = false;
};

// The scenario the flags describe, or the first thing wrong with them.
support::Result<evmrun::Scenario> MakeScenario(const Flags& f) {
  // Values are read in a fixed order and the first failure returns at once, so one message is
  // printed even when several flags are wrong.
  evmrun::Scenario s;
  auto code = evmrun::ReadHexArg("code", f.code);
  if (!code) return support::Fail(code.error());
  s.code = std::move(*code);
  auto input = evmrun::ReadHexArg("--input", f.input);
  if (!input) return support::Fail(input.error());
  s.input = std::move(*input);
  auto gas = evmrun::ParseUint64("--gas", f.gas);
  if (!gas) return support::Fail(gas.error());
  s.gas = *gas;
  auto value = evmrun::ParseWord("--value", f.value);
  if (!value) return support::Fail(value.error());
  s.value = *value;
  auto fork = evmrun::ParseFork(f.fork);
  // The flag's name is added here because ParseFork's error does not carry it, while the other
  // readers are told the name.
  if (!fork) return support::Fail(support::Error::New("--fork: " + fork.error().Text()));
  s.fork = *fork;
  s.create = f.create;
  // Slots keep their command-line order. When a key is given twice, the later value is written
  // last and stands.
  for (const std::string& slot : f.storage) {
    auto kv = evmrun::ParseStorageSlot(slot);
    if (!kv) return support::Fail(kv.error());
    s.storage.push_back(*kv);
  }
  if (s.create && !s.storage.empty())
    return support::Fail(support::Error::New("--storage cannot be combined with --create: init code runs on a new, "
                                             "empty account"));
  // Looks at the decoded bytes, not at whether the flag was given, so an empty --input passes with
  // --create.
  if (s.create && !s.input.empty())
    return support::Fail(support::Error::New("--input cannot be combined with --create: init code runs without "
                                             "call data (append constructor arguments to the code)"));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // The options below bind to these members by reference, and the values are in place only after
  // cli.parse has returned.
  Flags f;
  CLI::App cli("Runs EVM bytecode as a message call from a funded sender to the receiver holding the code "
               "(or, with --create, as init code) on a fresh in-memory state.",
               "evmrun");
  cli.add_option("code", f.code, "the bytecode: hex digits, or @FILE holding them (@- reads standard input)")
      ->required()
      ->type_name("HEX|@FILE");
  cli.add_option("--input", f.input, "call data: hex, or @FILE")->type_name("HEX|@FILE");
  cli.add_option("--gas", f.gas, "gas given to the execution")->type_name("N")->capture_default_str();
  cli.add_option("--value", f.value, "wei sent with the call or creation")->type_name("N")->capture_default_str();
  cli.add_option("--fork", f.fork,
                 "rule set: Frontier, Homestead, EIP150, EIP158, Byzantium, Constantinople, Petersburg, Istanbul, "
                 "Berlin, London, Paris, Shanghai, Cancun, Prague or Osaka")
      ->type_name("NAME")
      ->capture_default_str();
  // An option bound to a vector would otherwise go on taking the arguments after it. With one
  // value per flag, "--storage 1=2 6001" leaves 6001 to be the code.
  cli.add_option("--storage", f.storage, "preset a slot of the receiver's storage (repeatable)")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  cli.add_flag("--create", f.create, "run the code as init code of a new contract; prints the code it returns");
  cli.add_option("--bench", f.bench, "repeat the execution N times, each on a fresh state; print the median time "
                                     "and Mgas/s")
      ->type_name("N");
  cli.add_flag("--json", f.json, "print the result as one JSON line");
  cli.add_flag("--trace", f.trace, "print every step as a JSON line before the result");
  cli.add_flag("--nomemory", f.no_memory, "leave memory out of the trace");
  cli.add_flag("--nostack", f.no_stack, "leave the stack out of the trace");
  cli.footer("The sender is " + evmrun::kSender.Hex() + ", the receiver " + evmrun::kReceiver.Hex() +
             "; the block is number 1 at time 1.\n"
             "Numbers are decimal or 0x hex. Exit status: 0 success, 1 the execution failed, 2 bad arguments.");

  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // CLI11 reports --help as an exception with exit code 0, and cli.exit prints the help text.
    // Other parse errors end with kExitUsage in place of the library's own codes.
    if (e.get_exit_code() == 0) return cli.exit(e);  // --help
    std::cerr << "evmrun: " << e.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  }

  auto scenario = MakeScenario(f);
  if (!scenario) {
    std::cerr << "evmrun: " << scenario.error().Text() << "\n";
    return kExitUsage;
  }
  if (f.bench) {
    if (f.trace) {
      std::cerr << "evmrun: --trace cannot be combined with --bench: tracing would be measured too\n";
      return kExitUsage;
    }
    auto runs = evmrun::ParseUint64("--bench", *f.bench);
    // `!runs` comes first, since the value may be read only when parsing succeeded. Both ends are
    // allowed: 1 and 1000000 pass, 0 does not, and the median needs at least one run.
    if (!runs || *runs < 1 || *runs > kMaxBenchRuns) {
      std::cerr << "evmrun: --bench: want a number of runs from 1 to " << kMaxBenchRuns << ", got \"" << *f.bench
                << "\"\n";
      return kExitUsage;
    }
    auto b = evmrun::Bench(*scenario, static_cast<int>(*runs));
    // This is a world that could not be set up. An execution that ends with an error still yields
    // a result, which is printed below and shows up in the exit status.
    if (!b) {
      std::cerr << "evmrun: " << b.error().Text() << "\n";
      return kExitFailed;
    }
    // The output and gas figures come from the last run; the benchmark's figures are passed beside
    // it.
    std::cout << (f.json ? evmrun::JsonReport(b->last, &*b) : evmrun::TextReport(b->last, &*b)) << std::flush;
    return b->last.err ? kExitFailed : 0;
  }

  // Stays empty without --trace, and RunOnce then gets a null tracer. --nomemory and --nostack are
  // read only here, so they change nothing on their own.
  std::optional<evmrun::TraceWriter> tracer;
  if (f.trace) {
    tarncore::core::vm::LogConfig cfg;
    cfg.DisableMemory = f.no_memory;
    cfg.DisableStack = f.no_stack;
    tracer.emplace(stdout, cfg);
  }
  auto out = evmrun::RunOnce(*scenario, tracer ? &*tracer : nullptr);
  if (!out) {
    std::cerr << "evmrun: " << out.error().Text() << "\n";
    return kExitFailed;
  }
  // The trace goes through C stdio and the report through std::cout. Flushing the first before
  // writing to the second keeps the result after the last step, also when stdout is a pipe or a
  // file.
  std::fflush(stdout);
  std::cout << (f.json ? evmrun::JsonReport(*out) : evmrun::TextReport(*out)) << std::flush;
  return out->err ? kExitFailed : 0;
}
