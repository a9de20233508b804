/*
 * Answers the consensus engine's calls by passing them to the Ethereum backend and turning its
 * results into response codes, hashes and gas limits. For a block, BeginBlock opens the work,
 * DeliverTx applies transactions to it, EndBlock closes it and Commit returns the resulting hash.
 * An optional strategy, which may be null, follows the validators and delivered transactions and
 * can name the fee receiver and validator changes.
 */
#include "app/application.h"

#include <climits>
#include <cstdint>

#include "tarncore/log/logger.h"

namespace app {

namespace log = tarncore::log;
namespace obri = obri::types;
using core::types::TransactionPtr;

namespace {

// An amount of gas as the engine's signed 64-bit field carries it.
int64_t GasCap(const support::BigInt& gas) {
  // A negative amount becomes 0. Up to 63 bits the value passes unchanged; 2^63 has a BitLen of
  // 64, so it and anything larger become INT64_MAX instead of wrapping to a negative number.
  if (gas.Sign() < 0) return 0;
  return gas.BitLen() < 64 ? static_cast<int64_t>(gas.LowUint64()) : INT64_MAX;
}

}  // namespace

support::Result<std::unique_ptr<QuillonApplication>> QuillonApplication::New(ethereum::Backend& backend,
                                                                             tarncore::rpc::Client& rpc_client,
                                                                             types::Strategy* strategy) {
  std::unique_ptr<QuillonApplication> app(new QuillonApplication(backend, rpc_client, strategy));
  // Runs after construction because Receiver() reads the strategy and backend members. On an error
  // the unique_ptr frees the new application and the caller gets just the error.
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
  const core::types::BlockPtr head = backend.Head();
  obri::ResponseInfo info;
  info.Data = "OBRIEthereum";
  info.LastBlockHeight = head->NumberU64();
  // At height 0 the hash stays empty, so a chain with no block past genesis reports no app hash.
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

void QuillonApplication::BeginBlock(std::span<const uint8_t> hash, const std::optional<obri::Header>& header) {
  log::Debug("BeginBlock");
  if (!header) {
    log::Error("BeginBlock without a header: the block has no time");
    return;
  }
  // The merged rules' header fields come from the engine's hashes of this
  // block and of the one before, which every replica is given alike.
  const ethereum::ConsensusData consensus{ethereum::ConsensusWord(hash),
                                          ethereum::ConsensusWord(header->LastBlockId.Hash)};
  // This call returns nothing to the engine, so a failure can only be logged.
  if (support::Error err = backend.BeginBlock(header->Time, header->NumTxs, consensus)) {
    log::Error("BeginBlock: cannot start the block in progress", "err", err);
  }
}

void QuillonApplication::PrepareTx(std::span<const uint8_t> bytes) { backend.PrepareTx(bytes); }

obri::Result QuillonApplication::CheckTx(std::span<const uint8_t> bytes) {
  auto checked = backend.CheckTx(bytes);
  // No value at all maps to an encoding error; a checked transaction gets its code from
  // checkResult, and GasWanted is set just when that code is OK.
  if (!checked) return obri::ErrEncodingError.AppendLog(checked.error().Text());
  obri::Result r = checkResult(*checked);
  if (r.IsOK()) r.GasWanted = GasCap(checked->tx->Gas());
  return r;
}

obri::Result QuillonApplication::DeliverTx(std::span<const uint8_t> bytes) {
  auto delivered = backend.DeliverTx(bytes);
  if (!delivered) return obri::ErrEncodingError.AppendLog(delivered.error().Text());
  if (delivered->err) {
    log::Warn("DeliverTx error", "err", delivered->err);
    return obri::ErrInternalError.AppendLog(delivered->err.Text());
  }
  // Reached only when both error checks pass, so the strategy never sees a failed transaction.
  CollectTx(delivered->tx);
  return obri::OK;
}

obri::ResponseEndBlock QuillonApplication::EndBlock(uint64_t /*height*/) {
  log::Debug("EndBlock");
  if (support::Error err = backend.EndBlock()) log::Error("EndBlock: no reward paid", "err", err);
  // Read after backend.EndBlock, and sent even if that call failed.
  return obri::ResponseEndBlock{GetUpdatedValidators(), GasCap(backend.NextBlockGasLimit())};
}

obri::Result QuillonApplication::Commit() {
  log::Debug("Commit");
  // The receiver is asked for anew at each commit, so a strategy's current choice is what the
  // backend gets.
  auto hash = backend.Commit(Receiver());
  if (!hash) {
    log::Warn("Error getting latest ethereum state", "err", hash.error());
    return obri::ErrInternalError.AppendLog(hash.error().Text());
  }
  return obri::NewResultOK(pellet::data::Bytes(std::vector<uint8_t>(hash->begin(), hash->end())), "");
}

common::Address QuillonApplication::Receiver() { return strategy ? strategy->Receiver() : backend.FeeRecipient(); }

void QuillonApplication::SetValidators(const std::vector<obri::Validator>& validators) {
  if (strategy) strategy->SetValidators(validators);
}

void QuillonApplication::CollectTx(const TransactionPtr& tx) {
  if (strategy) strategy->CollectTx(tx);
}

std::vector<obri::Validator> QuillonApplication::GetUpdatedValidators() {
  // Without a strategy the list is empty, so EndBlock reports no validator changes.
  return strategy ? strategy->GetUpdatedValidators() : std::vector<obri::Validator>{};
}

}  // namespace app
