// The conformance runner's shared parts: the registry of test kinds, the
// loaded test file, the per-case reporter with the deviations list, and the
// summary.
//
// A kind is one file: a function that walks the tests of one JSON file and
// reports each case through Reporter::Case, registered with RegisterKind at
// start-up (see kind_rlp.cpp).
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ethtest {

// One loaded test file. `doc` keeps every number as its exact text
// (numbers-as-strings); `text` is the file as read, for kinds that must tell
// JSON numbers from strings (see ParseTyped).
struct TestFile {
  std::string path;
  std::string text;
  rapidjson::Document doc;

  // The file parsed again with typed numbers (same shape as `doc`).
  rapidjson::Document ParseTyped() const;
};

// Tests the vectors and this system disagree on on purpose, one per line:
//   FILE | TEST | FORK or - | REASON
// FILE matches any path that ends with it; ending in "/" it names a folder
// and matches every file in it. TEST * matches every test of the file.
// Lines starting with # are comments.
class Deviations {
 public:
  struct Entry {
    std::string file, test, fork, reason;
    bool used = false;
  };
  // Reads the list; an unreadable file or a malformed line is an error text.
  std::optional<std::string> Load(const std::string& path);
  // The reason when the case is listed.
  const Entry* Find(std::string_view file, std::string_view test, std::string_view fork);

 private:
  std::vector<Entry> entries_;
};

class Reporter {
 public:
  struct Counts {
    uint64_t passed = 0, failed = 0, skipped = 0;
  };

  // forks: the fork names to run (as the files name them); empty for all.
  explicit Reporter(Deviations& deviations, std::vector<std::string> forks = {})
      : deviations_(deviations), forks_(std::move(forks)) {}

  // Whether cases of this fork are run and counted (a case without a fork
  // always is).
  bool Wants(std::string_view fork) const;
  // Runs one case unless the deviations list names it. `check` returns an
  // empty text on success, else what differed. An exception escaping `check`
  // fails the case. Cases of forks not wanted are neither run nor counted.
  void Case(const TestFile& file, std::string_view test, std::string_view fork, std::optional<size_t> index,
            const std::function<std::string()>& check);
  // A case of a fork whose rules this version does not build: counted as
  // skipped.
  void Skip(std::string_view fork);
  // A file that could not be run at all.
  void FileFailure(std::string_view path, std::string_view what);

  uint64_t passed() const { return total_.passed; }
  uint64_t failed() const { return total_.failed; }
  uint64_t skipped() const { return total_.skipped; }
  // The counts of each named fork.
  const std::map<std::string, Counts, std::less<>>& by_fork() const { return by_fork_; }

 private:
  void Count(std::string_view fork, uint64_t Counts::*which);

  Deviations& deviations_;
  std::vector<std::string> forks_;
  Counts total_;
  std::map<std::string, Counts, std::less<>> by_fork_;
};

using RunFile = void (*)(const TestFile& file, Reporter& reporter);

struct Kind {
  std::string name;
  std::string summary;
  // Files or folders under the vectors directory run when no path is given.
  std::vector<std::string> default_paths;
  RunFile run;
};

// Adds a kind to the registry; returns true (for static initialisers).
bool RegisterKind(Kind kind);
const Kind* FindKind(std::string_view name);
std::vector<const Kind*> AllKinds();

// Helpers for kinds.
// Hex digits with or without "0x"; an odd count is padded with a leading 0.
std::optional<std::vector<uint8_t>> LenientHex(std::string_view s);
std::string Str(const rapidjson::Value& v);  // a string's contents, "" otherwise

}  // namespace ethtest
