// AccountCache: the accounts of a key directory, read from the "address"
// member of each key file and kept sorted by URL.
//
// The directory is rescanned at most once per 2 seconds, on the first read
// after that interval (maybeReload); the key store also adds and removes the
// files it writes itself, so its own changes show at once. After each scan
// the store's change queue is signalled without blocking.
//
// Thread-safe: one mutex guards everything. The key store takes it inside
// its own lock, never the other way round.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/chan.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/accounts/account.h"
#include "tarncore/common/types.h"

namespace tarncore::accounts::keystore {

// The URL scheme of key-store accounts.
inline constexpr const char* KeyStoreScheme = "keystore";

// A signal on the store's change queue: the directory was rescanned.
struct Changed {};
using ChangeChan = support::Chan<Changed>;

// No key file matches the account asked for.
inline constexpr support::ErrorDef ErrNoMatch{"no key for given address or file"};

// Several key files hold the address asked for. Text: "multiple keys match
// address (%s)" with the files' paths joined by ", ".
class AmbiguousAddrError final : public support::ErrorDetail {
 public:
  AmbiguousAddrError(common::Address addr, std::vector<Account> matches)
      : addr_(addr), matches_(std::move(matches)) {}
  std::string Text() const override;
  const common::Address& Addr() const { return addr_; }
  const std::vector<Account>& Matches() const { return matches_; }

 private:
  common::Address addr_;
  std::vector<Account> matches_;
};

class AccountCache {
 public:
  // keydir: an absolute directory path. notify: signalled after each scan
  // (may be null).
  AccountCache(std::string keydir, std::shared_ptr<ChangeChan> notify);
  AccountCache(const AccountCache&) = delete;
  AccountCache& operator=(const AccountCache&) = delete;

  const std::string& keydir() const { return keydir_; }

  // All accounts, sorted by URL (after a throttled rescan).
  std::vector<Account> Accounts();
  // True when some key file holds the address (after a throttled rescan).
  bool HasAddress(const common::Address& address);
  // Records a key file the store has just written (no rescan).
  void Add(const Account& account);
  // Forgets a key file the store has just removed (no rescan).
  void Delete(const Account& account);

  // Looks an account up by address, key file or both (after a throttled
  // rescan). A file path without a separator is relative to the key
  // directory. Errors: ErrNoMatch, an AmbiguousAddrError.
  support::Result<Account> find(const Account& account);

  // Rescans the directory unless that happened less than 2 seconds ago.
  void maybeReload();

 private:
  void ScanLocked();
  void RebuildIndexLocked();

  // Constant after construction.
  const std::string keydir_;
  const std::shared_ptr<ChangeChan> notify_;

  std::mutex mu_;
  // Guarded by mu_.
  std::vector<Account> all_;  // sorted by URL
  std::map<common::Address, std::vector<Account>> byAddr_;
  std::chrono::steady_clock::time_point throttle_;  // no rescan before this
  bool scanned_ = false;
};

}  // namespace tarncore::accounts::keystore
