#include "app/application.h"

#include "support/go_format.h"
#include "support/log_value.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rlp/stream.h"

namespace app {

namespace log = tarncore::log;
namespace obri = obri::types;
using core::types::TransactionPtr;

namespace {

// The transaction's text form, built only when the record is written.
support::LogValue TxValue(const TransactionPtr& tx) {
  if (!tx) return nullptr;
  return support::LogLazy{[tx] { return support::LogValue(tx->String()); }};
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
  log::Info("Info");
  const core::types::BlockPtr head = backend.Chain().CurrentBlock();
  obri::ResponseInfo info;
  info.Data = "OBRIEthereum";
  info.LastBlockHeight = head->NumberU64();
  if (info.LastBlockHeight != 0) {
    const common::Hash hash = head->Hash();
    info.LastBlockAppHash.assign(hash.begin(), hash.end());
  }
  return info;
}

std::string QuillonApplication::SetOption(const std::string& /*key*/, const std::string& /*value*/) { return ""; }

void QuillonApplication::InitChain(const std::vector<obri::Validator>& validators) {
  log::Info("InitChain");
  SetValidators(validators);
}

void QuillonApplication::BeginBlock(std::span<const uint8_t> /*hash*/, const std::optional<obri::Header>& header) {
  log::Info("BeginBlock");
  if (!header) {
    log::Error("BeginBlock without a header: the block has no time");
    return;
  }
  if (support::Error err = backend.UpdateHeaderWithTimeInfo(*header)) {
    log::Error("BeginBlock: cannot start the block in progress", "err", err);
  }
}

support::Result<TransactionPtr> QuillonApplication::decodeTx(std::span<const uint8_t> bytes) {
  // One RLP transaction from the front of bytes; whatever follows it is not
  // looked at.
  tarncore::rlp::Stream s(bytes);
  TransactionPtr tx;
  if (support::Error err = tarncore::rlp::Decode(s, tx)) return support::Fail(err);
  // The hash covers every field, the signature included, so a cached
  // transaction with the same hash is this one.
  if (auto cached = txCache.Get(tx->Hash())) return std::move(*cached);
  return tx;
}

void QuillonApplication::rememberTx(const TransactionPtr& tx) {
  if (tx->Size().bytes <= kTxCacheMaxSize) txCache.Add(tx->Hash(), tx);
}

obri::Result QuillonApplication::CheckTx(std::span<const uint8_t> bytes) {
  auto tx = decodeTx(bytes);
  log::Info("Received CheckTx", "tx", TxValue(tx ? *tx : nullptr));
  if (!tx) return obri::ErrEncodingError.AppendLog(tx.error().Text());
  return validateTx(*tx);
}

obri::Result QuillonApplication::DeliverTx(std::span<const uint8_t> bytes) {
  auto tx = decodeTx(bytes);
  if (!tx) return obri::ErrEncodingError.AppendLog(tx.error().Text());
  log::Info("Got DeliverTx", "tx", TxValue(*tx));
  if (support::Error err = backend.DeliverTx(*tx)) {
    log::Warn("DeliverTx error", "err", err);
    return obri::ErrInternalError.AppendLog(err.Text());
  }
  CollectTx(*tx);
  return obri::OK;
}

obri::ResponseEndBlock QuillonApplication::EndBlock(uint64_t /*height*/) {
  log::Info("EndBlock");
  if (support::Error err = backend.AccumulateRewards(strategy)) log::Error("EndBlock: no reward paid", "err", err);
  return obri::ResponseEndBlock{GetUpdatedValidators()};
}

obri::Result QuillonApplication::Commit() {
  log::Info("Commit");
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
