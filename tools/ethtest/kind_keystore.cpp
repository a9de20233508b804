// Kind "keystore": KeyStoreTests. Each test holds a key file ("json"), its
// "password" and the private key it protects ("priv"): the key store must
// decrypt the file to exactly that key, whatever key derivation and
// parameters the file names.

#include "ethtest/runner.h"
#include "support/hex.h"
#include "support/json.h"
#include "tarncore/accounts/keystore/key.h"

namespace ethtest {
namespace {

namespace keystore = tarncore::accounts::keystore;

void Run(const TestFile& file, Reporter& reporter) {
  // The key file goes to the store as its exact text, numbers and all, so
  // the file is read again with the system's own JSON reader.
  auto doc = support::ParseJson(file.text);
  if (!doc || !doc->is_object()) {
    reporter.FileFailure(file.path, "want an object of tests");
    return;
  }
  for (size_t i = 0; i < doc->size(); ++i) {
    const std::string& name = doc->keys()[i];
    const support::JsonValue& test = (*doc)[i];
    reporter.Case(file, name, "", std::nullopt, [&]() -> std::string {
      const support::JsonValue* json = test.Find("json");
      const support::JsonValue* password = test.Find("password");
      const support::JsonValue* priv = test.Find("priv");
      if (!json || !password || !priv) return "no json/password/priv";
      auto key = keystore::DecryptKey(json->raw(), password->text());
      if (!key) return "decryption failed: " + key.error().Text();
      const std::string got = support::HexEncode(key->PrivateKey.span());
      if (got != priv->text()) return "key " + got + ", want " + priv->text();
      return "";
    });
  }
}

const bool kRegistered =
    RegisterKind({"keystore", "key file decryption (KeyStoreTests)", {"KeyStoreTests"}, Run});

}  // namespace
}  // namespace ethtest
