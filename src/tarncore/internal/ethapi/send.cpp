#include "tarncore/internal/ethapi/send.h"

#include <algorithm>
#include <string>

#include "tarncore/accounts/manager.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/log/logger.h"

namespace tarncore::internal::ethapi {

support::Error SetDefaults(const rpc::Context& ctx, const CallEnv& env, SendTxArgs& args) {
  Backend& b = env.backend;
  if (!args.GasPrice) {
    auto price = b.SuggestPrice(ctx);
    if (!price) return price.error();
    args.GasPrice = std::move(*price);
  }
  if (!args.Value) args.Value = support::BigInt();
  if (!args.Nonce) {
    auto nonce = PendingNonce(ctx, b, args.From);
    if (!nonce) return nonce.error();
    args.Nonce = *nonce;
  }
  if (!args.Gas) {
    CallArgs call{args.From, args.To, {}, *args.GasPrice, *args.Value, args.Data};
    auto gas = EstimateGas(ctx, env, call, BlockNumberOrHash{rpc::PendingBlockNumber, {}, false});
    if (!gas) return gas.error();
    args.Gas = support::BigInt::FromUint64(*gas);
  }
  return {};
}

support::Result<uint64_t> PendingNonce(const rpc::Context& ctx, Backend& b, const common::Address& address) {
  auto pooled = b.GetPoolNonce(ctx, address);
  if (!pooled) return support::Fail(pooled.error());
  auto sh = b.StateAndHeaderByNumber(ctx, rpc::PendingBlockNumber);
  if (!sh) return support::Fail(sh.error());
  return sh->state ? std::max(*pooled, sh->state->GetNonce(address)) : *pooled;
}

core::types::TransactionPtr ToTransaction(const SendTxArgs& args) {
  if (args.To) {
    return core::types::NewTransaction(*args.Nonce, *args.To, *args.Value, *args.Gas, *args.GasPrice, args.Data);
  }
  return core::types::NewContractCreation(*args.Nonce, *args.Value, *args.Gas, *args.GasPrice, args.Data);
}

std::optional<support::BigInt> SigningChainId(Backend& b) {
  const auto& config = b.ChainConfig();
  if (config.IsEIP155(b.CurrentBlock()->Number()) && config.ChainId) return config.ChainId;
  return std::nullopt;
}

support::Result<accounts::WalletPtr> FindWallet(Backend& b, const common::Address& address) {
  return b.AccountManager().Find(accounts::Account{address, {}});
}

support::Result<common::Hash> SubmitTransaction(const rpc::Context& ctx, Backend& b,
                                                const core::types::TransactionPtr& tx) {
  if (auto err = b.SendTx(ctx, tx)) return support::Fail(err);
  if (!tx->To()) {
    auto signer = core::types::MakeSigner(b.ChainConfig(), b.CurrentBlock()->Number());
    auto from = core::types::Sender(signer, *tx);
    if (!from) return support::Fail(from.error());
    const auto address = crypto::CreateAddress(*from, tx->Nonce());
    log::Info("Submitted contract creation", "fullhash", tx->Hash().Hex(), "contract", address.Hex());
  } else {
    log::Info("Submitted transaction", "fullhash", tx->Hash().Hex(), "recipient", *tx->To());
  }
  return tx->Hash();
}

support::Result<std::vector<uint8_t>> SignHashAs(Backend& b, const common::Address& address, const common::Hash& hash,
                                                 const std::string* password) {
  auto wallet = FindWallet(b, address);
  if (!wallet) return support::Fail(wallet.error());
  const accounts::Account account{address, {}};
  auto sig = password != nullptr ? (*wallet)->SignHashWithPassphrase(account, *password, hash.array())
                                 : (*wallet)->SignHash(account, hash.array());
  if (!sig) return support::Fail(sig.error());
  (*sig)[64] += 27;
  return std::move(*sig);
}

common::Hash SignHash(std::span<const uint8_t> message) {
  const std::string prefix = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
  return crypto::Keccak256Hash(
      {std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()), message});
}

}  // namespace tarncore::internal::ethapi
