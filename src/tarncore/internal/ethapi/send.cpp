/*
 * Turns a partly filled send request into a transaction ready to sign, hands signed ones to the
 * backend, and signs message hashes with an account's wallet. SetDefaults must succeed before
 * ToTransaction, which reads the optional fields without checking them. Signing happens between
 * ToTransaction and SubmitTransaction, with SigningChainId supplying the chain id where one
 * applies. Failures come back as errors, and a failed SetDefaults may leave the request partly
 * filled.
 */
#include "tarncore/internal/ethapi/send.h"

#include <algorithm>
#include <string>

#include "support/go_format.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/core/tx_admission.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/log/logger.h"

namespace tarncore::internal::ethapi {

namespace {

// The fee fields of a dynamic fee transaction where args leave them out:
// the oracle's tip, and a fee cap of the tip and twice the head's base fee
// (room for the base fee to rise while the transaction waits).
support::Error SetFeeCapDefaults(const rpc::Context& ctx, Backend& b, SendTxArgs& args) {
  // The tip is settled first because the default cap is built from it. A suggested tip is lowered
  // to the caller's cap: with a suggestion of 3 and a cap of 2 it becomes 2, so a default cannot
  // cause the error below.
  if (!args.MaxPriorityFeePerGas) {
    auto tip = b.SuggestTipCap(ctx);
    if (!tip) return tip.error();
    args.MaxPriorityFeePerGas = args.MaxFeePerGas ? std::min(*tip, *args.MaxFeePerGas) : std::move(*tip);
  }
  // A tip of 2 over a base fee of 50 gives a cap of 102. Under EIP-1559 the base fee rises by at
  // most an eighth per block, so doubling it covers five full blocks in a row (1.125^5 is about
  // 1.8).
  if (!args.MaxFeePerGas) {
    args.MaxFeePerGas =
        *args.MaxPriorityFeePerGas + core::types::HeaderBaseFee(b.CurrentBlock()->header()) * support::BigInt(2);
  }
  if (*args.MaxFeePerGas < *args.MaxPriorityFeePerGas) {
    return support::Errorf("maxFeePerGas (%v) < maxPriorityFeePerGas (%v)", *args.MaxFeePerGas,
                           *args.MaxPriorityFeePerGas);
  }
  return {};
}

}  // namespace

// Fills what the caller left out, in an order that matters: the type decides which fee fields
// apply, and the gas estimate at the end runs with the fees, value and access list already chosen.
support::Error SetDefaults(const rpc::Context& ctx, const CallEnv& env, SendTxArgs& args) {
  Backend& b = env.backend;
  // The rules are those of the block after the head, the earliest one that can include the
  // transaction.
  const params::Rules rules = core::types::NextBlockRules(b.ChainConfig(), b.CurrentBlock()->header());
  // From London on, a request that names neither a price nor a type pays by
  // the fee market (an authorization list makes it a set-code transaction).
  if (rules.IsLondon() && !args.Type && !args.GasPrice && !args.AuthorizationList)
    args.Type = core::types::DynamicFeeTxType;
  const uint8_t type = args.TxType();
  if (args.BlobFields || type == core::types::BlobTxType) return core::types::ErrBlobTxNotSupported;
  if (!core::types::KnownTxType(type)) return support::Errorf("transaction type %d not supported", type);
  // A type the next block's rules do not take yet is refused here, with the
  // rule set that brings it, rather than signed for a pool that refuses it.
  if (auto needed = core::TypeRuleSet(type); needed && rules.fork < *needed) {
    return support::Errorf("transaction type %d not supported before %s", type, params::ForkName(*needed));
  }
  // EIP-7702 allows neither contract creation nor an empty authorization list in this type, so
  // both are refused before anything is signed.
  if (type == core::types::SetCodeTxType) {
    if (!args.To) return support::Error::New("set code transaction needs a recipient (\"to\")");
    if (!args.AuthorizationList || args.AuthorizationList->empty())
      return support::Error::New("set code transaction needs an authorizationList with at least one entry");
  }
  if (core::types::HasFeeCaps(type)) {
    if (args.GasPrice) return support::Error::New("both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified");
    if (auto err = SetFeeCapDefaults(ctx, b, args)) return err;
  } else if (!args.GasPrice) {
    auto price = b.SuggestPrice(ctx);
    if (!price) return price.error();
    args.GasPrice = std::move(*price);
  }
  // Typed transactions carry the chain id as a field, so a caller's value must match the node's
  // and a missing one is filled in. Legacy ones skip this, as their chain id enters through the
  // signature.
  if (type != core::types::LegacyTxType) {
    const support::BigInt want = b.ChainConfig().ChainId.value_or(support::BigInt());
    if (args.ChainId && *args.ChainId != want) {
      return support::Errorf("chainId does not match node's (have=%v, want=%v)", *args.ChainId, want);
    }
    args.ChainId = want;
    if (!args.AccessList) args.AccessList.emplace();
  }
  if (!args.Value) args.Value = support::BigInt();
  if (!args.Nonce) {
    auto nonce = PendingNonce(ctx, b, args.From);
    if (!nonce) return nonce.error();
    args.Nonce = *nonce;
  }
  // A gas limit given by the caller is taken as it is, with no estimate run. Otherwise the call is
  // estimated against the pending block; for fee market types its gas price is zero and the two
  // fee caps carry the price.
  if (!args.Gas) {
    CallArgs call{args.From,
                  args.To,
                  {},
                  args.GasPrice.value_or(support::BigInt()),
                  *args.Value,
                  args.Data,
                  args.MaxFeePerGas,
                  args.MaxPriorityFeePerGas,
                  args.AccessList.value_or(core::types::AccessList{}),
                  type == core::types::SetCodeTxType ? args.AuthorizationList : std::nullopt};
    auto gas = EstimateGas(ctx, env, call, BlockNumberOrHash{rpc::PendingBlockNumber, {}, false});
    if (!gas) return gas.error();
    args.Gas = support::BigInt::FromUint64(*gas);
  }
  return {};
}

// Takes the higher of the pool's nonce and the pending state's, so that neither source can hand
// out a number the other has already passed: pool 7 and state 5 give 7. Without a pending state
// the pool's answer stands alone.
support::Result<uint64_t> PendingNonce(const rpc::Context& ctx, Backend& b, const common::Address& address) {
  auto pooled = b.GetPoolNonce(ctx, address);
  if (!pooled) return support::Fail(pooled.error());
  auto sh = b.StateAndHeaderByNumber(ctx, rpc::PendingBlockNumber);
  if (!sh) return support::Fail(sh.error());
  return sh->state ? std::max(*pooled, sh->state->GetNonce(address)) : *pooled;
}

// Nonce, Value, Gas and the fee fields of the type must be set, since reading an empty optional is
// undefined. The result is unsigned.
core::types::TransactionPtr ToTransaction(const SendTxArgs& args) {
  core::types::TxData d;
  d.Type = args.TxType();
  d.AccountNonce = *args.Nonce;
  d.Recipient = args.To;
  d.Amount = *args.Value;
  d.GasLimit = *args.Gas;
  d.Payload = args.Data;
  if (core::types::HasFeeCaps(d.Type)) {
    // Price holds the fee cap for these types and the plain gas price for the others, so readers
    // of Price must look at the type first.
    d.Price = *args.MaxFeePerGas;
    d.TipCap = *args.MaxPriorityFeePerGas;
  } else {
    d.Price = *args.GasPrice;
  }
  if (d.Type != core::types::LegacyTxType) {
    d.ChainID = args.ChainId.value_or(support::BigInt());
    d.AccessList = args.AccessList.value_or(core::types::AccessList{});
  }
  if (d.Type == core::types::SetCodeTxType) d.AuthList = args.AuthorizationList.value_or(core::types::AuthorizationList{});
  return std::make_shared<const core::types::Transaction>(std::move(d));
}

// Empty when EIP-155 is not active at the head or no chain id is configured; a legacy signature
// made without a chain id is not tied to one chain.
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
    auto signer = core::types::MakeSigner(b.ChainConfig(), b.CurrentBlock()->header());
    auto from = core::types::Sender(signer, *tx);
    if (!from) return support::Fail(from.error());
    // The new contract's address depends on just the sender and the nonce, so it can be logged
    // before the transaction is mined.
    const auto address = crypto::CreateAddress(*from, tx->Nonce());
    log::Info("Submitted contract creation", "fullhash", tx->Hash().Hex(), "contract", address.Hex());
  } else {
    log::Info("Submitted transaction", "fullhash", tx->Hash().Hex(), "recipient", *tx->To());
  }
  return tx->Hash();
}

// A null password selects signing without a passphrase; an empty string is still passed on as a
// password, which is why this is a pointer.
support::Result<std::vector<uint8_t>> SignHashAs(Backend& b, const common::Address& address, const common::Hash& hash,
                                                 const std::string* password) {
  auto wallet = FindWallet(b, address);
  if (!wallet) return support::Fail(wallet.error());
  const accounts::Account account{address, {}};
  auto sig = password != nullptr ? (*wallet)->SignHashWithPassphrase(account, *password, hash.array())
                                 : (*wallet)->SignHash(account, hash.array());
  // After this check the last of the 65 signature bytes, the recovery id, is moved from 0 or 1 to
  // the 27 or 28 that Ethereum's message signatures use.
  if (!sig) return support::Fail(sig.error());
  (*sig)[64] += 27;
  return std::move(*sig);
}

common::Hash SignHash(std::span<const uint8_t> message) {
  // The length is in decimal and counts bytes, so for "hello" the prefix ends in 5. The leading
  // 0x19 keeps a signed message from doubling as a transaction's signing data. The literal is
  // split because \x would otherwise take the E of "Ethereum" as another hex digit.
  const std::string prefix = "\x19" "Ethereum Signed Message:\n" + std::to_string(message.size());
  return crypto::Keccak256Hash(
      {std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size()), message});
}

}  // namespace tarncore::internal::ethapi
