/*
 * Keeps an in-memory list of the accounts in a key directory, with a second index by address.
 * Reads first go through a throttled rescan, which rebuilds both containers from the files, and
 * then answer from memory under the mutex. Adding and deleting change both containers directly
 * without touching the disk, so the next rescan replaces their effect with what the directory
 * holds. Helpers named Locked expect the caller to hold the mutex.
 */
#include "tarncore/accounts/keystore/account_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/json.h"
#include "tarncore/accounts/keystore/file_io.h"
#include "tarncore/log/logger.h"

namespace tarncore::accounts::keystore {
namespace {

constexpr auto kMinReloadInterval = std::chrono::seconds(2);

bool UrlLess(const Account& a, const Account& b) { return a.URL.Cmp(b.URL) < 0; }

// The address a key file claims to hold; only the "address" member is read.
support::Result<common::Address> DecodeAddress(const std::string& text) {
  auto doc = support::ParseJson(text);
  if (!doc) return support::Fail(doc.error());
  common::UnprefixedAddress addr;
  if (doc->is_object()) {
    if (const support::JsonValue* v = doc->Find("address", /*fold_case=*/true); v && v->is_string()) {
      if (support::Error err = addr.UnmarshalText(v->text())) return support::Fail(err);
    }
  }
  // One check covers several cases: a document that is not an object, a member that is absent or
  // not a string, and an address of all zeros.
  if (addr.IsZero()) return support::Fail(support::Error::New("missing or zero address"));
  return common::Address(addr.array());
}

}  // namespace

std::string AmbiguousAddrError::Text() const {
  std::string files;
  for (size_t i = 0; i < matches_.size(); ++i) {
    if (i > 0) files += ", ";
    files += matches_[i].URL.Path;
  }
  return "multiple keys match address (" + files + ")";
}

AccountCache::AccountCache(std::string keydir, std::shared_ptr<ChangeChan> notify)
    : keydir_(std::move(keydir)), notify_(std::move(notify)) {}

void AccountCache::maybeReload() {
  std::lock_guard lock(mu_);
  const auto now = std::chrono::steady_clock::now();
  // scanned_ forces the first scan whatever throttle_ holds. It is set after a failed scan too, so
  // a missing directory is also retried only once the interval has passed.
  if (scanned_ && now < throttle_) return;
  ScanLocked();
  scanned_ = true;
  // The clock is read again so that the interval counts from the end of the scan; a slow scan does
  // not use it up.
  throttle_ = std::chrono::steady_clock::now() + kMinReloadInterval;
}

std::vector<Account> AccountCache::Accounts() {
  // Called before locking because it takes the same non-recursive mutex; calling it with the lock
  // held would deadlock.
  maybeReload();
  std::lock_guard lock(mu_);
  return all_;
}

bool AccountCache::HasAddress(const common::Address& address) {
  maybeReload();
  std::lock_guard lock(mu_);
  auto it = byAddr_.find(address);
  return it != byAddr_.end() && !it->second.empty();
}

void AccountCache::Add(const Account& account) {
  std::lock_guard lock(mu_);
  auto it = std::lower_bound(all_.begin(), all_.end(), account, UrlLess);
  // Returning before either container changes keeps a repeated add from listing the account twice.
  if (it != all_.end() && *it == account) return;
  all_.insert(it, account);
  byAddr_[account.Address].push_back(account);
}

void AccountCache::Delete(const Account& account) {
  std::lock_guard lock(mu_);
  std::erase(all_, account);
  auto it = byAddr_.find(account.Address);
  if (it == byAddr_.end()) return;
  std::erase(it->second, account);
  if (it->second.empty()) byAddr_.erase(it);
}

support::Result<Account> AccountCache::find(const Account& account) {
  maybeReload();
  std::lock_guard lock(mu_);
  std::vector<Account> candidates;
  // A zero address means none was given, so the whole list is searched.
  if (account.Address.IsZero()) {
    candidates = all_;
  } else if (auto it = byAddr_.find(account.Address); it != byAddr_.end()) {
    candidates = it->second;
  }
  if (!account.URL.Path.empty()) {
    URL want = account.URL;
    if (want.Path.find('/') == std::string::npos) want.Path = (std::filesystem::path(keydir_) / want.Path).string();
    for (const auto& c : candidates) {
      if (c.URL == want) return c;
    }
    // With an address given, a path that matches nothing is not an error: control falls through
    // and the address alone decides.
    if (account.Address.IsZero()) return support::Fail(ErrNoMatch);
  }
  switch (candidates.size()) {
    case 0:
      return support::Fail(ErrNoMatch);
    case 1:
      return candidates.front();
    default:
      return support::Fail(
          support::Error(std::make_shared<const AmbiguousAddrError>(account.Address, std::move(candidates))));
  }
}

void AccountCache::ScanLocked() {
  all_.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(keydir_, ec);
  if (ec) {
    log::Debug("Failed to reload keystore contents", "err", ec.message());
    // The list is empty by now, so this clears the index as well and an unreadable directory reads
    // as having no accounts.
    RebuildIndexLocked();
    return;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    const std::string path = it->path().string();
    struct stat st;
    // lstat: a link is not a regular file, whatever it points at.
    if (name.empty() || name.front() == '.' || name.back() == '~' || ::lstat(path.c_str(), &st) != 0 ||
        !S_ISREG(st.st_mode)) {
      log::Trace("Ignoring file on account scan", "path", path);
      continue;
    }
    auto text = ReadKeyFile(path);
    if (!text) {
      log::Trace("Failed to open keystore file", "path", path, "err", text.error());
      continue;
    }
    auto address = DecodeAddress(*text);
    if (!address) {
      log::Debug("Failed to decode keystore key", "path", path, "err", address.error());
      continue;
    }
    all_.push_back(Account{*address, URL{KeyStoreScheme, path}});
  }
  if (ec) log::Debug("Failed to reload keystore contents", "err", ec.message());
  std::sort(all_.begin(), all_.end(), UrlLess);
  RebuildIndexLocked();
  // The mutex is held here, so a send that waited for room in the queue would block the cache's
  // other callers.
  if (notify_) notify_->TrySend(Changed{});
  log::Debug("Reloaded keystore contents", "accounts", all_.size());
}

void AccountCache::RebuildIndexLocked() {
  byAddr_.clear();
  // Walking the sorted list leaves each address's accounts in URL order, which is also the order
  // of paths in the ambiguity error.
  for (const auto& a : all_) byAddr_[a.Address].push_back(a);
}

}  // namespace tarncore::accounts::keystore
