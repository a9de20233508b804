/*
 * Turns the unlock list into unlocked key-store accounts. UnlockAccounts splits the list and hands
 * each entry with its position to unlockAccount, which resolves the account, gets a password from
 * getPassPhrase and tries it on the store. If several key files hold the address,
 * ambiguousAddrRecovery tries that password on each. The first error ends the whole run, but
 * accounts unlocked before it stay unlocked.
 */
#include "cmd/quillon/unlock.h"

#include <iostream>

#include "cmd/quillon/password_prompt.h"
#include "support/go_format.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/cmd/utils/accounts.h"
#include "tarncore/log/logger.h"

namespace cmd::quillon {

namespace accounts = tarncore::accounts;
namespace keystore = tarncore::accounts::keystore;
namespace log = tarncore::log;

namespace {

constexpr int kUnlockAttempts = 3;

// Returns a view into s, so it lives no longer than s's text. Blank input must be caught before
// substr, which throws on a start of npos. For " 1 ", first and last are both 1, giving length 1.
std::string_view TrimSpace(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

}  // namespace

UnlockIO TerminalIO() { return UnlockIO{.out = &std::cout, .password = PromptPassword}; }

support::Error UnlockAccounts(keystore::KeyStore& ks, std::string_view unlock, const std::vector<std::string>& passwords,
                              const UnlockIO& io) {
  // Counts empty entries too: in ",0" the entry "0" is reached with i = 1 and takes the second
  // password.
  size_t i = 0;
  for (;;) {
    const size_t comma = unlock.find(',');
    const std::string_view entry = TrimSpace(unlock.substr(0, comma));
    if (!entry.empty()) {
      if (auto unlocked = unlockAccount(ks, entry, i, passwords, io); !unlocked) return unlocked.error();
    }
    // This must come before the advance: npos + 1 wraps to 0, and the loop would read the same
    // entry forever. An empty list also ends here.
    if (comma == std::string_view::npos) return {};
    unlock.remove_prefix(comma + 1);
    ++i;
  }
}

support::Result<UnlockedAccount> unlockAccount(keystore::KeyStore& ks, std::string_view address, size_t i,
                                               const std::vector<std::string>& passwords, const UnlockIO& io) {
  auto account = tarncore::cmd::utils::MakeAddress(ks, address);
  if (!account) return support::Fail(support::Errorf("Could not list accounts: %v", account.error()));
  support::Error err;
  for (int trials = 0; trials < kUnlockAttempts; ++trials) {
    const std::string prompt =
        support::GoFormat("Unlocking account %s | Attempt %d/%d", address, trials + 1, kUnlockAttempts);
    // A failed read ends the attempts at once. With a password list, i stays the same, so each
    // attempt gets the same password.
    auto password = getPassPhrase(prompt, false, i, passwords, io);
    if (!password) return support::Fail(password.error());
    err = ks.Unlock(*account, *password);
    if (!err) {
      log::Info("Unlocked account", "address", account->Address.Hex());
      return UnlockedAccount{*account, std::move(*password)};
    }
    // The store cannot choose between key files, so the password just read is tried on each of
    // them. A failure there is final and does not use up the remaining attempts.
    if (const auto* ambiguous = err.As<keystore::AmbiguousAddrError>()) {
      log::Info("Unlocked account", "address", account->Address.Hex());
      auto chosen = ambiguousAddrRecovery(ks, *ambiguous, *password, io);
      if (!chosen) return support::Fail(chosen.error());
      return UnlockedAccount{std::move(*chosen), std::move(*password)};
    }
    if (err != keystore::ErrDecrypt) break;  // only a wrong password is worth asking again
  }
  return support::Fail(support::Errorf("Failed to unlock account %s (%v)", address, err));
}

support::Result<std::string> getPassPhrase(std::string_view prompt, bool confirmation, size_t i,
                                           const std::vector<std::string>& passwords, const UnlockIO& io) {
  // The list wins over prompting and skips the confirmation. With two passwords, i = 1 gives the
  // second and i = 5 gives the second again.
  if (!passwords.empty()) return i < passwords.size() ? passwords[i] : passwords.back();
  if (!prompt.empty()) *io.out << prompt << '\n' << std::flush;
  auto password = io.password("Passphrase: ");
  if (!password) return support::Fail(support::Errorf("Failed to read passphrase: %v", password.error()));
  if (confirmation) {
    auto again = io.password("Repeat passphrase: ");
    if (!again) return support::Fail(support::Errorf("Failed to read passphrase confirmation: %v", again.error()));
    if (*password != *again) return support::Fail(support::Error::New("Passphrases do not match"));
  }
  return password;
}

support::Result<accounts::Account> ambiguousAddrRecovery(keystore::KeyStore& ks, const keystore::AmbiguousAddrError& err,
                                                         std::string_view password, const UnlockIO& io) {
  std::ostream& out = *io.out;
  out << support::GoFormat("Multiple key files exist for address %x:\n", err.Addr());
  for (const accounts::Account& a : err.Matches()) out << "   " << a.URL.String() << '\n';
  out << "Testing your passphrase against all of them...\n" << std::flush;
  const accounts::Account* match = nullptr;
  for (const accounts::Account& a : err.Matches()) {
    // Any unlock error just moves on to the next file, and the first success stops the search, so
    // at most one file is unlocked.
    if (!ks.Unlock(a, password)) {
      match = &a;
      break;
    }
  }
  if (match == nullptr) return support::Fail(support::Error::New("None of the listed files could be unlocked."));
  out << "Your passphrase unlocked " << match->URL.String() << '\n';
  out << "In order to avoid this warning, you need to remove the following duplicate key files:\n";
  for (const accounts::Account& a : err.Matches()) {
    if (a != *match) out << "   " << a.URL.String() << '\n';
  }
  out << std::flush;
  return *match;
}

}  // namespace cmd::quillon
