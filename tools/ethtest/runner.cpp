/*
 * Keeps the tally of a conformance run and the lookups it rests on. RegisterKind fills a registry
 * of kinds; the one picked by name walks a TestFile and hands its cases to a Reporter. The
 * Reporter drops forks that were not asked for, then asks the Deviations list, and only then runs
 * the check and counts the outcome. Deviations must be loaded before the first case is reported,
 * since each case looks the list up as it arrives.
 */
#include "ethtest/runner.h"

#include <rapidjson/error/en.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <map>

#include "support/hex.h"

namespace ethtest {

// Parses without the numbers-as-strings flag, so 1 and "1" have different types here. The parse is
// not in place: strings are copied into the new document, which does not point into `text`.
rapidjson::Document TestFile::ParseTyped() const {
  rapidjson::Document typed;
  typed.Parse(text.data(), text.size());
  return typed;
}

namespace {
// A carriage return is dropped at the end only, which lets a list with CRLF line ends load like
// any other.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// Matches whole path components: "a/b.json" ends "x/a/b.json" but not "xa/b.json".
bool EndsWithPath(std::string_view path, std::string_view suffix) {
  // The size test comes first because the subtraction is unsigned and would wrap for a suffix
  // longer than the path.
  if (suffix.size() > path.size() || path.substr(path.size() - suffix.size()) != suffix) return false;
  return path.size() == suffix.size() || path[path.size() - suffix.size() - 1] == '/';
}
// FILE ends the path, or, ending in "/", names a folder the path is in.
bool MatchesFile(std::string_view path, std::string_view file) {
  if (!file.ends_with('/')) return EndsWithPath(path, file);
  // A hit inside a longer folder name does not count, so the search goes on: "st/" is found in
  // "test/st/a.json" at 2, after an "e", and then at 5, after a slash, which matches.
  for (size_t at = path.find(file); at != std::string_view::npos; at = path.find(file, at + 1)) {
    if (at == 0 || path[at - 1] == '/') return true;
  }
  return false;
}

}  // namespace

// Stops at the first malformed line and names it by number, counted from 1 with blank and comment
// lines included.
std::optional<std::string> Deviations::Load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return "cannot read deviations list " + path;
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::vector<std::string> fields;
    size_t start = 0;
    // Only the first three bars split the line, so a reason may contain bars itself: "a.json | t |
    // - | x | y" gives the reason "x | y".
    for (int i = 0; i < 3; ++i) {
      const size_t bar = t.find('|', start);
      if (bar == std::string::npos) break;
      fields.push_back(Trim(std::string_view(t).substr(start, bar - start)));
      start = bar + 1;
    }
    fields.push_back(Trim(std::string_view(t).substr(start)));
    if (fields.size() != 4 || fields[0].empty() || fields[1].empty() || fields[3].empty()) {
      return path + ":" + std::to_string(n) + ": want FILE | TEST | FORK or - | REASON";
    }
    // "-" is stored as an empty fork, the form in which Find receives a case that has no fork.
    entries_.push_back({fields[0], fields[1], fields[2] == "-" ? "" : fields[2], fields[3]});
  }
  return std::nullopt;
}

// The first matching entry in list order wins and is marked used. The fork must be equal, with no
// wildcard, so a deviation that holds under two forks needs two lines. The pointer leads into
// entries_, and a later Load may invalidate it.
const Deviations::Entry* Deviations::Find(std::string_view file, std::string_view test, std::string_view fork) {
  for (auto& e : entries_) {
    if ((e.test == "*" || e.test == test) && e.fork == fork && MatchesFile(file, e.file)) {
      e.used = true;
      return &e;
    }
  }
  return nullptr;
}

bool Reporter::Wants(std::string_view fork) const {
  if (fork.empty() || forks_.empty()) return true;
  for (const auto& f : forks_)
    if (f == fork) return true;
  return false;
}

// `which` is a pointer to member, so one function serves all three counters. A case without a fork
// goes into the total alone, and the per-fork counts can therefore add up to less than it.
void Reporter::Count(std::string_view fork, uint64_t Counts::*which) {
  ++(total_.*which);
  if (fork.empty()) return;
  auto it = by_fork_.find(fork);
  if (it == by_fork_.end()) it = by_fork_.emplace(std::string(fork), Counts{}).first;
  ++(it->second.*which);
}

void Reporter::Skip(std::string_view fork) {
  if (Wants(fork)) Count(fork, &Counts::skipped);
}

// The fork filter comes before the deviations lookup, so a listed case of an unwanted fork is not
// counted as skipped and its entry is not marked used.
void Reporter::Case(const TestFile& file, std::string_view test, std::string_view fork, std::optional<size_t> index,
                    const std::function<std::string()>& check) {
  if (!Wants(fork)) return;
  if (deviations_.Find(file.path, test, fork) != nullptr) {
    Count(fork, &Counts::skipped);
    return;
  }
  std::string what;
  try {
    what = check();
  } catch (const std::exception& e) {
    what = std::string("exception: ") + e.what();
  }
  if (what.empty()) {
    Count(fork, &Counts::passed);
    return;
  }
  Count(fork, &Counts::failed);
  // Builds the case's name for the failure line; test "add", fork "Byzantium" and index 2 give
  // "add Byzantium #2".
  std::string where = std::string(test);
  if (!fork.empty()) where += " " + std::string(fork);
  if (index) where += " #" + std::to_string(*index);
  std::cout << "FAIL " << file.path << ": " << where << ": " << what << "\n";
}

// No fork is known at this point, so only the total grows. That is enough to make the program exit
// with 1.
void Reporter::FileFailure(std::string_view path, std::string_view what) {
  ++total_.failed;
  std::cout << "FAIL " << path << ": " << what << "\n";
}

namespace {
std::map<std::string, Kind, std::less<>>& Registry() {
  // Built on first use, because kinds register from static initialisers whose order across source
  // files is not fixed.
  static std::map<std::string, Kind, std::less<>> kinds;
  return kinds;
}
}  // namespace

bool RegisterKind(Kind kind) {
  // The name is copied out first, as `kind` itself is moved into the map. If the name is already
  // registered, emplace keeps the earlier kind.
  std::string name = kind.name;
  Registry().emplace(std::move(name), std::move(kind));
  return true;
}

// The pointer stays good while other kinds are added, since map nodes do not move.
const Kind* FindKind(std::string_view name) {
  auto it = Registry().find(name);
  return it == Registry().end() ? nullptr : &it->second;
}

// The map's order makes this list sorted by name.
std::vector<const Kind*> AllKinds() {
  std::vector<const Kind*> out;
  for (const auto& [_, k] : Registry()) out.push_back(&k);
  return out;
}

std::optional<std::vector<uint8_t>> LenientHex(std::string_view s) {
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  // Padding goes in front to keep the numeric value: "0xabc" becomes "0abc", the bytes 0a bc.
  if (s.size() % 2 == 1) return support::HexDecode("0" + std::string(s));
  return support::HexDecode(s);
}

std::string Str(const rapidjson::Value& v) { return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : ""; }

}  // namespace ethtest
