/*
 * Answers RPC requests about transactions and turns call arguments into signed transactions for
 * the pool. Lookups by block fetch the block from the backend and leave the rest to TxAt, RawTxAt
 * or TxCount, which answer null for a missing block, while a backend error is passed on as an
 * error. Lookups by hash read the chain database, and those for the transaction itself then try
 * the pool. Sending and signing go through SignWithUnlocked, with the sender's nonce lock held
 * when the nonce is still to be chosen.
 */
#include "tarncore/internal/ethapi/transaction_pool_api.h"

#include "tarncore/accounts/manager.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/internal/ethapi/rpc_objects.h"
#include "tarncore/internal/ethapi/send.h"
#include "tarncore/internal/ethapi/typed_data.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::internal::ethapi {

namespace {

// The answer for something unknown: a successful null, which clients can tell from a failed
// request.
const support::RawJson kNull{"null"};

// Renders v with the ToJson overload for its type. The writer fills out, so out may be moved from
// only once writing is done.
template <class T>
support::RawJson Json(const T& v) {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, v);
  return {std::move(out)};
}

// The binary form, as eth_sendRawTransaction takes it.
std::vector<uint8_t> EncodeTx(const core::types::Transaction& tx) { return tx.MarshalBinary(); }

// Valid indices run from 0 to size - 1: in a block of two transactions index 2 gives null. The
// null check must come first, as the size is read through block. The base fee comes from the
// header at hand, so BaseFeeAt is not needed.
support::RawJson TxAt(const core::types::BlockPtr& block, uint32_t index) {
  if (!block || index >= block->Transactions().size()) return kNull;
  return Json(RPCTransaction{block->Transactions()[index], block->Hash(), block->NumberU64(), index,
                             core::types::BlockBaseFee(block->header())});
}

// The base fee of the block at number; its header is read only from London
// on.
std::optional<support::BigInt> BaseFeeAt(Backend& b, uint64_t number) {
  // Earlier blocks have no base fee, so the answer is empty without a database read.
  if (!b.ChainConfig().IsLondon(support::BigInt::FromUint64(number))) return std::nullopt;
  auto header = b.HeaderByNumber(rpc::Context{}, rpc::BlockNumber(static_cast<int64_t>(number)));
  // A failed read and an absent header both end as no base fee; the caller gets no error from
  // here.
  if (!header || !header->has_value()) return std::nullopt;
  return core::types::BlockBaseFee(**header);
}

// Keeps the same bounds as TxAt, but gives an empty optional in place of a JSON null.
std::optional<hexutil::Bytes> RawTxAt(const core::types::BlockPtr& block, uint32_t index) {
  if (!block || index >= block->Transactions().size()) return std::nullopt;
  return hexutil::Bytes{EncodeTx(*block->Transactions()[index])};
}

// An unknown block gives an empty optional, while a known block without transactions gives 0.
std::optional<hexutil::Uint> TxCount(const core::types::BlockPtr& block) {
  if (!block) return std::nullopt;
  return hexutil::Uint{static_cast<uint32_t>(block->Transactions().size())};
}

}  // namespace

// Ties each RPC name to its member function; a new public method also needs an entry here to be in
// the table. Method returns something to chain on, so the entries form one statement.
void PublicTransactionPoolAPI::RpcMethods(rpc::MethodTable<PublicTransactionPoolAPI>& t) {
  using A = PublicTransactionPoolAPI;
  t.Method("GetBlockTransactionCountByNumber", &A::GetBlockTransactionCountByNumber)
      .Method("GetBlockTransactionCountByHash", &A::GetBlockTransactionCountByHash)
      .Method("GetTransactionByBlockNumberAndIndex", &A::GetTransactionByBlockNumberAndIndex)
      .Method("GetTransactionByBlockHashAndIndex", &A::GetTransactionByBlockHashAndIndex)
      .Method("GetRawTransactionByBlockNumberAndIndex", &A::GetRawTransactionByBlockNumberAndIndex)
      .Method("GetRawTransactionByBlockHashAndIndex", &A::GetRawTransactionByBlockHashAndIndex)
      .Method("GetTransactionCount", &A::GetTransactionCount)
      .Method("GetTransactionByHash", &A::GetTransactionByHash)
      .Method("GetRawTransactionByHash", &A::GetRawTransactionByHash)
      .Method("GetTransactionReceipt", &A::GetTransactionReceipt)
      .Method("SendTransaction", &A::SendTransaction)
      .Method("SendRawTransaction", &A::SendRawTransaction)
      .Method("Sign", &A::Sign)
      .Method("SignTypedData_v4", &A::SignTypedData_v4)
      .Method("SignTransaction", &A::SignTransaction)
      .Method("PendingTransactions", &A::PendingTransactions)
      .Method("Resend", &A::Resend);
}

support::Result<std::optional<hexutil::Uint>> PublicTransactionPoolAPI::GetBlockTransactionCountByNumber(
    const rpc::Context& ctx, rpc::BlockNumber number) {
  // Two levels to check: the result may hold an error, and without one the block pointer may still
  // be null, which TxCount handles.
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  return TxCount(*block);
}

support::Result<std::optional<hexutil::Uint>> PublicTransactionPoolAPI::GetBlockTransactionCountByHash(
    const rpc::Context& ctx, common::Hash hash) {
  // GetBlock takes the hash where BlockByNumber takes a number; from here on both variants run the
  // same way.
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  return TxCount(*block);
}

support::Result<support::RawJson> PublicTransactionPoolAPI::GetTransactionByBlockNumberAndIndex(
    const rpc::Context& ctx, rpc::BlockNumber number, hexutil::Uint index) {
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  // An index past the end is treated like an unknown block and gives null, not an error.
  return TxAt(*block, index.value);
}

support::Result<support::RawJson> PublicTransactionPoolAPI::GetTransactionByBlockHashAndIndex(
    const rpc::Context& ctx, common::Hash hash, hexutil::Uint index) {
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  return TxAt(*block, index.value);
}

support::Result<std::optional<hexutil::Bytes>> PublicTransactionPoolAPI::GetRawTransactionByBlockNumberAndIndex(
    const rpc::Context& ctx, rpc::BlockNumber number, hexutil::Uint index) {
  auto block = b_->BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  // The bytes are encoded anew from the transaction in the block, in the form
  // eth_sendRawTransaction accepts.
  return RawTxAt(*block, index.value);
}

support::Result<std::optional<hexutil::Bytes>> PublicTransactionPoolAPI::GetRawTransactionByBlockHashAndIndex(
    const rpc::Context& ctx, common::Hash hash, hexutil::Uint index) {
  auto block = b_->GetBlock(ctx, hash);
  if (!block) return support::Fail(block.error());
  return RawTxAt(*block, index.value);
}

support::Result<std::optional<hexutil::Uint64>> PublicTransactionPoolAPI::GetTransactionCount(
    const rpc::Context& ctx, common::Address address, rpc::BlockNumber number) {
  // Pending is split off because transactions waiting in the pool have to count too. With a state
  // nonce of 5 and two consecutive ones waiting, 5 and 6, the next free nonce is 7.
  if (number == rpc::PendingBlockNumber) {
    auto nonce = PendingNonce(ctx, *b_, address);
    if (!nonce) return support::Fail(nonce.error());
    return std::optional<hexutil::Uint64>(hexutil::Uint64{*nonce});
  }
  auto sh = b_->StateAndHeaderByNumber(ctx, number);
  if (!sh) return support::Fail(sh.error());
  // No state for the block gives null, so it can't be mistaken for an account whose nonce is 0.
  if (!sh->state) return std::optional<hexutil::Uint64>();
  return std::optional<hexutil::Uint64>(hexutil::Uint64{sh->state->GetNonce(address)});
}

support::RawJson PublicTransactionPoolAPI::GetTransactionByHash(common::Hash hash) {
  // The database goes first, so a transaction that is already in a block is shown with its block
  // even if the pool still knows it.
  auto found = core::GetTransaction(b_->ChainDb(), hash);
  if (found.tx) {
    // The lookup gives the transaction's position but no header, so the base fee is fetched by
    // block number.
    return Json(RPCTransaction{found.tx, found.block_hash, found.block_number, found.index,
                               BaseFeeAt(*b_, found.block_number)});
  }
  if (auto tx = b_->GetPoolTransaction(hash)) return Json(RPCTransaction::Pending(tx));
  return kNull;
}

std::optional<hexutil::Bytes> PublicTransactionPoolAPI::GetRawTransactionByHash(common::Hash hash) {
  auto tx = core::GetTransaction(b_->ChainDb(), hash).tx;
  // Asks the pool only when the database had nothing, the same order as GetTransactionByHash.
  if (!tx) tx = b_->GetPoolTransaction(hash);
  if (!tx) return std::nullopt;
  return hexutil::Bytes{EncodeTx(*tx)};
}

support::RawJson PublicTransactionPoolAPI::GetTransactionReceipt(common::Hash hash) {
  // The pool is not asked here: a transaction has no receipt until it has been executed in a
  // block.
  auto receipt = core::GetReceipt(b_->ChainDb(), hash);
  if (!receipt) {
    log::Debug("Receipt not found for transaction", "hash", hash);
    return kNull;
  }
  // The receipt alone is not enough: the answer also needs the transaction, its sender and its
  // place in the block. If this second lookup finds nothing the answer is null as well, not a
  // partial receipt.
  auto found = core::GetTransaction(b_->ChainDb(), hash);
  if (!found.tx) {
    log::Debug("Failed to retrieve transaction block", "hash", hash);
    return kNull;
  }
  std::string out;
  support::JsonWriter w(out);
  WriteReceipt(w, ReceiptContext{*receipt, *found.tx, RPCSender(*found.tx), found.block_hash, found.block_number,
                                 found.index, BaseFeeAt(*b_, found.block_number)});
  return {std::move(out)};
}

support::Result<core::types::TransactionPtr> PublicTransactionPoolAPI::SignWithUnlocked(const rpc::Context& ctx,
                                                                                       SendTxArgs& args) {
  // The wallet is looked up before the defaults are filled in, so an unknown account fails without
  // that work.
  auto wallet = FindWallet(*b_, args.From);
  if (!wallet) return support::Fail(wallet.error());
  // Writes into the caller's args, the nonce included when it is missing. ToTransaction must come
  // after this, as it builds from the completed fields.
  if (auto err = SetDefaults(ctx, Env(), args)) return support::Fail(err);
  auto tx = ToTransaction(args);
  return (*wallet)->SignTx(accounts::Account{args.From, {}}, *tx, SigningChainId(*b_));
}

support::Result<common::Hash> PublicTransactionPoolAPI::SendTransaction(const rpc::Context& ctx, SendTxArgs args) {
  // Declared outside the if so that it lives to the end of the function. The lock must cover
  // SubmitTransaction too: two requests without a nonce could otherwise both read 7 as the next
  // one before either had reached the pool.
  std::unique_lock<std::mutex> lock;
  // A nonce given by the caller needs no lock, as nothing has to be chosen.
  if (!args.Nonce) lock = nonce_lock_->LockAddr(args.From);
  auto signed_tx = SignWithUnlocked(ctx, args);
  if (!signed_tx) return support::Fail(signed_tx.error());
  return SubmitTransaction(ctx, *b_, *signed_tx);
}

support::Result<std::string> PublicTransactionPoolAPI::SendRawTransaction(const rpc::Context& ctx,
                                                                         hexutil::Bytes encoded) {
  // Bytes that do not decode are refused here, before anything reaches the pool.
  auto tx = core::types::DecodeTransaction(encoded.value);
  if (!tx) return support::Fail(tx.error());
  // The raw bytes are forwarded as they came and give the hash when they
  // are the form blocks hold (KeepEncoding tells).
  (*tx)->KeepEncoding(encoded.value);
  auto hash = SubmitTransaction(ctx, *b_, *tx);
  if (!hash) return support::Fail(hash.error());
  // Gives the hash as hex text, whereas SendTransaction returns the Hash itself.
  return hash->Hex();
}

support::Result<hexutil::Bytes> PublicTransactionPoolAPI::Sign(common::Address address, hexutil::Bytes data) {
  // What is signed is SignHash of the data, not the data itself, so a verifier has to apply the
  // same hash first.
  auto sig = SignHashAs(*b_, address, SignHash(data.value), nullptr);
  if (!sig) return support::Fail(sig.error());
  return hexutil::Bytes{std::move(*sig)};
}

support::Result<hexutil::Bytes> PublicTransactionPoolAPI::SignTypedData_v4(common::Address address,
                                                                          support::JsonValue typed_data) {
  // Set by exactly one of the two branches below and checked once after them.
  support::Result<common::Hash> hash;
  // The hash is computed inside this branch, while the parsed document is still alive; the Hash
  // that leaves it no longer depends on the document.
  if (typed_data.is_string()) {
    // Parsed where the request's string lives: the document's views point
    // into it.
    auto doc = support::ParseJson(std::string_view(typed_data.text()));
    if (!doc) return support::Fail(doc.error());
    hash = TypedDataHash(*doc);
  } else {
    hash = TypedDataHash(typed_data);
  }
  if (!hash) return support::Fail(hash.error());
  // Signs the typed data hash directly, without the SignHash step that Sign applies to a message.
  auto sig = SignHashAs(*b_, address, *hash, nullptr);
  if (!sig) return support::Fail(sig.error());
  return hexutil::Bytes{std::move(*sig)};
}

support::Result<support::RawJson> PublicTransactionPoolAPI::SignTransaction(const rpc::Context& ctx,
                                                                           SendTxArgs args) {
  std::unique_lock<std::mutex> lock;
  // Guards the choice of the nonce against a concurrent SendTransaction from the same address. The
  // lock ends with this call and nothing enters the pool, so the nonce is not reserved: a later
  // request may be given the same one.
  if (!args.Nonce) lock = nonce_lock_->LockAddr(args.From);
  auto signed_tx = SignWithUnlocked(ctx, args);
  if (!signed_tx) return support::Fail(signed_tx.error());
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  // Both fields come from the same signed transaction: raw can be passed to SendRawTransaction as
  // it is, tx shows its fields.
  w.Key("raw").String(hexutil::Encode(EncodeTx(**signed_tx)));
  w.Key("tx");
  core::types::ToJson(w, **signed_tx);
  w.EndObject();
  return support::RawJson{std::move(out)};
}

support::Result<support::RawJson> PublicTransactionPoolAPI::PendingTransactions() {
  auto pending = b_->GetPoolTransactions();
  if (!pending) return support::Fail(pending.error());
  auto& manager = b_->AccountManager();
  std::string out;
  support::JsonWriter w(out);
  w.BeginArray();
  for (const auto& tx : *pending) {
    // The sender is recovered from the signature, with a signer chosen for each transaction. One
    // whose sender can't be recovered is left out and does not fail the request.
    auto from = core::types::Sender(core::types::TxSigner(*tx), *tx);
    // Filters to accounts the manager knows; with no match the answer is an empty array, not null.
    if (from && manager.Find(accounts::Account{*from, {}})) ToJson(w, RPCTransaction::Pending(tx));
  }
  w.EndArray();
  return support::RawJson{std::move(out)};
}

support::Result<common::Hash> PublicTransactionPoolAPI::Resend(const rpc::Context& ctx, SendTxArgs args,
                                                             std::optional<hexutil::Big> gas_price,
                                                             std::optional<hexutil::Big> gas_limit) {
  // Checked before SetDefaults, which would otherwise fill in a nonce of its own, and the search
  // below would then look for a different transaction.
  if (!args.Nonce) return support::Fail(support::Error::New("missing transaction nonce in transaction spec"));
  if (auto err = SetDefaults(ctx, Env(), args)) return support::Fail(err);
  // Built before the new price and limit are applied, since it has to equal the transaction
  // already in the pool. Fields the caller left out take their defaults here, so they match only
  // if the pooled one has the same values.
  auto match = ToTransaction(args);
  auto pending = b_->GetPoolTransactions();
  if (!pending) return support::Fail(pending.error());
  for (const auto& p : *pending) {
    auto signer = core::types::TxSigner(*p);
    auto from = core::types::Sender(signer, *p);
    // The signing hash leaves out the signature, so the unsigned match can equal a signed pool
    // entry. Both hashes use the pooled transaction's signer, as a different signer could give
    // different hashes for the same fields.
    if (!from || *from != args.From || signer->Hash(*p) != signer->Hash(*match)) continue;
    // A missing or zero value keeps what args already holds. Resending with only a new gas price
    // of 20, say, leaves the gas limit unchanged.
    if (gas_price && gas_price->value.Sign() != 0) args.GasPrice = gas_price->value;
    if (gas_limit && gas_limit->value.Sign() != 0) args.Gas = gas_limit->value;
    // Wallet lookup and signing come before RemoveTx, so a failure in either leaves the pooled
    // transaction in place.
    auto wallet = FindWallet(*b_, args.From);
    if (!wallet) return support::Fail(wallet.error());
    auto signed_tx =
        (*wallet)->SignTx(accounts::Account{args.From, {}}, *ToTransaction(args), SigningChainId(*b_));
    if (!signed_tx) return support::Fail(signed_tx.error());
    // The old transaction goes first, as its replacement has the same sender and nonce. The loop
    // returns straight after, so nothing more is read from the list once the pool has changed.
    b_->RemoveTx(p->Hash());
    if (auto err = b_->SendTx(ctx, *signed_tx)) return support::Fail(err);
    return (*signed_tx)->Hash();
  }
  // Reached when no pool entry matched. The hash shown is that of the unsigned transaction built
  // from args, not one a client would have got when sending.
  return support::Fail(support::Errorf("Transaction %s not found", match->Hash().Hex()));
}

}  // namespace tarncore::internal::ethapi
