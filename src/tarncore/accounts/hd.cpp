/*
 * Converts between the text form of a derivation path and its list of 32-bit components. Parsing
 * splits the text at slashes, lets the first part decide between an absolute path and the default
 * root, then trims, range-checks and appends the remaining parts in order.
 */
#include "tarncore/accounts/hd.h"

#include "support/big_int.h"
#include "support/go_format.h"

namespace tarncore::accounts {
namespace {

constexpr uint32_t kMaxComponent = kHardenedBit - 1;

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\v\f";
  const size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
}

std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The loop runs one step past the end so that the last part is pushed too. Empty parts are kept:
  // "m//1" gives "m", "" and "1", and empty text gives one empty part.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace

std::string DerivationPath::String() const {
  std::string out = "m";
  for (uint32_t c : components) {
    if (c & kHardenedBit) {
      out += "/" + std::to_string(c - kHardenedBit) + "'";
    } else {
      out += "/" + std::to_string(c);
    }
  }
  return out;
}

support::Result<DerivationPath> ParseDerivationPath(std::string_view path) {
  if (Trim(path).empty()) return support::Fail(support::Error::New("empty derivation path"));
  std::vector<std::string_view> parts = Split(path, '/');
  DerivationPath result;
  size_t first = 0;
  if (Trim(parts[0]) == "m") {
    first = 1;
  } else if (Trim(parts[0]).empty()) {
    return support::Fail(support::Error::New(
        "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones"));
  } else {
    // Here first stays 0, so the first part is itself a component: "1'/2" becomes 44', 60', 0',
    // 1', 2.
    result = DefaultRootDerivationPath;
  }
  if (first == parts.size()) return support::Fail(support::Error::New("empty derivation path"));
  for (size_t i = first; i < parts.size(); ++i) {
    std::string_view component = Trim(parts[i]);
    bool hardened = false;
    if (!component.empty() && component.back() == '\'') {
      hardened = true;
      // Trimmed again because white space may stand before the quote, as in "44 '".
      component = Trim(component.substr(0, component.size() - 1));
    }
    auto value = support::BigInt::FromString(std::string(component), 0);
    if (!value) return support::Fail(support::Errorf("invalid component: %s", component));
    const support::BigInt& v = *value;
    // Checked before narrowing to 32 bits. The limit also keeps the hardened sum in range:
    // 2147483647 + 2147483648 = 4294967295, the largest uint32_t.
    if (v.Sign() < 0 || v > support::BigInt(kMaxComponent)) {
      if (hardened) {
        return support::Fail(support::Errorf("component %v out of allowed hardened range [0, %d]", v, kMaxComponent));
      }
      return support::Fail(support::Errorf("component %v out of allowed range [0, %d]", v, kMaxComponent));
    }
    uint32_t c = static_cast<uint32_t>(v.Uint64());
    if (hardened) c += kHardenedBit;
    result.components.push_back(c);
  }
  return result;
}

}  // namespace tarncore::accounts
