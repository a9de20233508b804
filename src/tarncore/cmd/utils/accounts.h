// Account arguments of the command line: addresses or key-store indexes, and
// the password file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "tarncore/accounts/account.h"

namespace tarncore::accounts::keystore {
class KeyStore;
}

namespace tarncore::cmd::utils {

// Resolves an account argument. A text of 42 characters starting with "0x",
// or of exactly 40, is a hex address and gives an account without a URL (the
// store is not asked whether it holds it). Anything else is an index into the
// store's accounts, sorted by URL. Errors: "invalid account address or index
// %q", "index %d higher than number of accounts %d".
support::Result<accounts::Account> MakeAddress(accounts::keystore::KeyStore& ks, std::string_view account);

// The passwords of the password file at path, one per line ("\r" at a line's
// end removed; a last empty line is an entry too). An empty path gives no
// passwords (an empty list; a file always gives at least one entry). Errors:
// "Failed to read password file: %v".
support::Result<std::vector<std::string>> MakePasswordList(const std::string& path);

}  // namespace tarncore::cmd::utils
