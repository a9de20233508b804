/*
 * Writes an account as a JSON object and merges one back into an existing account, with the url
 * member left to the URL overloads.
 */
#include "tarncore/accounts/account.h"

#include "support/json_codec.h"

namespace tarncore::accounts {

void ToJson(support::JsonWriter& w, const Account& account) {
  w.BeginObject();
  w.Key("address").String(account.Address.Hex());
  w.Key("url");
  ToJson(w, account.URL);
  w.EndObject();
}

support::Error FromJson(const support::JsonValue& v, Account& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return support::JsonTypeError(v, "accounts.Account");
  // Parsing into a copy lets absent keys keep their old values, and a bad url leaves out untouched
  // even after the address has parsed.
  Account result = out;
  if (const support::JsonValue* address = v.Find("address", true); address && !address->is_null()) {
    if (!address->is_string()) return support::JsonTypeError(*address, "common.Address");
    if (support::Error err = result.Address.UnmarshalText(address->text())) return err;
  }
  // Unlike a null address, a null url is not skipped here but handed to the URL overload.
  if (const support::JsonValue* url = v.Find("url", true)) {
    if (support::Error err = FromJson(*url, result.URL)) return err;
  }
  out = std::move(result);
  return {};
}

}  // namespace tarncore::accounts
