// URL: where a wallet or account lives, as a scheme and a scheme-specific path
// ("keystore:///home/u/.ethereum/keystore/UTC--...").
//
// URLs identify wallets, and the account manager keeps its wallet list
// sorted by them. A plain value.
#pragma once

#include <string>
#include <string_view>

#include "support/error.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "support/result.h"

namespace tarncore::accounts {

struct URL {
  std::string Scheme;  // the back end that owns the wallet ("keystore")
  std::string Path;    // the back end's own locator (a key file's absolute path)

  // Scheme "://" Path, or just Path when the scheme is empty.
  std::string String() const;
  // The text form, cut to its first 31 bytes followed by "…" when it is 33
  // bytes or longer.
  std::string TerminalString() const;
  // Order by scheme, then path, byte-wise: negative, zero or positive.
  int Cmp(const URL& other) const;

  friend bool operator==(const URL&, const URL&) = default;
};

inline constexpr support::ErrorDef ErrSchemeMissing{"protocol scheme missing"};

// Splits text at "://". Errors: ErrSchemeMissing unless there are
// exactly two parts with a non-empty scheme.
support::Result<URL> ParseURL(std::string_view text);

// JSON form: the text form as a string.
void ToJson(support::JsonWriter& w, const URL& url);
support::Error FromJson(const support::JsonValue& v, URL& out);

}  // namespace tarncore::accounts
