/*
 * Implements one account's wallet by forwarding to the key store, without holding any key itself.
 * The signing methods share one path: check that the account is this wallet's, turn the weak store
 * reference into a strong one, then pass on the store's result or error. Nothing is cached, so a
 * lock or unlock in the store shows at once.
 */
#include "tarncore/accounts/keystore/keystore_wallet.h"

#include "tarncore/accounts/keystore/keystore.h"

namespace tarncore::accounts::keystore {
namespace {

// The store returns a fixed-size signature, the Wallet interface a vector.
std::vector<uint8_t> ToVector(const crypto::secp256k1::Signature& sig) { return {sig.begin(), sig.end()}; }

}  // namespace

std::string KeyStoreWallet::Status() const {
  // The strong reference keeps the store alive until the call returns, even if its last owner lets
  // go meanwhile.
  auto ks = keystore_.lock();
  return ks && ks->IsUnlocked(account_.Address) ? "Unlocked" : "Locked";
}

bool KeyStoreWallet::Contains(const Account& account) const {
  // An empty URL matches by address alone; a filled one must also be equal.
  return account.Address == account_.Address && (account.URL == accounts::URL{} || account.URL == account_.URL);
}

support::Result<std::vector<uint8_t>> KeyStoreWallet::SignHash(const Account& account,
                                                               std::span<const uint8_t> hash) {
  // This check comes first, so a foreign account gets ErrUnknownAccount even when the store is
  // gone.
  if (!Contains(account)) return support::Fail(ErrUnknownAccount);
  auto ks = keystore_.lock();
  if (!ks) return support::Fail(ErrWalletClosed);
  auto sig = ks->SignHash(account, hash);
  if (!sig) return support::Fail(sig.error());
  return ToVector(*sig);
}

support::Result<std::vector<uint8_t>> KeyStoreWallet::SignHashWithPassphrase(const Account& account,
                                                                             std::string_view passphrase,
                                                                             std::span<const uint8_t> hash) {
  if (!Contains(account)) return support::Fail(ErrUnknownAccount);
  auto ks = keystore_.lock();
  if (!ks) return support::Fail(ErrWalletClosed);
  auto sig = ks->SignHashWithPassphrase(account, passphrase, hash);
  if (!sig) return support::Fail(sig.error());
  return ToVector(*sig);
}

support::Result<core::types::TransactionPtr> KeyStoreWallet::SignTx(const Account& account,
                                                                    const core::types::Transaction& tx,
                                                                    const std::optional<support::BigInt>& chain_id) {
  if (!Contains(account)) return support::Fail(ErrUnknownAccount);
  auto ks = keystore_.lock();
  if (!ks) return support::Fail(ErrWalletClosed);
  // An empty chain_id is passed through; the store then signs by the Homestead rules.
  return ks->SignTx(account, tx, chain_id);
}

support::Result<core::types::TransactionPtr> KeyStoreWallet::SignTxWithPassphrase(
    const Account& account, std::string_view passphrase, const core::types::Transaction& tx,
    const std::optional<support::BigInt>& chain_id) {
  if (!Contains(account)) return support::Fail(ErrUnknownAccount);
  auto ks = keystore_.lock();
  if (!ks) return support::Fail(ErrWalletClosed);
  return ks->SignTxWithPassphrase(account, passphrase, tx, chain_id);
}

}  // namespace tarncore::accounts::keystore
