// KeyStore: the account back end of encrypted key files in one directory.
//
// Accounts are listed from the directory (see AccountCache), created,
// imported, exported, re-encrypted and deleted with their passphrase, and
// unlocked: decrypted into memory for a time or until locked, so that they
// can sign without a passphrase. Each account is one wallet; the store
// announces wallets arriving and leaving to its subscribers.
//
// Unlock states per address: locked (no entry); unlocked with a time limit
// (expires on its own; a new limited unlock restarts the timer); unlocked
// without a limit (a limited unlock never shortens it). Decrypted keys are
// wiped when an entry ends and after every passphrase-based signature.
//
// Threads: an expiry thread (started by the first limited unlock) and a
// wallet updater thread (started by the first subscription, ending when no
// subscription is left); both are owned and joined by the store.
// Locks: mu_ (reader-writer) guards the unlocked keys, the wallets and the
// updater state; the cache's own mutex is taken inside mu_, never the other
// way round; timer_mu_ is taken inside mu_ or alone. Events are sent with no
// lock held. Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/accounts/account.h"
#include "tarncore/accounts/errors.h"
#include "tarncore/accounts/wallet.h"
#include "tarncore/accounts/keystore/account_cache.h"
#include "tarncore/accounts/keystore/key.h"
#include "tarncore/accounts/keystore/key_file_store.h"
#include "tarncore/accounts/keystore/keystore_wallet.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/event/feed.h"
#include "tarncore/event/subscription.h"

namespace tarncore::accounts::keystore {

// The key is not unlocked: "authentication needed: password or unlock".
inline const support::Error ErrLocked = NewAuthNeededError("password or unlock");

// ImportECDSA of a key whose address the store already holds.
inline constexpr support::ErrorDef ErrAccountAlreadyExists{"account already exists"};


class KeyStore final : public Backend, public std::enable_shared_from_this<KeyStore> {
  struct Private {};

 public:
  // A store over keydir (made absolute) writing new key files with scrypt
  // cost n and p; loads the account list. The wallets it hands out refer to
  // the store weakly, hence the shared ownership.
  static std::shared_ptr<KeyStore> NewKeyStore(const std::string& keydir, uint64_t scrypt_n, uint64_t scrypt_p);
  KeyStore(Private, const std::string& keydir, uint64_t scrypt_n, uint64_t scrypt_p);
  ~KeyStore() override;
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // Backend: one wallet per account, sorted by URL (refreshed first).
  std::vector<WalletPtr> Wallets() override;
  // Backend: wallet events; starts the updater thread if it is not running.
  // Unsubscribe before the store is released.
  std::shared_ptr<event::Subscription> Subscribe(std::shared_ptr<WalletEventChan> sink) override;

  bool HasAddress(const common::Address& address);
  // All accounts, sorted by URL.
  std::vector<Account> Accounts();
  // The account of an address, a key file or both (a path without a
  // separator is relative to the key directory). Errors: ErrNoMatch, an
  // AmbiguousAddrError.
  support::Result<Account> Find(const Account& account);

  // A new random key, written as a new key file encrypted with passphrase.
  support::Result<Account> NewAccount(std::string_view passphrase);
  // Removes the account's key file; the passphrase must decrypt it.
  support::Error Delete(const Account& account, std::string_view passphrase);
  // Re-encrypts the account's key file with a new passphrase.
  support::Error Update(const Account& account, std::string_view passphrase, std::string_view new_passphrase);
  // The account's key as a key file encrypted with new_passphrase.
  support::Result<std::string> Export(const Account& account, std::string_view passphrase,
                                      std::string_view new_passphrase);
  // Stores the key of a key file (decrypted with passphrase) under a new
  // name, encrypted with new_passphrase.
  support::Result<Account> Import(std::string_view keyjson, std::string_view passphrase,
                                  std::string_view new_passphrase);
  // Stores a private key. Errors: ErrAccountAlreadyExists.
  support::Result<Account> ImportECDSA(const crypto::PrivateKey& priv, std::string_view passphrase);
  // Stores the key of a presale wallet file, encrypted with passphrase.
  support::Result<Account> ImportPreSaleKey(std::string_view keyjson, std::string_view passphrase);

  // Unlocks without a time limit.
  support::Error Unlock(const Account& account, std::string_view passphrase);
  // Unlocks for timeout (no limit when timeout <= 0). Errors: those of Find
  // and of decryption (ErrDecrypt, a content mismatch), returned as they are.
  support::Error TimedUnlock(const Account& account, std::string_view passphrase,
                             std::chrono::nanoseconds timeout);
  // Locks the address now, wiping its key. Always succeeds.
  support::Error Lock(const common::Address& address);
  // True when the address is unlocked.
  bool IsUnlocked(const common::Address& address) const;

  // Signs a 32-byte hash with an unlocked key. Errors: ErrLocked.
  support::Result<crypto::secp256k1::Signature> SignHash(const Account& account, std::span<const uint8_t> hash);
  // Signs with the key decrypted by passphrase for this one signature; the
  // unlock state is neither needed nor changed.
  support::Result<crypto::secp256k1::Signature> SignHashWithPassphrase(const Account& account,
                                                                       std::string_view passphrase,
                                                                       std::span<const uint8_t> hash);
  // Signs a transaction with an unlocked key: with a chain identifier under
  // the EIP-155 rules for that chain, without one under the Homestead rules.
  // Errors: ErrLocked.
  support::Result<core::types::TransactionPtr> SignTx(const Account& account, const core::types::Transaction& tx,
                                                      const std::optional<support::BigInt>& chain_id);
  // As SignTx, with the key decrypted by passphrase for this one signature.
  support::Result<core::types::TransactionPtr> SignTxWithPassphrase(const Account& account,
                                                                    std::string_view passphrase,
                                                                    const core::types::Transaction& tx,
                                                                    const std::optional<support::BigInt>& chain_id);

  const std::string& keydir() const { return storage_.keydir(); }

 private:
  // A decrypted key and its unlock generation: the expiry of generation g
  // only removes the entry if it still has generation g.
  struct Unlocked {
    Key key;
    uint64_t generation = 0;
    bool limited = false;
  };

  struct Found {
    Account account;
    Key key;
  };
  support::Result<Found> getDecryptedKey(const Account& account, std::string_view passphrase);
  support::Result<Account> storeNewKey(Key key, std::string_view passphrase);
  void refreshWallets();
  void RunUpdater();
  void RunExpiry(std::stop_token stop);

  // Constant after construction.
  KeyFileStore storage_;
  std::shared_ptr<ChangeChan> changes_;  // one slot; signalled by the cache after a scan
  AccountCache cache_;

  mutable std::shared_mutex mu_;
  // Guarded by mu_.
  std::map<common::Address, Unlocked> unlocked_;
  std::vector<std::shared_ptr<KeyStoreWallet>> wallets_;  // sorted by URL
  bool updating_ = false;
  uint64_t next_generation_ = 0;
  std::jthread updater_;

  event::Feed<WalletEvent> updateFeed_;
  event::SubscriptionScope updateScope_;

  std::mutex timer_mu_;
  std::condition_variable_any timer_cv_;
  // Guarded by timer_mu_: when each limited unlock ends.
  std::multimap<std::chrono::steady_clock::time_point, std::pair<common::Address, uint64_t>> deadlines_;
  std::jthread expiry_;  // started by the first limited unlock
};

}  // namespace tarncore::accounts::keystore
