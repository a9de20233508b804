/*
 * Joins the key files on disk, the cached account list, the wallets shown to clients and the keys
 * held in memory. Operations that need a passphrase go through getDecryptedKey, which finds the
 * account and decrypts its file; new keys from any source end in storeNewKey, which writes the
 * file, then updates the cache and the wallets. refreshWallets compares the cached accounts with
 * the current wallets and sends the differences as events, on demand or from the updater thread.
 * Unlocked keys live in a map under mu_, and a second thread removes them when their deadlines
 * pass. Decryption and event sending are done outside mu_, so that neither holds up signing.
 */
#include "tarncore/accounts/keystore/keystore.h"

#include <algorithm>
#include <filesystem>

#include "tarncore/accounts/keystore/key_file_name.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/accounts/keystore/presale.h"

namespace tarncore::accounts::keystore {
namespace {

// The longest the updater waits between refreshes when no change is signalled. It also bounds how
// long an idle updater waits before it checks whether subscribers are left.
constexpr auto kWalletRefreshCycle = std::chrono::seconds(3);

// Returns dir unchanged if the current directory cannot be determined. "/data/x/../keystore/"
// becomes "/data/keystore", while the root "/" keeps its slash because it has no relative part.
std::string Absolute(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  // Works on the text alone: the directory need not exist, and symbolic links are not resolved.
  abs = abs.lexically_normal();
  // "keystore/" names the same directory as "keystore"; paths of key files
  // are joined onto it, so keep one spelling.
  if (!abs.has_filename() && abs.has_relative_path()) abs = abs.parent_path();
  return abs.string();
}

// Signs tx under the rules of chain_id (EIP-155, and for a typed
// transaction its type's, which must name the same chain), or the
// Homestead rules.
support::Result<core::types::TransactionPtr> SignTxWithKey(const core::types::Transaction& tx,
                                                           const std::optional<support::BigInt>& chain_id,
                                                           const Key& key) {
  // Legacy transactions skip these checks and can be signed with or without a chain identifier. A
  // typed transaction carries its own, so a different chain_id is refused rather than replacing
  // it.
  if (tx.Type() != core::types::LegacyTxType) {
    if (!chain_id) return support::Fail(core::types::ErrTxTypeNotSupported);
    if (tx.ChainId() != *chain_id) return support::Fail(core::types::ErrInvalidChainId);
  }
  // A Homestead signature is not bound to a chain, so the same signed transaction is valid on any
  // chain that accepts that form.
  core::types::SignerPtr signer = chain_id ? core::types::NewPragueSigner(*chain_id)
                                           : std::make_shared<const core::types::HomesteadSigner>();
  // The hash and the final signature values both depend on the signer's rules, so the same signer
  // must do both steps.
  const common::Hash hash = signer->Hash(tx);
  auto sig = SignHashWithKey(hash.array(), key);
  if (!sig) return support::Fail(sig.error());
  return signer->WithSignature(tx, *sig);
}

}  // namespace

// make_shared needs a public constructor; the private tag type keeps code outside the class from
// naming it and building a store that is not shared.
std::shared_ptr<KeyStore> KeyStore::NewKeyStore(const std::string& keydir, uint64_t scrypt_n, uint64_t scrypt_p) {
  return std::make_shared<KeyStore>(Private{}, keydir, scrypt_n, scrypt_p);
}

// The cache watches the normalised path, so storage_ must be initialised before cache_, as must
// changes_. The order is that of the member declarations in the class, not of this list.
KeyStore::KeyStore(Private, const std::string& keydir, uint64_t scrypt_n, uint64_t scrypt_p)
    : storage_(Absolute(keydir), scrypt_n, scrypt_p),
      changes_(std::make_shared<ChangeChan>(1)),
      cache_(storage_.keydir(), changes_) {
  // Loads accounts only. Wallets need weak_from_this(), which is still empty during construction,
  // so they are built by the first refreshWallets.
  cache_.maybeReload();
}

KeyStore::~KeyStore() {
  // Cancelling the subscriptions releases an updater blocked in a send; the
  // closed change queue then ends it.
  updateScope_.Close();
  changes_->Close();
  // The handle is moved out under mu_ but joined after its release, because the updater takes mu_
  // itself before it ends; joining with the lock held would deadlock.
  std::jthread updater;
  {
    std::unique_lock lock(mu_);
    updater = std::move(updater_);
  }
  if (updater.joinable()) updater.join();
  {
    std::lock_guard lock(timer_mu_);
    if (expiry_.joinable()) expiry_.request_stop();
  }
  timer_cv_.notify_all();
  // Joined without timer_mu_, which the expiry thread must take again to leave its wait.
  if (expiry_.joinable()) expiry_.join();
}

// ---- wallets -------------------------------------------------------------

std::vector<WalletPtr> KeyStore::Wallets() {
  // Must come before the shared lock: refreshing takes mu_ exclusively, and the mutex is not
  // recursive.
  refreshWallets();
  std::shared_lock lock(mu_);
  return {wallets_.begin(), wallets_.end()};
}

// Merges two lists sorted by URL, the old wallets and the current accounts. With old wallets a, b,
// d and files b, c, d, it drops a, keeps b, adds c and keeps d, giving one departure and one
// arrival.
void KeyStore::refreshWallets() {
  std::vector<WalletEvent> events;
  {
    std::unique_lock lock(mu_);
    // Read inside mu_, so that reading the accounts and replacing the wallets form one step;
    // otherwise a slow refresh could put an older list over a newer one.
    const std::vector<Account> accounts = cache_.Accounts();
    std::vector<std::shared_ptr<KeyStoreWallet>> wallets;
    wallets.reserve(accounts.size());
    size_t i = 0;  // next old wallet
    size_t j = 0;  // next account
    while (i < wallets_.size() || j < accounts.size()) {
      // A list that has run out counts as larger than anything, so the rest of the other is taken
      // entry by entry.
      const int order = i == wallets_.size()   ? 1
                        : j == accounts.size() ? -1
                                               : wallets_[i]->URL().Cmp(accounts[j].URL);
      if (order < 0) {  // the old wallet's file is gone
        events.push_back(WalletEvent{wallets_[i++], false});
      } else if (order > 0) {  // a new file
        auto w = std::make_shared<KeyStoreWallet>(accounts[j++], weak_from_this());
        events.push_back(WalletEvent{w, true});
        wallets.push_back(std::move(w));
      } else if (wallets_[i]->account() == accounts[j]) {
        // An unchanged account keeps its wallet object, so pointers that clients hold still match
        // the list and no event is sent.
        wallets.push_back(wallets_[i++]);
        ++j;
      } else {  // the same file now holds another key
        // The departure is queued before the arrival, since both wallets have the same URL.
        events.push_back(WalletEvent{wallets_[i++], false});
        auto w = std::make_shared<KeyStoreWallet>(accounts[j++], weak_from_this());
        events.push_back(WalletEvent{w, true});
        wallets.push_back(std::move(w));
      }
    }
    wallets_ = std::move(wallets);
  }
  // A send can block on a subscriber; with mu_ held that would stall signing and unlocking too.
  for (const auto& ev : events) updateFeed_.Send(ev);
}

std::shared_ptr<event::Subscription> KeyStore::Subscribe(std::shared_ptr<WalletEventChan> sink) {
  std::unique_lock lock(mu_);
  auto sub = updateScope_.Track(updateFeed_.Subscribe(std::move(sink)));
  // The subscription is counted and updating_ read under the same lock under which the updater
  // decides to end. So either the running updater sees the new subscriber, or updating_ is already
  // false and a new thread starts here.
  if (!updating_ && sub) {
    updating_ = true;
    // A previous updater has cleared updating_ as its last step under mu_,
    // so joining it here cannot wait for this lock.
    if (updater_.joinable()) updater_.join();
    updater_ = std::jthread([this] { RunUpdater(); });
  }
  return sub;
}

// A change signal and a timeout lead to the same refresh, so the result of the wait is ignored.
// Only a closed queue, set by the destructor, ends the loop before refreshing.
void KeyStore::RunUpdater() {
  for (;;) {
    (void)changes_->RecvFor(kWalletRefreshCycle);
    if (changes_->closed()) break;
    refreshWallets();
    std::unique_lock lock(mu_);
    if (updateScope_.Count() == 0) {
      updating_ = false;
      return;
    }
  }
  std::unique_lock lock(mu_);
  updating_ = false;
}

// ---- accounts ------------------------------------------------------------

bool KeyStore::HasAddress(const common::Address& address) { return cache_.HasAddress(address); }

std::vector<Account> KeyStore::Accounts() { return cache_.Accounts(); }

support::Result<Account> KeyStore::Find(const Account& account) { return cache_.find(account); }

// The given account may name only an address or only a path; the resolved one is returned with the
// key so that callers act on the real file. No use of mu_ here: the key derivation is slow by
// design and would block every signer.
support::Result<KeyStore::Found> KeyStore::getDecryptedKey(const Account& account, std::string_view passphrase) {
  auto found = cache_.find(account);
  if (!found) return support::Fail(found.error());
  auto key = storage_.GetKey(found->Address, found->URL.Path, passphrase);
  if (!key) return support::Fail(key.error());
  return Found{*found, std::move(*key)};
}

support::Result<Account> KeyStore::storeNewKey(Key key, std::string_view passphrase) {
  // A key that already has an identifier keeps it; only a zero one is replaced.
  if (key.Id.IsZero()) {
    auto id = Uuid::NewRandom();
    if (!id) return support::Fail(id.error());
    key.Id = *id;
  }
  Account account{key.Address,
                  URL{KeyStoreScheme, storage_.JoinPath(KeyFileName(key.Address, std::chrono::system_clock::now()))}};
  // The file comes first: if writing fails, the cache and the wallets stay as they were.
  if (support::Error err = storage_.StoreKey(account.URL.Path, key, passphrase)) return support::Fail(err);
  // Added directly so that the account can be found at once, without waiting for a directory scan.
  cache_.Add(account);
  refreshWallets();
  return account;
}

support::Result<Account> KeyStore::NewAccount(std::string_view passphrase) {
  auto key = NewKey();
  if (!key) return support::Fail(key.error());
  return storeNewKey(std::move(*key), passphrase);
}

support::Error KeyStore::Delete(const Account& account, std::string_view passphrase) {
  auto found = getDecryptedKey(account, passphrase);
  if (!found) return found.error();
  // Decrypting only proved that the passphrase is right; the key itself is not needed for the
  // removal.
  found->key.Wipe();
  std::error_code ec;
  // remove returns false without an error when the file is already gone. That counts as success,
  // and the account still leaves the cache.
  if (!std::filesystem::remove(found->account.URL.Path, ec) && ec) {
    return support::Error::New("remove " + found->account.URL.Path + ": " + ec.message());
  }
  cache_.Delete(found->account);
  refreshWallets();
  return {};
}

support::Error KeyStore::Update(const Account& account, std::string_view passphrase,
                                std::string_view new_passphrase) {
  auto found = getDecryptedKey(account, passphrase);
  if (!found) return found.error();
  // Same path and same address, so neither the cache nor the wallets need a refresh. The new file
  // uses this store's scrypt cost, whatever the old one had.
  return storage_.StoreKey(found->account.URL.Path, found->key, new_passphrase);
}

support::Result<std::string> KeyStore::Export(const Account& account, std::string_view passphrase,
                                              std::string_view new_passphrase) {
  auto found = getDecryptedKey(account, passphrase);
  if (!found) return support::Fail(found.error());
  return EncryptKey(found->key, new_passphrase, storage_.scrypt_n(), storage_.scrypt_p());
}

support::Result<Account> KeyStore::Import(std::string_view keyjson, std::string_view passphrase,
                                          std::string_view new_passphrase) {
  auto key = DecryptKey(keyjson, passphrase);
  if (!key) return support::Fail(key.error());
  return storeNewKey(std::move(*key), new_passphrase);
}

support::Result<Account> KeyStore::ImportECDSA(const crypto::PrivateKey& priv, std::string_view passphrase) {
  auto key = KeyFromECDSA(priv);
  if (!key) return support::Fail(key.error());
  // The duplicate check goes by address, so the key is built first; a refused import writes no
  // file.
  if (cache_.HasAddress(key->Address)) return support::Fail(ErrAccountAlreadyExists);
  return storeNewKey(std::move(*key), passphrase);
}

support::Result<Account> KeyStore::ImportPreSaleKey(std::string_view keyjson, std::string_view passphrase) {
  auto key = DecryptPreSaleKey(keyjson, passphrase);
  if (!key) return support::Fail(key.error());
  // One passphrase serves both to open the presale file and to encrypt the new key file.
  return storeNewKey(std::move(*key), passphrase);
}

// ---- unlocking -----------------------------------------------------------

support::Error KeyStore::Unlock(const Account& account, std::string_view passphrase) {
  // Zero means no limit, since TimedUnlock sets a deadline only for a positive timeout.
  return TimedUnlock(account, passphrase, std::chrono::nanoseconds(0));
}

support::Error KeyStore::TimedUnlock(const Account& account, std::string_view passphrase,
                                     std::chrono::nanoseconds timeout) {
  // Done before taking mu_, so that a slow or failing decryption neither delays signers nor
  // changes the unlock state.
  auto found = getDecryptedKey(account, passphrase);
  if (!found) return found.error();
  const common::Address address = found->account.Address;
  const bool limited = timeout > std::chrono::nanoseconds(0);

  std::unique_lock lock(mu_);
  auto it = unlocked_.find(address);
  if (it != unlocked_.end() && !it->second.limited) {
    // An unlimited unlock stays; the new copy of the key is wiped on return.
    return {};
  }
  // Replacing a limited entry gives it a new generation, which cancels the
  // old entry's expiry.
  const uint64_t generation = ++next_generation_;
  unlocked_.insert_or_assign(address, Unlocked{std::move(found->key), generation, limited});
  if (limited) {
    std::lock_guard timer(timer_mu_);
    // The steady clock keeps deadlines unaffected by changes to the system time.
    deadlines_.emplace(std::chrono::steady_clock::now() + timeout, std::make_pair(address, generation));
    if (!expiry_.joinable()) expiry_ = std::jthread([this](std::stop_token stop) { RunExpiry(stop); });
    // Wakes the expiry thread in case this deadline is earlier than the one it is waiting for.
    timer_cv_.notify_all();
  }
  return {};
}

void KeyStore::RunExpiry(std::stop_token stop) {
  std::unique_lock timer(timer_mu_);
  while (!stop.stop_requested()) {
    if (deadlines_.empty()) {
      timer_cv_.wait(timer, stop, [&] { return !deadlines_.empty(); });
      continue;
    }
    const auto next = deadlines_.begin()->first;
    if (std::chrono::steady_clock::now() < next) {
      // Ends early on a stop request or when an earlier deadline has been added. Reading begin()
      // is valid because only this thread erases deadlines, so the map cannot become empty during
      // the wait.
      timer_cv_.wait_until(timer, stop, next, [&] { return deadlines_.begin()->first < next; });
      continue;
    }
    // Copied out, because the entry is erased before the values are used.
    const auto [address, generation] = deadlines_.begin()->second;
    deadlines_.erase(deadlines_.begin());
    // mu_ is never taken while holding timer_mu_ (TimedUnlock nests them the
    // other way round).
    timer.unlock();
    {
      std::unique_lock lock(mu_);
      auto it = unlocked_.find(address);
      // The entry may have been locked by hand or replaced since the deadline was set; then this
      // expiry has nothing to remove.
      if (it != unlocked_.end() && it->second.generation == generation) unlocked_.erase(it);
    }
    timer.lock();
  }
}

support::Error KeyStore::Lock(const common::Address& address) {
  std::unique_lock lock(mu_);
  // Any deadline of the entry stays queued and later matches nothing, even if the address is
  // unlocked again, as that gives a new generation.
  unlocked_.erase(address);
  return {};
}

bool KeyStore::IsUnlocked(const common::Address& address) const {
  std::shared_lock lock(mu_);
  return unlocked_.contains(address);
}

// ---- signing -------------------------------------------------------------

support::Result<crypto::secp256k1::Signature> KeyStore::SignHash(const Account& account,
                                                                 std::span<const uint8_t> hash) {
  // Held until the signature is made, so that the key cannot be wiped or replaced while in use; as
  // a shared lock it still lets others sign in parallel.
  std::shared_lock lock(mu_);
  // Only the address is looked up; the URL of the account is not consulted.
  auto it = unlocked_.find(account.Address);
  if (it == unlocked_.end()) return support::Fail(ErrLocked);
  return SignHashWithKey(hash, it->second.key);
}

support::Result<crypto::secp256k1::Signature> KeyStore::SignHashWithPassphrase(const Account& account,
                                                                               std::string_view passphrase,
                                                                               std::span<const uint8_t> hash) {
  auto found = getDecryptedKey(account, passphrase);
  if (!found) return support::Fail(found.error());
  return SignHashWithKey(hash, found->key);  // the key is wiped as found goes out of scope
}

support::Result<core::types::TransactionPtr> KeyStore::SignTx(const Account& account,
                                                              const core::types::Transaction& tx,
                                                              const std::optional<support::BigInt>& chain_id) {
  // As in SignHash, the shared lock covers the whole signing because the key is used in place, not
  // copied.
  std::shared_lock lock(mu_);
  auto it = unlocked_.find(account.Address);
  if (it == unlocked_.end()) return support::Fail(ErrLocked);
  return SignTxWithKey(tx, chain_id, it->second.key);
}

support::Result<core::types::TransactionPtr> KeyStore::SignTxWithPassphrase(
    const Account& account, std::string_view passphrase, const core::types::Transaction& tx,
    const std::optional<support::BigInt>& chain_id) {
  auto found = getDecryptedKey(account, passphrase);
  if (!found) return support::Fail(found.error());
  // Signs with the local copy of the key, so neither mu_ nor an unlocked entry is involved.
  return SignTxWithKey(tx, chain_id, found->key);
}

}  // namespace tarncore::accounts::keystore
