/*
 * Serves the account methods of the RPC interface by passing them to the wallets and the key store
 * of the backend's account manager. Methods that take a secret set up a wipe guard first, then
 * look up the store or wallet, do the work and turn a failure into an RPC error. Sending fills in
 * missing transaction fields, signs with the passphrase and submits, while Sign and
 * SignAuthorization only return what they signed.
 */
#include "tarncore/internal/ethapi/account_api.h"

#include <chrono>

#include "tarncore/accounts/errors.h"
#include "tarncore/accounts/hd.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/accounts/keystore/secure_bytes.h"
#include "tarncore/accounts/manager.h"
#include "support/json_writer.h"
#include "tarncore/core/types/set_code.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/internal/ethapi/send.h"

namespace tarncore::internal::ethapi {

namespace {

// Wipes a secret parameter when the method returns.
class WipeOnExit {
 public:
  // Keeps a reference, so the string must outlive the guard. A by-value parameter of the method
  // does, since locals are destroyed before it.
  explicit WipeOnExit(std::string& s) : s_(s) {}
  ~WipeOnExit() {
    // The bytes are overwritten before clear, which sets the size to zero and would leave nothing
    // for the span to cover.
    accounts::keystore::WipeBytes(std::span(reinterpret_cast<uint8_t*>(s_.data()), s_.size()));
    s_.clear();
  }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  std::string& s_;
};

// Joins the account lists without removing duplicates, so an address held by two wallets appears
// twice. No wallets gives an empty list.
std::vector<common::Address> AllAccounts(Backend& b) {
  std::vector<common::Address> out;
  for (const auto& wallet : b.AccountManager().Wallets()) {
    for (const auto& account : wallet->Accounts()) out.push_back(account.Address);
  }
  return out;
}

}  // namespace

void PublicAccountAPI::RpcMethods(rpc::MethodTable<PublicAccountAPI>& t) {
  t.Method("Accounts", &PublicAccountAPI::Accounts);
}

std::vector<common::Address> PublicAccountAPI::Accounts() { return AllAccounts(*b_); }

void PrivateAccountAPI::RpcMethods(rpc::MethodTable<PrivateAccountAPI>& t) {
  using A = PrivateAccountAPI;
  t.Method("ListAccounts", &A::ListAccounts)
      .Method("ListWallets", &A::ListWallets)
      .Method("NewAccount", &A::NewAccount)
      .Method("ImportRawKey", &A::ImportRawKey)
      .Method("UnlockAccount", &A::UnlockAccount)
      .Method("LockAccount", &A::LockAccount)
      .Method("SendTransaction", &A::SendTransaction)
      .Method("SignAndSendTransaction", &A::SignAndSendTransaction)
      .Method("Sign", &A::Sign)
      .Method("SignAuthorization", &A::SignAuthorization)
      .Method("EcRecover", &A::EcRecover)
      .Method("DeriveAccount", &A::DeriveAccount);
}

std::vector<common::Address> PrivateAccountAPI::ListAccounts() { return AllAccounts(*b_); }

support::RawJson PrivateAccountAPI::ListWallets() {
  std::string out;
  // The writer appends to out, which may be moved away only after the last EndArray.
  support::JsonWriter w(out);
  w.BeginArray();
  for (const auto& wallet : b_->AccountManager().Wallets()) {
    w.BeginObject();
    w.Key("url");
    accounts::ToJson(w, wallet->URL());
    w.Key("status").String(wallet->Status());
    w.Key("accounts").BeginArray();
    for (const auto& account : wallet->Accounts()) accounts::ToJson(w, account);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  return {std::move(out)};
}

// Picks the first key store the account manager has and does not look at others. A node without
// one gets an error here, which the callers pass on.
support::Result<std::shared_ptr<accounts::keystore::KeyStore>> PrivateAccountAPI::KeyStore() {
  auto stores = b_->AccountManager().Backends<accounts::keystore::KeyStore>();
  if (stores.empty()) return support::Fail(support::Error::New("no key store"));
  return stores.front();
}

support::Result<common::Address> PrivateAccountAPI::NewAccount(std::string password) {
  WipeOnExit wipe(password);
  auto ks = KeyStore();
  if (!ks) return support::Fail(ks.error());
  auto account = (*ks)->NewAccount(password);
  if (!account) return support::Fail(account.error());
  return account->Address;
}

support::Result<common::Address> PrivateAccountAPI::ImportRawKey(std::string key, std::string password) {
  // Both guards stand before the first return, so a malformed key or a missing key store still
  // wipes the two strings.
  WipeOnExit wipe_key(key), wipe_password(password);
  auto priv = crypto::HexToECDSA(key);
  if (!priv) return support::Fail(priv.error());
  auto ks = KeyStore();
  if (!ks) return support::Fail(ks.error());
  auto account = (*ks)->ImportECDSA(*priv, password);
  // Resets the scalar before the result is checked, so a failed import does it as well.
  priv->D = support::BigInt();
  if (!account) return support::Fail(account.error());
  return account->Address;
}

support::Result<bool> PrivateAccountAPI::UnlockAccount(common::Address address, std::string password,
                                                       std::optional<uint64_t> duration) {
  WipeOnExit wipe(password);
  const uint64_t seconds = duration.value_or(300);
  // Must come before the multiplication below. The limit of 9223372036 seconds gives
  // 9223372036000000000 ns, just under the int64_t maximum of 9223372036854775807, and one second
  // more would overflow.
  if (seconds > kMaxUnlockSeconds) return support::Fail(support::Error::New("unlock duration too large"));
  auto ks = KeyStore();
  if (!ks) return support::Fail(ks.error());
  const auto timeout = std::chrono::nanoseconds(static_cast<int64_t>(seconds) * 1'000'000'000);
  if (auto err = (*ks)->TimedUnlock(accounts::Account{address, {}}, password, timeout)) return support::Fail(err);
  return true;
}

bool PrivateAccountAPI::LockAccount(common::Address address) {
  auto ks = KeyStore();
  // Lock returns an error value, so true means that a key store exists and reported no error. Both
  // kinds of failure give a plain false.
  return ks && !(*ks)->Lock(address);
}

support::Result<common::Hash> PrivateAccountAPI::SendTransaction(const rpc::Context& ctx, SendTxArgs args,
                                                                 std::string password) {
  WipeOnExit wipe(password);
  std::unique_lock<std::mutex> lock;
  // Without a nonce from the caller, the account's lock is taken before the defaults are filled in
  // and kept until the submission has returned. Two such sends from one account therefore run one
  // after the other and do not settle on a nonce side by side. A caller who gives a nonce takes no
  // lock.
  if (!args.Nonce) lock = nonce_lock_->LockAddr(args.From);
  auto wallet = FindWallet(*b_, args.From);
  if (!wallet) return support::Fail(wallet.error());
  if (auto err = SetDefaults(ctx, CallEnv{*b_, *config_, *deadlines_}, args)) return support::Fail(err);
  auto tx = ToTransaction(args);
  auto signed_tx =
      (*wallet)->SignTxWithPassphrase(accounts::Account{args.From, {}}, password, *tx, SigningChainId(*b_));
  if (!signed_tx) return support::Fail(signed_tx.error());
  return SubmitTransaction(ctx, *b_, *signed_tx);
}

support::Result<common::Hash> PrivateAccountAPI::SignAndSendTransaction(const rpc::Context& ctx, SendTxArgs args,
                                                                        std::string password) {
  return SendTransaction(ctx, std::move(args), std::move(password));
}

support::Result<hexutil::Bytes> PrivateAccountAPI::Sign(hexutil::Bytes data, common::Address address,
                                                        std::optional<std::string> password) {
  // Stands in for an absent password, so the guard and the checks below have one string to work
  // on. It is declared before the guard because the guard refers to it until the end.
  std::string none;
  std::string& secret = password ? *password : none;
  WipeOnExit wipe(secret);
  const common::Hash hash = SignHash(data.value);
  // A passphrase signs as before; without one (or with an empty one) the
  // unlocked key signs, as for eth_sign, and an empty one is tried on a
  // locked key.
  auto sig = SignHashAs(*b_, address, hash, secret.empty() ? nullptr : &secret);
  // Only an empty password that was actually given gets this second try. An absent one also leaves
  // secret empty, but then there is no passphrase to use, and a non-empty one has already been
  // tried above.
  if (!sig && secret.empty() && password) sig = SignHashAs(*b_, address, hash, &secret);
  if (!sig) return support::Fail(sig.error());
  return hexutil::Bytes{std::move(*sig)};
}

support::Result<support::RawJson> PrivateAccountAPI::SignAuthorization(const rpc::Context& ctx, AuthorizationArgs args,
                                                                       common::Address address, std::string password) {
  WipeOnExit wipe(password);
  core::types::SetCodeAuthorization auth;
  auth.Address = args.Address;
  auth.ChainID = args.ChainId ? *args.ChainId : b_->ChainConfig().ChainId.value_or(support::BigInt());
  if (args.Nonce) {
    auth.Nonce = *args.Nonce;
  } else {
    // The authorization goes back to the caller and is not submitted, so no nonce lock is held
    // around this lookup.
    auto nonce = PendingNonce(ctx, *b_, address);
    if (!nonce) return support::Fail(nonce.error());
    auth.Nonce = *nonce;
  }
  auto wallet = FindWallet(*b_, address);
  if (!wallet) return support::Fail(wallet.error());
  auto sig = (*wallet)->SignHashWithPassphrase(accounts::Account{address, {}}, password,
                                               core::types::AuthorizationSigHash(auth).array());
  if (!sig) return support::Fail(sig.error());
  // The signature is 65 bytes: R in bytes 0 to 31, S in 32 to 63 and V in byte 64. V is copied as
  // the wallet returned it, with no offset of 27 added or removed.
  auth.R = support::BigInt::FromBytes(std::span<const uint8_t>(*sig).subspan(0, 32));
  auth.S = support::BigInt::FromBytes(std::span<const uint8_t>(*sig).subspan(32, 32));
  auth.V = (*sig)[64];
  support::RawJson out;
  support::JsonWriter w(out.text);
  core::types::ToJson(w, auth);
  return out;
}

support::Result<common::Address> PrivateAccountAPI::EcRecover(hexutil::Bytes data, hexutil::Bytes sig) {
  // The length is checked first because the next test reads byte 64.
  if (sig.value.size() != 65) return support::Fail(support::Error::New("signature must be 65 bytes long"));
  if (sig.value[64] != 27 && sig.value[64] != 28) {
    return support::Fail(support::Error::New("invalid Ethereum signature (V is not 27 or 28)"));
  }
  // Turns V into the recovery id that SigToPub works with: 27 becomes 0 and 28 becomes 1. sig is
  // this method's own copy, so it can be changed in place.
  sig.value[64] -= 27;
  // Has to be the same hash that Sign computes. Over any other hash, recovery would fail or give
  // an unrelated address.
  const common::Hash hash = SignHash(data.value);
  auto pub = crypto::SigToPub(hash.array(), sig.value);
  if (!pub) return support::Fail(pub.error());
  return crypto::PubkeyToAddress(*pub);
}

support::Result<accounts::Account> PrivateAccountAPI::DeriveAccount(std::string url, std::string path,
                                                                    std::optional<bool> pin) {
  // The wallet is looked up before the path is parsed, so with both wrong the caller hears about
  // the wallet. A missing pin counts as false.
  auto wallet = b_->AccountManager().Wallet(url);
  if (!wallet) return support::Fail(wallet.error());
  auto derivation = accounts::ParseDerivationPath(path);
  if (!derivation) return support::Fail(derivation.error());
  return (*wallet)->Derive(*derivation, pin.value_or(false));
}

}  // namespace tarncore::internal::ethapi
