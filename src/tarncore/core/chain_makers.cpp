/*
 * Builds blocks one after another on a parent, running their transactions for real so that the
 * headers carry matching state. GenerateChain opens the parent's state, makes a BlockGen whose
 * constructor fills the header, lets the callback add content, then has the engine finalize the
 * block and commits the state for the next round. The header, the gas pool and the state are
 * shared by the BlockGen calls, so order matters: coinbase and beacon root come before the first
 * transaction. Misuse by the callback panics, while state errors are returned.
 */
#include "tarncore/core/chain_makers.h"

#include "support/panic.h"
#include "tarncore/consensus/misc/dao.h"
#include "tarncore/core/block_validator.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/system_calls.h"
#include "tarncore/core/types/header_rules.h"

namespace tarncore::core {
namespace {

using support::BigInt;

// The engine's view of a chain that does not exist yet: only the
// configuration is known.
class ConfigOnlyReader final : public consensus::ChainReader {
 public:
  // Keeps a reference, so config must outlive the reader. The lookups below answer "not found",
  // which leaves an engine with the parent header passed to it as an argument.
  explicit ConfigOnlyReader(const params::ChainConfig& config) : config_(config) {}
  const params::ChainConfig& Config() const override { return config_; }
  types::Header CurrentHeader() const override { return {}; }
  std::optional<types::Header> GetHeader(const common::Hash&, uint64_t) const override { return std::nullopt; }
  std::optional<types::Header> GetHeaderByHash(const common::Hash&) const override { return std::nullopt; }
  std::optional<types::Header> GetHeaderByNumber(uint64_t) const override { return std::nullopt; }
  types::BlockPtr GetBlock(const common::Hash&, uint64_t) const override { return nullptr; }
  std::optional<BigInt> GetTd(const common::Hash&, uint64_t) const override { return std::nullopt; }

 private:
  const params::ChainConfig& config_;
};

}  // namespace

BlockGen::BlockGen(const params::ChainConfig& config, const consensus::Engine& engine,
                   const consensus::ChainReader& reader, const types::Block& parent, state::StateDB& statedb)
    : config_(config), engine_(engine), reader_(reader), parent_(parent), statedb_(statedb) {
  header_.ParentHash = parent.Hash();
  header_.Number = parent.Number() + BigInt(1);
  header_.Time = parent.Time() + BigInt(10);
  // CalcDifficulty takes the new timestamp, so Time has to be set first.
  header_.Difficulty = PastTheMerge() ? BigInt() : engine.CalcDifficulty(reader, header_.Time, parent.header());
  header_.GasLimit = CalcGasLimit(parent);
  PrepareForkFields(config_, parent.header(), header_);
  if (header_.WithdrawalsHash) withdrawals_.emplace();
  // The pool is filled once with the block's whole gas limit and then shared by its transactions.
  gp_.AddGas(header_.GasLimit);
}

void BlockGen::RunSystemCalls() {
  if (system_calls_run_) return;
  // Set before the calls run; from here on SetParentBeaconRoot panics, because the root may
  // already have been used.
  system_calls_run_ = true;
  ApplySystemCalls(config_, types::HeaderRules(config_, header_), header_, nullptr, statedb_, vm::Config{});
}

void BlockGen::AddWithdrawal(const types::Withdrawal& w) {
  if (!withdrawals_) support::Panic("withdrawals only from Shanghai on");
  withdrawals_->push_back(w);
}

void BlockGen::SetParentBeaconRoot(const common::Hash& root) {
  if (system_calls_run_ || !header_.ParentBeaconRoot) support::Panic("beacon root set late or before Cancun");
  header_.ParentBeaconRoot = root;
}

bool BlockGen::PastTheMerge() const {
  // A generated chain merges from its start or continues a merged parent;
  // the terminal block of a chain that merges later is not generated here.
  const auto& ttd = config_.TerminalTotalDifficulty;
  // Without a terminal total difficulty this is false; with a value of 0 it is true from the first
  // generated block.
  return ttd && (ttd->Sign() == 0 || types::IsPostMerge(config_, parent_.header()));
}

void BlockGen::AddTx(const types::TransactionPtr& tx) {
  RunSystemCalls();
  // The index is the count of transactions added so far, 0 for the first. The block hash is still
  // unknown here, so a zero hash is passed.
  statedb_.Prepare(tx->Hash(), common::Hash(), static_cast<int>(txs_.size()));
  TransactionResult r = ApplyTransaction(config_, nullptr, header_.Coinbase, gp_, statedb_, header_, *tx,
                                         header_.GasUsed, vm::Config{});
  if (r.err) support::Panic("generated transaction failed: " + r.err.Text());
  txs_.push_back(tx);
  receipts_.push_back(std::move(r.receipt));
}

void BlockGen::SetCoinbase(const common::Address& addr) {
  // Transactions run with the coinbase of that moment, so a later change would make the header
  // disagree with the state.
  if (!txs_.empty()) support::Panic("coinbase can only be set before adding transactions");
  header_.Coinbase = addr;
}

// Shifts the current timestamp, which starts at parent + 10: an offset of -9 gives parent + 1,
// while -10 equals the parent's time and panics.
void BlockGen::OffsetTime(int64_t seconds) {
  header_.Time += BigInt(seconds);
  if (header_.Time <= parent_.Time()) support::Panic("block time out of range");
  if (!PastTheMerge()) header_.Difficulty = engine_.CalcDifficulty(reader_, header_.Time, parent_.header());
  PrepareForkFields(config_, parent_.header(), header_);
  // The new time may cross a fork in either direction. A list that already exists is kept with its
  // entries.
  if (!header_.WithdrawalsHash) withdrawals_.reset();
  else if (!withdrawals_) withdrawals_.emplace();
}

support::Result<std::vector<types::BlockPtr>> GenerateChain(const params::ChainConfig& config,
                                                            const types::BlockPtr& parent,
                                                            const consensus::Engine& engine, ethdb::Database& db,
                                                            size_t n, const std::function<void(size_t, BlockGen&)>& gen) {
  const ConfigOnlyReader reader(config);
  std::vector<types::BlockPtr> blocks;
  types::BlockPtr prev = parent;
  for (size_t i = 0; i < n; ++i) {
    auto statedb = state::StateDB::New(prev->Root(), &db);
    if (!statedb) return support::Fail(statedb.error());
    BlockGen b(config, engine, reader, *prev, **statedb);
    // The fork's state change goes in before the callback, so the block's transactions already run
    // on it.
    if (config.DAOForkSupport && config.DAOForkBlock.has_value() && *config.DAOForkBlock == b.header_.Number) {
      consensus::misc::ApplyDAOHardFork(**statedb);
    }
    if (gen) gen(i, b);
    // Covers blocks to which the callback added no transaction; otherwise AddTx has done it.
    b.RunSystemCalls();
    types::BlockPtr block =
        engine.Finalize(reader, b.header_, **statedb, b.txs_, b.uncles_, b.receipts_, b.withdrawals_);
    // The next round opens its state at this block's root, so it must be in db by then. The blocks
    // themselves are not stored.
    if (auto root = (*statedb)->Commit(config.IsEIP158(b.header_.Number)); !root) return support::Fail(root.error());
    blocks.push_back(block);
    prev = block;
  }
  return blocks;
}

}  // namespace tarncore::core
