// Wallet and Backend: the interfaces every account back end implements (the
// encrypted key store; hardware wallets would be another), and the events
// with which back ends announce wallets coming and going.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/chan.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/accounts/account.h"
#include "tarncore/accounts/hd.h"
#include "tarncore/accounts/url.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/event/subscription.h"

namespace tarncore::accounts {

// The chain reader through which a hardware wallet discovers used accounts;
// back ends without key derivation never touch it.
class ChainStateReader;

// A wallet holds one or more accounts. Implementations are thread-safe.
class Wallet {
 public:
  virtual ~Wallet() = default;

  // Where the wallet lives; unique among the wallets of all back ends.
  virtual accounts::URL URL() const = 0;
  // A short human-readable state ("Locked", "Unlocked").
  virtual std::string Status() const = 0;
  // Opens access to the wallet (a hardware device, for example).
  virtual support::Error Open(std::string_view passphrase) = 0;
  virtual support::Error Close() = 0;
  // The accounts the wallet knows now.
  virtual std::vector<Account> Accounts() const = 0;
  // True when the wallet holds the account (matching its URL when given).
  virtual bool Contains(const Account& account) const = 0;
  // Derives the account at path, remembering it when pin is set.
  virtual support::Result<Account> Derive(const DerivationPath& path, bool pin) = 0;
  // Keeps discovering used accounts from base on; chain may be null.
  virtual void SelfDerive(const DerivationPath& base, ChainStateReader* chain) = 0;
  // A 65-byte [R || S || V] signature of a 32-byte hash. Errors: an unknown
  // account, a locked key (an authentication-needed error).
  virtual support::Result<std::vector<uint8_t>> SignHash(const Account& account,
                                                         std::span<const uint8_t> hash) = 0;
  // As SignHash, with the key unlocked by passphrase for this one signature.
  virtual support::Result<std::vector<uint8_t>> SignHashWithPassphrase(const Account& account,
                                                                       std::string_view passphrase,
                                                                       std::span<const uint8_t> hash) = 0;
  // The transaction signed by the account: with a chain identifier under the
  // EIP-155 rules for that chain, without one under the Homestead rules.
  // Errors: as SignHash.
  virtual support::Result<core::types::TransactionPtr> SignTx(const Account& account,
                                                              const core::types::Transaction& tx,
                                                              const std::optional<support::BigInt>& chain_id) = 0;
  // As SignTx, with the key unlocked by passphrase for this one signature.
  virtual support::Result<core::types::TransactionPtr> SignTxWithPassphrase(
      const Account& account, std::string_view passphrase, const core::types::Transaction& tx,
      const std::optional<support::BigInt>& chain_id) = 0;
};

using WalletPtr = std::shared_ptr<Wallet>;

// A wallet appeared (Arrive) or went away.
struct WalletEvent {
  WalletPtr Wallet;
  bool Arrive = false;
};

using WalletEventChan = support::Chan<WalletEvent>;

// A source of wallets. Implementations are thread-safe.
class Backend {
 public:
  virtual ~Backend() = default;
  // The back end's wallets, sorted by URL.
  virtual std::vector<WalletPtr> Wallets() = 0;
  // Delivers wallet events to sink until the subscription is cancelled.
  virtual std::shared_ptr<event::Subscription> Subscribe(std::shared_ptr<WalletEventChan> sink) = 0;
};

}  // namespace tarncore::accounts
