// PublicAccountAPI ("eth": accounts) and PrivateAccountAPI ("personal":
// the key store's accounts, unlocking, signing with a passphrase).
//
// Passphrases and raw keys arrive as request parameters; they are wiped
// when the method returns and never logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json_codec.h"
#include "support/result.h"
#include "tarncore/accounts/account.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/common/json.h"
#include "tarncore/internal/ethapi/addr_locker.h"
#include "tarncore/internal/ethapi/args.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/call.h"
#include "tarncore/rpc/service.h"

namespace tarncore::accounts::keystore {
class KeyStore;
}

namespace tarncore::internal::ethapi {

namespace hexutil = common::hexutil;

class PublicAccountAPI {
 public:
  explicit PublicAccountAPI(std::shared_ptr<Backend> b) : b_(std::move(b)) {}
  static void RpcMethods(rpc::MethodTable<PublicAccountAPI>& t);

  // Every account of every wallet, in wallet order.
  std::vector<common::Address> Accounts();

 private:
  std::shared_ptr<Backend> b_;
};

class PrivateAccountAPI {
 public:
  // Unlocks longer than this many seconds do not fit the key store's
  // nanosecond timer.
  static constexpr uint64_t kMaxUnlockSeconds = 9223372036;

  PrivateAccountAPI(std::shared_ptr<Backend> b, std::shared_ptr<AddrLocker> nonce_lock,
                    std::shared_ptr<const ApiConfig> config, std::shared_ptr<Deadlines> deadlines)
      : b_(std::move(b)),
        nonce_lock_(std::move(nonce_lock)),
        config_(std::move(config)),
        deadlines_(std::move(deadlines)) {}
  static void RpcMethods(rpc::MethodTable<PrivateAccountAPI>& t);

  std::vector<common::Address> ListAccounts();
  // {"url", "status", "accounts"} per wallet.
  support::RawJson ListWallets();
  support::Result<common::Address> NewAccount(std::string password);
  // key: 64 hex digits of a secp256k1 private key.
  support::Result<common::Address> ImportRawKey(std::string key, std::string password);
  // duration in seconds: absent or null 300, 0 until the node stops.
  // "unlock duration too large" past kMaxUnlockSeconds.
  support::Result<bool> UnlockAccount(common::Address address, std::string password,
                                      std::optional<uint64_t> duration);
  bool LockAccount(common::Address address);
  // Signs with the passphrase (whatever the unlock state) and submits.
  support::Result<common::Hash> SendTransaction(const rpc::Context& ctx, SendTxArgs args, std::string password);
  support::Result<common::Hash> SignAndSendTransaction(const rpc::Context& ctx, SendTxArgs args,
                                                       std::string password);
  // A 65-byte [R || S || V] signature (V 27 or 28) of the message's sign
  // hash: with the passphrase, or with the unlocked key when none (or an
  // empty one) is given.
  support::Result<hexutil::Bytes> Sign(hexutil::Bytes data, common::Address address,
                                       std::optional<std::string> password);
  // An EIP-7702 authorization of the account, signed with its passphrase
  // (an unlocked key alone does not sign one: the authorization hands the
  // account to the code at auth.Address for good), for a set-code
  // transaction's "authorizationList": {"chainId", "address", "nonce",
  // "yParity", "r", "s"}.
  support::Result<support::RawJson> SignAuthorization(const rpc::Context& ctx, AuthorizationArgs auth,
                                                      common::Address address, std::string password);
  // The address whose key made sig over data's sign hash.
  support::Result<common::Address> EcRecover(hexutil::Bytes data, hexutil::Bytes sig);
  // Only hardware wallets derive accounts.
  support::Result<accounts::Account> DeriveAccount(std::string url, std::string path, std::optional<bool> pin);

 private:
  support::Result<std::shared_ptr<accounts::keystore::KeyStore>> KeyStore();

  std::shared_ptr<Backend> b_;
  std::shared_ptr<AddrLocker> nonce_lock_;
  std::shared_ptr<const ApiConfig> config_;
  std::shared_ptr<Deadlines> deadlines_;
};

}  // namespace tarncore::internal::ethapi
