#include "ethereum/block_builder.h"

#include "support/go_format.h"
#include "tarncore/common/size.h"
#include "tarncore/consensus/ethash/difficulty.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/block_validator.h"
#include "tarncore/core/chain_events.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/system_calls.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"
#include "tarncore/rlp/codec.h"

namespace ethereum {

namespace log = tarncore::log;
using core::types::BlockPtr;

namespace {

// The most the block in progress can weigh in RLP once tx is added: the
// header with all its gas used, the transactions, and empty lists of uncles
// and withdrawals.
uint64_t BlockLengthWith(const BlockInProgress& w, const core::types::Transaction& tx) {
  core::types::Header header = w.header;
  header.GasUsed = header.GasLimit;
  const uint64_t txs = tarncore::rlp::ListSize(w.transactionsLength + tx.RlpLength());
  return tarncore::rlp::ListSize(tarncore::rlp::ListPayloadLength(header) + txs + 2);
}

// The withdrawals of a block built here: none before Shanghai, then an empty
// list, for this chain has no beacon chain to withdraw from (EIP-4895).
std::optional<core::types::Withdrawals> Withdrawals(const core::types::Header& header) {
  if (!header.WithdrawalsHash) return std::nullopt;
  return core::types::Withdrawals{};
}

}  // namespace

common::Hash ConsensusWord(std::span<const uint8_t> hash) {
  if (hash.empty()) return {};
  if (hash.size() == common::HashLength) return common::BytesToHash(hash);
  return tarncore::crypto::Keccak256Hash(hash);
}

support::Result<std::unique_ptr<BlockInProgress>> resetWork(core::BlockChain& chain, const common::Address& receiver) {
  // The head is read once, so state and parent cannot belong to two
  // different heads when an import runs meanwhile.
  BlockPtr parent = chain.CurrentBlock();
  auto state = chain.StateAt(parent->Root());
  if (!state) return support::Fail(state.error());
  auto w = std::make_unique<BlockInProgress>();
  w->header.Number = parent->Number() + support::BigInt(1);
  w->header.ParentHash = parent->Hash();
  w->header.GasLimit = core::CalcGasLimit(*parent);
  core::PrepareForkFields(chain.Config(), parent->header(), w->header);
  w->header.Coinbase = receiver;
  w->gp.AddGas(w->header.GasLimit);
  w->parent = std::move(parent);
  w->state = std::move(*state);
  w->config = &chain.Config();
  return w;
}

void BlockBuilder::setWork(std::unique_ptr<BlockInProgress> w, const common::Address& receiver) {
  std::lock_guard l(mtx);
  work_ = std::move(w);
  receiver_ = receiver;
  stale_ = false;
}

BlockInProgress* BlockBuilder::begunWork() {
  if (!work_ || stale_ || !work_->begun) return nullptr;
  return work_.get();
}

support::Error BlockBuilder::updateHeaderWithTimeInfo(core::BlockChain& chain, uint64_t t, uint64_t n,
                                                      const ConsensusData& consensus) {
  std::lock_guard l(mtx);
  if (!work_ || stale_ || work_->begun) {
    auto w = resetWork(chain, receiver_);
    if (!w) return w.error();
    work_ = std::move(*w);
    stale_ = false;
  }
  BlockInProgress& w = *work_;
  const core::types::Header& parent = w.parent->header();
  // A decided block's time may equal its parent's (blocks less than a
  // second apart) or even precede it; the header rules want it later.
  support::BigInt time = support::BigInt::FromUint64(t);
  if (time <= parent.Time) time = parent.Time + support::BigInt(1);
  w.header.Time = std::move(time);
  // Past the merge (EIP-3675: the parent's total difficulty reached the
  // terminal one) the consensus engine stands where the beacon chain did:
  // no difficulty, and the engine's block hash as the randomness.
  const std::optional<support::BigInt> parent_td = chain.GetTd(w.parent->Hash(), w.parent->NumberU64());
  if (parent_td && chain.Config().IsPostMerge(*parent_td)) {
    w.header.Difficulty = support::BigInt();
    w.header.MixDigest = consensus.randao;
  } else {
    core::types::Header substitute;
    substitute.Difficulty = parent.Difficulty;
    substitute.Number = parent.Number;
    substitute.Time = parent.Time;
    substitute.UncleHash = parent.UncleHash;
    w.header.Difficulty = tarncore::consensus::ethash::CalcDifficulty(chain.Config(), w.header.Time, substitute);
  }
  // The time and the merge settle the rule set, and with it the fields the
  // header carries.
  core::PrepareForkFields(chain.Config(), parent, w.header);
  w.rules = core::types::HeaderRules(chain.Config(), w.header);
  if (w.rules.IsCancun()) w.header.ParentBeaconRoot = consensus.beaconRoot;
  // The system calls (the beacon root, EIP-4788) run before any transaction.
  core::ApplySystemCalls(chain.Config(), w.rules, w.header, &chain, *w.state, tarncore::core::vm::Config{});
  w.transactions.clear();
  w.transactions.reserve(n);
  w.transactionsLength = 0;
  w.receipts.clear();
  w.receipts.reserve(n);
  w.allLogs.clear();
  w.allLogs.reserve(n);
  w.begun = true;
  w.begun_at = std::chrono::steady_clock::now();
  return {};
}

support::Error BlockBuilder::deliverTx(core::BlockChain& chain, bool enable_preimage_recording,
                                  const core::types::TransactionPtr& tx) {
  std::lock_guard l(mtx);
  BlockInProgress* w = begunWork();
  if (w == nullptr) return ErrNoBlockInProgress;
  if (w->rules.IsOsaka() && BlockLengthWith(*w, *tx) > params::MaxRLPBlockSize) {
    log::Info("DeliverTx error", "err", support::Error(core::ErrBlockSizeReached), "hash", tx->Hash());
    return core::ErrBlockSizeReached;
  }
  w->state->Prepare(tx->Hash(), common::Hash(), w->txIndex);
  tarncore::core::vm::Config cfg;
  cfg.EnablePreimageRecording = enable_preimage_recording;
  // A transaction that fails to apply is in no block, so it must leave no
  // trace: the sender's nonce and bought gas are reverted along with the
  // pool and the running total.
  const int snapshot = w->state->Snapshot();
  const support::BigInt gas_before = w->gp.Gas();
  const support::BigInt used_before = w->totalUsedGas;
  core::TransactionResult r = core::ApplyTransaction(chain.Config(), &chain, std::nullopt, w->gp, *w->state, w->header,
                                                     *tx, w->totalUsedGas, cfg);
  if (r.err) {
    w->state->RevertToSnapshot(snapshot);
    w->gp = core::GasPool();
    w->gp.AddGas(gas_before);
    w->totalUsedGas = used_before;
    log::Info("DeliverTx error", "err", r.err);
    return r.err;
  }
  ++w->txIndex;
  w->transactions.push_back(tx);
  w->transactionsLength += tx->RlpLength();
  w->allLogs.insert(w->allLogs.end(), r.receipt->Logs.begin(), r.receipt->Logs.end());
  w->receipts.push_back(std::move(r.receipt));
  return {};
}

void BlockBuilder::setEventMux(tarncore::event::TypeMux* mux) {
  std::lock_guard l(mtx);
  mux_ = mux;
}

support::Error BlockBuilder::accumulateRewards() {
  std::vector<core::types::LogPtr> logs;
  tarncore::event::TypeMux* mux = nullptr;
  {
    std::lock_guard l(mtx);
    BlockInProgress* w = begunWork();
    if (w == nullptr) return ErrNoBlockInProgress;
    tarncore::consensus::ethash::AccumulateRewards(*w->config, *w->state, w->header, {});
    w->header.GasUsed = w->totalUsedGas;
    if (mux_ != nullptr) logs = w->allLogs;
    mux = mux_;
  }
  // The logs are shared and never change (the commit seals copies). The
  // multiplexer waits for its subscribers, so the block is not held meanwhile.
  if (mux != nullptr && !logs.empty()) (void)mux->Post(core::PendingLogsEvent{std::move(logs)});
  return {};
}

support::Result<common::Hash> BlockBuilder::commit(core::BlockChain& chain, const common::Address& receiver) {
  std::lock_guard l(mtx);
  BlockInProgress* w = begunWork();
  if (w == nullptr) return support::Fail(ErrNoBlockInProgress);
  const auto fail = [this](support::Error err) {
    stale_ = true;
    return support::Fail(std::move(err));
  };
  w->header.Root = w->state->IntermediateRoot(chain.Config().IsEIP158(w->header.Number));
  const BlockPtr block = core::types::NewBlock(w->header, w->transactions, {}, w->receipts, Withdrawals(w->header));
  const common::Hash hash = block->Hash();
  log::Debug("Committing block", "stateHash", w->header.Root, "blockHash", hash);

  // The stored receipts and the events carry the block's hash in their
  // logs, which only exists now. Logs are shared and immutable, so the
  // hashed ones are copies.
  core::types::Receipts receipts;
  receipts.reserve(w->receipts.size());
  for (const core::types::ReceiptPtr& r : w->receipts) {
    auto sealed = std::make_shared<core::types::Receipt>(*r);
    for (core::types::LogPtr& lg : sealed->Logs) {
      auto copy = std::make_shared<core::types::Log>(*lg);
      copy->BlockHash = hash;
      lg = std::move(copy);
    }
    receipts.push_back(std::move(sealed));
  }
  if (auto status = chain.WriteExecutedBlock(block, receipts, *w->state); !status) {
    log::Info("Error inserting ethereum block in chain", "err", status.error());
    return fail(status.error());
  }
  if (chain.CurrentBlock()->Hash() != hash) {
    support::Error err = support::Errorf("committed block #%v [%x] is not the chain's head", block->Number(), hash);
    log::Info("Error inserting ethereum block in chain", "err", err);
    return fail(std::move(err));
  }
  log::Info("Committed block", "number", block->Number(), "txs", block->Transactions().size(), "gas",
            w->totalUsedGas, "hash", hash, "elapsed",
            common::PrettyDuration{std::chrono::steady_clock::now() - w->begun_at}.String());
  auto next = resetWork(chain, receiver);
  if (!next) return fail(next.error());
  work_ = std::move(*next);
  receiver_ = receiver;
  return hash;
}

support::BigInt BlockBuilder::gasLimit() {
  std::lock_guard l(mtx);
  return work_ ? work_->gp.Gas() : support::BigInt();
}

support::BigInt BlockBuilder::blockGasLimit() {
  std::lock_guard l(mtx);
  return work_ ? work_->header.GasLimit : support::BigInt();
}

support::BigInt BlockBuilder::nextGasLimit() {
  std::lock_guard l(mtx);
  if (!work_) return support::BigInt();
  core::types::Header header = work_->header;
  header.GasUsed = work_->totalUsedGas;
  return core::CalcGasLimit(*core::types::NewBlockWithHeader(header));
}

tarncore::miner::PendingSnapshot BlockBuilder::Snapshot() {
  std::lock_guard l(mtx);
  if (!work_) return {};
  return {core::types::NewBlock(work_->header, work_->transactions, {}, work_->receipts, Withdrawals(work_->header)),
          work_->state->Copy()};
}

}  // namespace ethereum
