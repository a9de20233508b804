/*
 * Turns argument text into bytes, 256-bit words, 64-bit numbers and storage pairs. Errors are
 * returned, not printed, and start with the argument's name. ReadHexArg first settles where the
 * text comes from, then cleans and checks it. The number readers are layered: ParseUint64 narrows
 * what ParseWord returns, and ParseStorageSlot calls ParseWord for each half, so syntax and
 * 256-bit overflow are judged in one place.
 */
#include "evmrun/args.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "support/big_int.h"
#include "support/hex.h"

namespace evmrun {

namespace {

support::Error Bad(std::string_view what, const std::string& why) {
  return support::Error::New(std::string(what) + ": " + why);
}

// Keeps a long argument from flooding the error: 41 characters become the first 40 and "...".
std::string Quoted(std::string_view text) {
  constexpr size_t kShown = 40;
  if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, kShown)) + "...\"";
}

// Text without "@" is its own source. Standard input is read to its end, so when it is a pipe a
// second "@-" finds nothing left.
support::Result<std::string> ReadSource(std::string_view what, std::string_view arg) {
  if (!arg.starts_with("@")) return std::string(arg);
  const std::string path(arg.substr(1));
  if (path.empty()) return support::Fail(Bad(what, "\"@\" needs a file name (or \"@-\" for standard input)"));
  if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
  std::ifstream in(path, std::ios::binary);
  if (!in) return support::Fail(Bad(what, "cannot read file " + path));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) return support::Fail(Bad(what, "cannot read file " + path));
  return text;
}

}  // namespace

// Whitespace goes first, so digits may be split over lines anywhere. Positions in errors count
// what remains after the prefix: "0x60 zz" fails at digit 3.
support::Result<std::vector<uint8_t>> ReadHexArg(std::string_view what, std::string_view arg) {
  auto source = ReadSource(what, arg);
  if (!source) return support::Fail(source.error());
  std::string digits;
  digits.reserve(source->size());
  for (char c : *source) {
    if (std::isspace(static_cast<unsigned char>(c)) == 0) digits.push_back(c);
  }
  std::string_view hex = digits;
  if (hex.starts_with("0x") || hex.starts_with("0X")) hex.remove_prefix(2);
  for (size_t i = 0; i < hex.size(); ++i) {
    if (std::isxdigit(static_cast<unsigned char>(hex[i])) == 0)
      return support::Fail(Bad(what, "not hex: " + Quoted(std::string_view(hex).substr(i, 1)) + " at digit " +
                                         std::to_string(i + 1)));
  }
  if (hex.size() % 2 != 0)
    return support::Fail(Bad(what, "odd number of hex digits (" + std::to_string(hex.size()) + ")"));
  // Dereferenced without a test because the checks above leave only an even number of hex digits,
  // or none.
  return *support::HexDecode(hex);
}

support::Result<support::Uint256> ParseWord(std::string_view what, std::string_view text) {
  const bool prefixed = text.starts_with("0x") || text.starts_with("0X");
  const std::string_view digits = prefixed ? text.substr(2) : text;
  // all_of is true for an empty range, so emptiness needs its own test or "0x" would pass.
  // Checking each character also refuses signs and spaces before BigInt sees them.
  const bool ok_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [&](char c) {
        return prefixed ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                        : std::isdigit(static_cast<unsigned char>(c)) != 0;
      });
  if (!ok_digits) return support::Fail(Bad(what, "not a number: " + Quoted(text) + " (use decimal or 0x hex)"));
  auto n = support::BigInt::FromString(digits, prefixed ? 16 : 10);
  if (!n || n->BitLen() > 256) return support::Fail(Bad(what, Quoted(text) + " does not fit 256 bits"));
  return support::Uint256::FromBigEndian(n->Bytes());
}

// 2^64 gets the 64-bit message; 2^256 already fails in ParseWord with the 256-bit one.
support::Result<uint64_t> ParseUint64(std::string_view what, std::string_view text) {
  auto w = ParseWord(what, text);
  if (!w) return support::Fail(w.error());
  if (!w->FitsUint64()) return support::Fail(Bad(what, Quoted(text) + " does not fit 64 bits"));
  return w->Low64();
}

support::Result<std::pair<support::Uint256, support::Uint256>> ParseStorageSlot(std::string_view text) {
  // The first "=" splits. In "1=2=3" the value is "2=3", which ParseWord refuses.
  const size_t eq = text.find('=');
  if (eq == std::string_view::npos)
    return support::Fail(Bad("--storage", "want KEY=VALUE, got " + Quoted(text)));
  auto key = ParseWord("--storage key", text.substr(0, eq));
  if (!key) return support::Fail(key.error());
  auto value = ParseWord("--storage value", text.substr(eq + 1));
  if (!value) return support::Fail(value.error());
  return std::pair{*key, *value};
}

}  // namespace evmrun
