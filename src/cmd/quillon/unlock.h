// Unlocking the accounts named on the command line when the node starts, so
// that JSON-RPC clients can send transactions from them without a password.
//
// Passwords come from the password file (one per line, the n-th line for the
// n-th entry of the unlock list, the last line for entries beyond it) or,
// without one, from prompts. Failures are error values whose texts are the
// start-up's fatal messages; the node command ends the process with them.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "tarncore/accounts/account.h"

namespace tarncore::accounts::keystore {
class KeyStore;
class AmbiguousAddrError;
}  // namespace tarncore::accounts::keystore

namespace cmd::quillon {

// Where unlocking talks to the user: texts go to out, and password reads one
// password after showing its prompt ("Passphrase: ").
struct UnlockIO {
  std::ostream* out = nullptr;
  std::function<support::Result<std::string>(std::string_view prompt)> password;
};
// Standard output and PromptPassword.
UnlockIO TerminalIO();

// Unlocks, without a time limit, each account of unlock, a comma-separated
// list of hex addresses and key-store indexes. Empty entries are skipped but
// keep their position, which picks the entry's password. Errors: those of
// unlockAccount.
support::Error UnlockAccounts(tarncore::accounts::keystore::KeyStore& ks, std::string_view unlock,
                              const std::vector<std::string>& passwords, const UnlockIO& io);

struct UnlockedAccount {
  tarncore::accounts::Account account;
  std::string password;
};

// Unlocks the account named by address, the i-th entry of the unlock list,
// with up to three passwords (three reads of the same entry with a password
// list). When several key files hold the address, ambiguousAddrRecovery picks
// one. Errors: "Could not list accounts: %v", "Failed to unlock account %s
// (%v)" (after three wrong passwords, or at once on any other unlock error),
// and those of getPassPhrase and ambiguousAddrRecovery.
support::Result<UnlockedAccount> unlockAccount(tarncore::accounts::keystore::KeyStore& ks, std::string_view address,
                                               size_t i, const std::vector<std::string>& passwords,
                                               const UnlockIO& io);

// The password for entry i: from the list when there is one (its last entry
// when i is beyond it); otherwise prompt (if not empty) and a newline are
// shown and a password read, twice when confirmation is wanted. Errors:
// "Failed to read passphrase: %v", "Failed to read passphrase confirmation:
// %v", "Passphrases do not match".
support::Result<std::string> getPassPhrase(std::string_view prompt, bool confirmation, size_t i,
                                           const std::vector<std::string>& passwords, const UnlockIO& io);

// Tries password on every key file the ambiguous address has, unlocks the
// first that opens, and tells the user which duplicates to remove. Errors:
// "None of the listed files could be unlocked.".
support::Result<tarncore::accounts::Account> ambiguousAddrRecovery(
    tarncore::accounts::keystore::KeyStore& ks, const tarncore::accounts::keystore::AmbiguousAddrError& err,
    std::string_view password, const UnlockIO& io);

}  // namespace cmd::quillon
