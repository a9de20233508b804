#include "app/application.h"

#include <climits>
#include <cstdint>

#include "support/go_format.h"
#include "support/log_value.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rlp/stream.h"

namespace app {

namespace log = tarncore::log;
namespace obri = obri::types;
using core::types::TransactionPtr;

namespace {

// The transaction as its hash, which eth_getTransactionByHash and the
// receipt look up: one short field per record. Its multi-line text form,
// written for every transaction checked and delivered, cost more than the
// check itself and most of the log's volume.
support::LogValue TxValue(const TransactionPtr& tx) {
  if (!tx) return nullptr;
  return support::LogLazy{[tx] { return support::LogValue(tx->Hash().Hex()); }};
}

// An amount of gas as the engine's signed 64-bit field carries it.
int64_t GasCap(const support::BigInt& gas) {
  if (gas.Sign() < 0) return 0;
  return gas.BitLen() < 64 ? static_cast<int64_t>(gas.LowUint64()) : INT64_MAX;
}

}  // namespace

support::Result<std::unique_ptr<QuillonApplication>> QuillonApplication::New(ethereum::Backend& backend,
                                                                             tarncore::rpc::Client& rpc_client,
                                                                             types::Strategy* strategy) {
  std::unique_ptr<QuillonApplication> app(new QuillonApplication(backend, rpc_client, strategy));
  if (support::Error err = backend.ResetWork(app->Receiver())) return support::Fail(err);
  return app;
}

QuillonApplication::QuillonApplication(ethereum::Backend& backend, tarncore::rpc::Client& rpc_client,
                                       types::Strategy* strategy)
    : backend(backend),
      rpcClient(rpc_client),
      strategy(strategy) {}

obri::ResponseInfo QuillonApplication::Info() {
  log::Debug("Info");
  const core::types::BlockPtr head = backend.Chain().CurrentBlock();
  obri::ResponseInfo info;
  info.Data = "OBRIEthereum";
  info.LastBlockHeight = head->NumberU64();
  if (info.LastBlockHeight != 0) {
    const common::Hash hash = head->Hash();
    info.LastBlockAppHash.assign(hash.begin(), hash.end());
  }
  info.MaxBlockGas = GasCap(backend.BlockGasLimit());
  return info;
}

std::string QuillonApplication::SetOption(const std::string& /*key*/, const std::string& /*value*/) { return ""; }

void QuillonApplication::InitChain(const std::vector<obri::Validator>& validators) {
  log::Debug("InitChain");
  SetValidators(validators);
}

void QuillonApplication::BeginBlock(std::span<const uint8_t> /*hash*/, const std::optional<obri::Header>& header) {
  log::Debug("BeginBlock");
  if (!header) {
    log::Error("BeginBlock without a header: the block has no time");
    return;
  }
  if (support::Error err = backend.UpdateHeaderWithTimeInfo(*header)) {
    log::Error("BeginBlock: cannot start the block in progress", "err", err);
  }
}

void QuillonApplication::SeenTx::recover() {
  std::call_once(recovered, [this] { (void)core::types::Sender(core::types::TxSigner(*tx), *tx); });
}

namespace {

// One RLP transaction from the front of bytes; whatever follows it is not
// looked at.
support::Result<TransactionPtr> Decode(std::span<const uint8_t> bytes) {
  tarncore::rlp::Stream s(bytes);
  TransactionPtr tx;
  if (support::Error err = tarncore::rlp::Decode(s, tx)) return support::Fail(err);
  return tx;
}

}  // namespace

support::Result<std::shared_ptr<QuillonApplication::SeenTx>> QuillonApplication::seenTx(std::span<const uint8_t> bytes) {
  const auto entry = [](TransactionPtr tx) {
    auto s = std::make_shared<SeenTx>();
    s->tx = std::move(tx);
    return s;
  };
  // The hash covers every byte, trailing ones included: equal keys mean
  // equal bytes, which decode to the same transaction.
  const common::Hash key = tarncore::crypto::Keccak256Hash(bytes);
  const bool kept = bytes.size() <= kSeenTxMaxSize;
  if (kept) {
    if (std::optional<std::shared_ptr<SeenTx>> s = seen.Get(key)) return std::move(*s);
  }
  // Bytes whose hash is a pooled transaction's are that transaction's
  // encoding and nothing more. A transaction sent through this node's API
  // is pooled before it is forwarded, its sender recovered then: that
  // recovery serves here too.
  if (TransactionPtr pooled = backend.PooledTx(key)) {
    if (!kept) return entry(std::move(pooled));
    return seen.GetOrAdd(key, [&] { return entry(std::move(pooled)); });
  }
  if (!kept) {
    auto tx = Decode(bytes);
    if (!tx) return support::Fail(tx.error());
    return entry(std::move(*tx));
  }
  // Decoded outside the cache's lock; should two threads decode the same
  // bytes at once, the first entry added is the one both use.
  auto tx = Decode(bytes);
  if (!tx) return support::Fail(tx.error());
  return seen.GetOrAdd(key, [&] { return entry(std::move(*tx)); });
}

support::Result<TransactionPtr> QuillonApplication::decodeTx(std::span<const uint8_t> bytes, bool delivery) {
  auto s = seenTx(bytes);
  if (!s) return support::Fail(s.error());
  SeenTx& seen_tx = **s;
  if (!delivery || seen_tx.tx->Protected()) {
    seen_tx.claimed = true;
    seen_tx.recover();
  }
  return seen_tx.tx;
}

void QuillonApplication::PrepareTx(std::span<const uint8_t> bytes) {
  // A large transaction is not kept, so its recovery here would be lost.
  if (bytes.size() > kSeenTxMaxSize) return;
  auto s = seenTx(bytes);
  // Claimed already: a handler (or an earlier copy of this transaction) has
  // the recovery in hand, and a second one would only take a core from it.
  if (!s || (*s)->claimed.exchange(true)) return;
  (*s)->recover();
}

obri::Result QuillonApplication::CheckTx(std::span<const uint8_t> bytes) {
  auto tx = decodeTx(bytes, false);
  log::Debug("Received CheckTx", "tx", TxValue(tx ? *tx : nullptr));
  if (!tx) return obri::ErrEncodingError.AppendLog(tx.error().Text());
  obri::Result r = validateTx(**tx);
  if (r.IsOK()) r.GasWanted = GasCap((*tx)->Gas());
  return r;
}

obri::Result QuillonApplication::DeliverTx(std::span<const uint8_t> bytes) {
  auto tx = decodeTx(bytes, true);
  if (!tx) return obri::ErrEncodingError.AppendLog(tx.error().Text());
  log::Debug("Got DeliverTx", "tx", TxValue(*tx));
  if (support::Error err = backend.DeliverTx(*tx)) {
    log::Warn("DeliverTx error", "err", err);
    return obri::ErrInternalError.AppendLog(err.Text());
  }
  CollectTx(*tx);
  return obri::OK;
}

obri::ResponseEndBlock QuillonApplication::EndBlock(uint64_t /*height*/) {
  log::Debug("EndBlock");
  if (support::Error err = backend.AccumulateRewards(strategy)) log::Error("EndBlock: no reward paid", "err", err);
  return obri::ResponseEndBlock{GetUpdatedValidators(), GasCap(backend.NextBlockGasLimit())};
}

obri::Result QuillonApplication::Commit() {
  log::Debug("Commit");
  auto hash = backend.Commit(Receiver());
  if (!hash) {
    log::Warn("Error getting latest ethereum state", "err", hash.error());
    return obri::ErrInternalError.AppendLog(hash.error().Text());
  }
  return obri::NewResultOK(pellet::data::Bytes(std::vector<uint8_t>(hash->begin(), hash->end())), "");
}

common::Address QuillonApplication::Receiver() { return strategy ? strategy->Receiver() : common::Address(); }

void QuillonApplication::SetValidators(const std::vector<obri::Validator>& validators) {
  if (strategy) strategy->SetValidators(validators);
}

void QuillonApplication::CollectTx(const TransactionPtr& tx) {
  if (strategy) strategy->CollectTx(tx);
}

std::vector<obri::Validator> QuillonApplication::GetUpdatedValidators() {
  return strategy ? strategy->GetUpdatedValidators() : std::vector<obri::Validator>{};
}

}  // namespace app
