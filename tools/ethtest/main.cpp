// ethtest: runs the public Ethereum conformance vectors against this code.
//
//   ethtest KIND [--fork NAME]... [--vectors DIR] [--deviations FILE] [--skip-missing] [PATH...]
//   ethtest --list
//
// Every test in the given files or folders runs, under the named forks only
// when --fork is given (names as the files write them: Byzantium,
// ConstantinopleFix, EIP158ToByzantiumAt5, ...); each failure prints one
// line; then one line per fork "FORK: N passed, M failed, K skipped" (the
// cases of forks whose rules are not built yet count as skipped), and last
// "ethtest: N passed, M failed, K skipped". Exit
// status: 0 when nothing failed, 1 when something did, 2 for usage errors,
// 77 with --skip-missing when the vectors are not there (CTest's skip code).

#include <rapidjson/error/en.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "ethtest/fields.h"
#include "ethtest/runner.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitSkipped = 77;

int Usage() {
  std::cerr << "usage: ethtest KIND [--fork NAME]... [--vectors DIR] [--deviations FILE] [--skip-missing] [PATH...]\n"
               "       ethtest --list\n";
  return 2;
}

// A path to a single file is taken whatever its extension; the .json filter applies to folders
// only. Directory iteration has no fixed order, so the list is sorted to make runs repeatable.
std::vector<std::string> JsonFiles(const fs::path& root) {
  std::vector<std::string> out;
  if (fs::is_regular_file(root)) return {root.string()};
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file() && e.path().extension() == ".json") out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void RunFile(const ethtest::Kind& kind, const std::string& path, ethtest::Reporter& reporter) {
  ethtest::TestFile file;
  file.path = path;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  file.text = ss.str();
  file.doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(file.text.data(), file.text.size());
  // A file that does not open leaves the text empty, which also fails to parse, so the message has
  // a reason in both cases.
  if (!in || file.doc.HasParseError()) {
    reporter.FileFailure(path, std::string("cannot parse: ") + rapidjson::GetParseError_En(file.doc.GetParseError()));
    return;
  }
  kind.run(file, reporter);
}

}  // namespace

int main(int argc, char** argv) {
  std::string vectors;
  if (const char* env = std::getenv("QUILLON_ETHTESTS_DIR")) vectors = env;
  std::string deviations_path;
  bool skip_missing = false;
  std::vector<std::string> forks;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      for (const auto* k : ethtest::AllKinds()) std::cout << k->name << "\t" << k->summary << "\n";
      return 0;
    } else if (a == "--vectors" && i + 1 < argc) {
      vectors = argv[++i];
    } else if (a == "--deviations" && i + 1 < argc) {
      deviations_path = argv[++i];
    } else if (a == "--fork" && i + 1 < argc) {
      forks.push_back(argv[++i]);
      if (!ethtest::FindNetwork(forks.back()).known) {
        std::cerr << "ethtest: unknown fork " << forks.back() << "\n";
        return 2;
      }
    } else if (a == "--skip-missing") {
      skip_missing = true;
    } else if (a.starts_with("--")) {
      return Usage();
    } else {
      args.push_back(a);
    }
  }
  if (args.empty()) return Usage();
  const ethtest::Kind* kind = ethtest::FindKind(args[0]);
  if (kind == nullptr) {
    std::cerr << "ethtest: unknown kind " << args[0] << " (see --list)\n";
    return 2;
  }
  std::vector<std::string> paths(args.begin() + 1, args.end());
  if (paths.empty()) {
    if (vectors.empty()) {
      std::cerr << "ethtest: no paths given and no --vectors directory\n";
      return 2;
    }
    for (const auto& p : kind->default_paths) paths.push_back((fs::path(vectors) / p).string());
  }
  for (const auto& p : paths) {
    if (!fs::exists(p)) {
      std::cerr << "ethtest: " << p << " not found" << (skip_missing ? "; the conformance vectors are absent, skipping (put the shared test data beside the "
                                                          "checkout, ../shared/testdata, or configure "
                                                          "-DQUILLON_ETHTESTS_DIR=<dir>)"
                                                        : "")
                << "\n";
      return skip_missing ? kExitSkipped : 2;
    }
  }

  ethtest::Deviations deviations;
  if (deviations_path.empty() && fs::exists("tests/ethtests/deviations.txt")) {
    deviations_path = "tests/ethtests/deviations.txt";
  }
  if (!deviations_path.empty()) {
    if (auto err = deviations.Load(deviations_path)) {
      std::cerr << "ethtest: " << *err << "\n";
      return 2;
    }
  }

  ethtest::Reporter reporter(deviations, forks);
  for (const auto& p : paths) {
    for (const auto& f : JsonFiles(p)) RunFile(*kind, f, reporter);
  }
  std::vector<std::pair<std::string, ethtest::Reporter::Counts>> by_fork(reporter.by_fork().begin(),
                                                                         reporter.by_fork().end());
  std::stable_sort(by_fork.begin(), by_fork.end(), [](const auto& a, const auto& b) {
    return ethtest::NetworkRank(a.first) < ethtest::NetworkRank(b.first);
  });
  for (const auto& [fork, c] : by_fork)
    std::cout << fork << ": " << c.passed << " passed, " << c.failed << " failed, " << c.skipped << " skipped\n";
  std::cout << "ethtest: " << reporter.passed() << " passed, " << reporter.failed() << " failed, "
            << reporter.skipped() << " skipped\n";
  return reporter.failed() > 0 ? 1 : 0;
}
