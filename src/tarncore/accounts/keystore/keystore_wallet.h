// KeyStoreWallet: the wallet of one key-store account.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/accounts/account.h"
#include "tarncore/accounts/errors.h"
#include "tarncore/accounts/wallet.h"

namespace tarncore::accounts::keystore {

class KeyStore;

// The wallet of one key-store account. It refers to its store weakly, so a
// wallet kept past the store's life answers ErrWalletClosed.
class KeyStoreWallet final : public Wallet {
 public:
  KeyStoreWallet(Account account, std::weak_ptr<KeyStore> keystore)
      : account_(std::move(account)), keystore_(std::move(keystore)) {}

  accounts::URL URL() const override { return account_.URL; }
  // "Unlocked" or "Locked".
  std::string Status() const override;
  // Key files need no opening: these succeed and do nothing.
  support::Error Open(std::string_view) override { return {}; }
  support::Error Close() override { return {}; }
  std::vector<Account> Accounts() const override { return {account_}; }
  // The address matches, and the URL is empty or equal.
  bool Contains(const Account& account) const override;
  // ErrNotSupported: key files hold no derivation seed.
  support::Result<Account> Derive(const DerivationPath&, bool) override { return support::Fail(ErrNotSupported); }
  void SelfDerive(const DerivationPath&, ChainStateReader*) override {}
  // ErrUnknownAccount for another account, ErrWalletClosed once the store is
  // gone, else the store's answer.
  support::Result<std::vector<uint8_t>> SignHash(const Account& account, std::span<const uint8_t> hash) override;
  support::Result<std::vector<uint8_t>> SignHashWithPassphrase(const Account& account, std::string_view passphrase,
                                                               std::span<const uint8_t> hash) override;

  support::Result<core::types::TransactionPtr> SignTx(const Account& account, const core::types::Transaction& tx,
                                                      const std::optional<support::BigInt>& chain_id) override;
  support::Result<core::types::TransactionPtr> SignTxWithPassphrase(
      const Account& account, std::string_view passphrase, const core::types::Transaction& tx,
      const std::optional<support::BigInt>& chain_id) override;

  const Account& account() const { return account_; }

 private:
  const Account account_;
  const std::weak_ptr<KeyStore> keystore_;
};

}  // namespace tarncore::accounts::keystore
