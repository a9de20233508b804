/*
 * Converts wallet URLs between text, JSON and their two parts, and orders them. FromJson goes
 * through ParseURL, so JSON text obeys the same two-part rule.
 */
#include "tarncore/accounts/url.h"

#include "support/json_codec.h"

namespace tarncore::accounts {

std::string URL::String() const {
  if (Scheme.empty()) return Path;
  return Scheme + "://" + Path;
}

std::string URL::TerminalString() const {
  std::string text = String();
  if (text.size() < 33) return text;
  return text.substr(0, 31) + "…";
}

int URL::Cmp(const URL& other) const {
  if (int c = Scheme.compare(other.Scheme)) return c < 0 ? -1 : 1;
  if (int c = Path.compare(other.Path)) return c < 0 ? -1 : 1;
  return 0;
}

support::Result<URL> ParseURL(std::string_view text) {
  const size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return support::Fail(ErrSchemeMissing);
  std::string_view path = text.substr(sep + 3);
  // A second separator makes three parts.
  if (path.find("://") != std::string_view::npos) return support::Fail(ErrSchemeMissing);
  return URL{std::string(text.substr(0, sep)), std::string(path)};
}

void ToJson(support::JsonWriter& w, const URL& url) { w.String(url.String()); }

support::Error FromJson(const support::JsonValue& v, URL& out) {
  std::string text;
  if (support::Error err = support::FromJson(v, text)) return err;
  // A null leaves out unchanged and counts as success.
  if (v.is_null()) return {};
  auto url = ParseURL(text);
  if (!url) return url.error();
  out = std::move(*url);
  return {};
}

}  // namespace tarncore::accounts
