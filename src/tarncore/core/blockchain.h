// BlockChain: the canonical chain of the chain database.
//
// It loads the head at start, imports blocks (InsertChain: header checks by
// the consensus engine, body checks by the validator, replay by the
// processor, state checks, writing, the canonical choice by total
// difficulty, reorganisation), tracks the head header, the head block and
// the head fast block, answers block, header and state queries through
// caches, holds blocks from the near future for a later retry, remembers
// rejected headers, and posts chain events (chain_events.h).
//
// Threads: one task retries future blocks every 5 seconds; one dispatcher
// posts events in the order the imports produced them, so subscribers may
// see an import's events after InsertChain returned, but never out of order.
// Events are queued after chainmu_ is released and never wait for a
// subscriber: while a stalled subscriber holds up the dispatcher and the
// queue is full, further events are dropped (logged at error level). Both
// threads are joined by Stop (also run by the destructor), which gives up
// on undelivered events.
//
// Locks, in acquisition order: chainmu_ (a whole import), then mu_ (the
// heads; writer-preferring, so queries cannot starve an import), then the
// internal locks of the caches and the header chain. procmu_ (validator and
// processor) is taken alone. No lock is held while events are posted.
//
// Durability: everything one stored block writes (state, receipts, block,
// total difficulty, canonical index, head pointers, lookups, blooms,
// preimages, a reorganisation's deletions) goes into one WriteSet, committed
// as one batch while mu_ is held, and the heads in memory move under the
// same hold. So no reader sees a head whose data is not stored, and a
// process killed at any point restarts on the old head or on the new one
// with all of its data.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_set>
#include <variant>
#include <vector>

#include "support/big_int.h"
#include "support/chan.h"
#include "support/lru_cache.h"
#include "support/result.h"
#include "support/rw_mutex.h"
#include "tarncore/consensus/consensus.h"
#include "tarncore/core/block_validator.h"
#include "tarncore/core/chain_events.h"
#include "tarncore/core/evm_context.h"
#include "tarncore/core/headerchain.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/state_processor.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/ethdb/write_set.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// Blocks that are never accepted.
const std::unordered_set<common::Hash>& BadHashes();

enum class WriteStatus { kNone = 0, kCanonical = 1, kSide = 2 };

// A rejected header, as the debugging API shows it ("hash", "header").
struct BadBlockArgs {
  common::Hash Hash;
  types::Header Header;
};

// The outcome of an import: err is set for the block at index (nothing
// from it on was imported; everything before it stays).
struct InsertResult {
  size_t index = 0;
  support::Error err;
};

// How long imports spent where, summed over every block since creation.
struct InsertTimings {
  std::chrono::nanoseconds verify{0};    // waiting for header checks, body checks
  std::chrono::nanoseconds process{0};   // replay, including the engine's Finalize
  std::chrono::nanoseconds validate{0};  // state checks
  std::chrono::nanoseconds commit{0};    // writing the state
  std::chrono::nanoseconds write{0};     // block, receipts, lookups, heads
};

class BlockChain final : public ChainContext, public consensus::ChainReader {
 public:
  // Opens the chain stored in db (ErrNoGenesis without a genesis block),
  // rewinds past any canonical block of BadHashes, and starts the future
  // block task. db, engine and mux (null: no events) must outlive the chain.
  static support::Result<std::unique_ptr<BlockChain>> New(ethdb::Database& db, params::ChainConfig config,
                                                          const consensus::Engine& engine, event::TypeMux* mux,
                                                          vm::Config vm_config);
  ~BlockChain();
  BlockChain(const BlockChain&) = delete;
  BlockChain& operator=(const BlockChain&) = delete;

  // --- Heads (read under the head lock).
  types::BlockPtr CurrentBlock() const;
  types::BlockPtr CurrentFastBlock() const;
  types::Header CurrentHeader() const override;
  common::Hash LastBlockHash() const;
  types::BlockPtr Genesis() const;
  struct ChainStatus {
    support::BigInt td;
    common::Hash current_block;
    common::Hash genesis_block;
  };
  ChainStatus Status() const;
  // The head block's gas limit.
  support::BigInt GasLimit() const;

  // --- State.
  // The state at the head block.
  support::Result<std::unique_ptr<state::StateDB>> State() const;
  support::Result<std::unique_ptr<state::StateDB>> StateAt(const common::Hash& root) const;

  // --- Queries. Pointers are shared, immutable blocks; null when absent.
  bool HasBlock(const common::Hash& hash, uint64_t number) const;
  // The block exists and a state can be opened at its root.
  bool HasBlockAndState(const common::Hash& hash, uint64_t number) const;
  types::BlockPtr GetBlock(const common::Hash& hash, uint64_t number) const override;
  types::BlockPtr GetBlockByHash(const common::Hash& hash) const;
  types::BlockPtr GetBlockByNumber(uint64_t number) const;
  std::optional<types::Body> GetBody(const common::Hash& hash) const;
  std::vector<uint8_t> GetBodyRLP(const common::Hash& hash) const;
  // The block and up to n − 1 of its ancestors, newest first.
  std::vector<types::BlockPtr> GetBlocksFromHash(const common::Hash& hash, size_t n) const;
  // The uncles of block and its length − 1 ancestors.
  std::vector<types::Header> GetUnclesInChain(const types::BlockPtr& block, size_t length) const;
  // Hashes of up to max ancestors of hash, newest first.
  std::vector<common::Hash> GetBlockHashesFromHash(const common::Hash& hash, uint64_t max) const;
  std::optional<support::BigInt> GetTd(const common::Hash& hash, uint64_t number) const override;
  std::optional<support::BigInt> GetTdByHash(const common::Hash& hash) const;
  std::optional<types::Header> GetHeader(const common::Hash& hash, uint64_t number) const override;
  std::optional<types::Header> GetHeaderByHash(const common::Hash& hash) const override;
  std::optional<types::Header> GetHeaderByNumber(uint64_t number) const override;
  bool HasHeader(const common::Hash& hash, uint64_t number) const;
  const params::ChainConfig& Config() const override { return config_; }
  const consensus::Engine& Engine() const { return engine_; }
  common::Address Author(const types::Header& header) const override { return engine_.Author(header); }
  // The rejected headers still remembered (at most 10), newest first.
  std::vector<BadBlockArgs> BadBlocks() const;

  // --- The replaceable validator and processor.
  void SetProcessor(std::shared_ptr<Processor> processor);
  void SetValidator(std::shared_ptr<Validator> validator);
  std::shared_ptr<Processor> GetProcessor() const;
  std::shared_ptr<Validator> GetValidator() const;

  // --- Import.
  // Imports a contiguous list of blocks (each the parent of the next),
  // else fails with "non contiguous insert: ..." at index 0 writing nothing.
  InsertResult InsertChain(const std::vector<types::BlockPtr>& chain);
  // Stores a block whose state is already written, and makes it the head
  // when its total difficulty beats the head's (a tie is a coin toss), and
  // always once the head is past the merge (EIP-3675: the chain's consensus
  // chose the block, so the last one imported is the head).
  // consensus::ErrUnknownAncestor when the parent's total difficulty is
  // unknown.
  support::Result<WriteStatus> WriteBlock(const types::BlockPtr& block);
  // Stores a block whose transactions were executed outside the chain, on
  // the state of its parent, so that nothing runs twice: statedb holds that
  // execution's result (rewards included, not yet committed) and receipts
  // its receipts, whose logs carry the block's hash. Everything else is as
  // InsertChain stores a block it replayed: the state, the receipts, the
  // block and its total difficulty, the canonical choice, lookups, log
  // blooms, preimages and the same events. No header, body or state rule is
  // checked (the caller built the block by them), and a block from the
  // future is stored, not queued. Errors: "state root mismatch: ..." when
  // statedb's root is not the block's (nothing is written then);
  // consensus::ErrUnknownAncestor; the store's errors.
  support::Result<WriteStatus> WriteExecutedBlock(const types::BlockPtr& block, const types::Receipts& receipts,
                                                  state::StateDB& statedb);
  InsertTimings Timings() const;

  // --- Maintenance.
  // Rewinds the chain to head (heads, canonical index, bodies above it).
  support::Error SetHead(uint64_t head);
  // Drops everything but the genesis block.
  support::Error Reset();
  // Drops everything and makes genesis the chain's genesis block.
  support::Error ResetWithGenesisBlock(const types::BlockPtr& genesis);

  // --- Synchronisation and export.
  // Verifies a contiguous list of headers (the seal of one random header in
  // each run of check_freq and of the last; check_freq ≥ 1) and stores them,
  // moving the head header by total difficulty. Failures as InsertChain's
  // header checks, plus ErrBlacklistedHash.
  InsertResult InsertHeaderChain(const std::vector<types::Header>& chain, size_t check_freq);
  // Stores bodies and receipts of blocks whose headers are already stored
  // (fast sync): body, block receipts (their derived fields filled in from
  // the block), log blooms, transaction and receipt lookups; then advances
  // the head fast block when the last block's total difficulty is higher.
  // REQUIRES: receipts.size() == chain.size().
  InsertResult InsertReceiptChain(const std::vector<types::BlockPtr>& chain,
                                  const std::vector<types::Receipts>& receipts);
  // Makes the stored block hash the head block; "non existent block
  // [%x…]" when the block or its state is missing.
  support::Error FastSyncCommitHead(const common::Hash& hash);
  // Moves the head header, head fast block and head block back over the
  // given blocks (newest last), to the parent of the oldest one they name.
  void Rollback(const std::vector<common::Hash>& chain);
  // Receives the RLP of one block at a time; an error ends the export.
  using BlockWriter = std::function<support::Error(std::span<const uint8_t> rlp)>;
  // Writes the canonical blocks from genesis to the head block.
  support::Error Export(const BlockWriter& w) const;
  // Writes the canonical blocks first to last; "export failed: first (%d)
  // is greater than last (%d)", "export failed on #%d: not found".
  support::Error ExportN(const BlockWriter& w, uint64_t first, uint64_t last) const;

  // Interrupts a running import at its next block, waits for it, and joins
  // the chain's tasks. Only the first call has an effect.
  void Stop();

 private:
  struct PendingEvents;
  using Event = std::variant<ChainLogsEvent, ChainEvent, ChainSideEvent, RemovedTransactionEvent, RemovedLogsEvent>;

  BlockChain(ethdb::Database& db, params::ChainConfig config, const consensus::Engine& engine, event::TypeMux* mux,
             vm::Config vm_config);

  // Loads the heads from the store. A head whose block, body or state is
  // missing (a store repaired after corruption) moves back to the newest
  // canonical block whose data is complete, logged at error level; an
  // empty store resets to the genesis block when allow_reset, else fails.
  support::Error LoadLastState(bool allow_reset);             // REQUIRES: mu_ held for writing
  // The newest canonical block at or below number whose header, body and
  // state are all stored; nullptr if none.
  types::BlockPtr NewestCompleteBlock(uint64_t number) const;
  // The number the head hash names, falling back to the other head pointers
  // and then to the top of the canonical index.
  uint64_t HeadNumberHint(const common::Hash& head) const;
  // Points every head at block and drops the canonical index above it, in
  // one batch.
  support::Error RewindHeadsTo(const types::Block& block);
  support::Error ResetWithGenesisLocked(const types::BlockPtr& genesis);  // REQUIRES: mu_ held for writing
  // Makes block the head in memory and writes its head pointers to w.
  void Insert(const types::BlockPtr& block, ethdb::Database& w);  // REQUIRES: mu_ held for writing
  // Writes the canonical index, lookups and blooms of new_block's branch
  // and drops those of old_block's into batch.
  support::Error Reorg(const types::BlockPtr& old_block, const types::BlockPtr& new_block,
                       std::vector<Event>& events, ethdb::WriteSet& batch);  // REQUIRES: mu_ held for writing
  support::Error SetHeadLocked(uint64_t head);                // REQUIRES: mu_ held for writing
  support::Result<WriteStatus> WriteBlockInternal(const types::BlockPtr& block, std::vector<Event>& events);
  // Writes the block and its total difficulty into batch and makes the
  // canonical choice (a reorganisation included), moving the heads in
  // memory. The caller commits batch before releasing mu_, so no reader
  // sees a head whose data is not stored. REQUIRES: mu_ held for writing.
  support::Result<WriteStatus> WriteBlockLocked(const types::BlockPtr& block, const support::BigInt& parent_td,
                                                std::vector<Event>& events, ethdb::WriteSet& batch);
  // Commits batch; a failure ends the process. REQUIRES: mu_ held for writing.
  void CommitLocked(ethdb::WriteSet& batch);
  // The storing half of an import, shared by InsertChain and
  // WriteExecutedBlock: commits statedb, writes the receipts and the block,
  // makes the canonical choice, writes the lookups, log blooms and
  // preimages of a canonical block, all in one atomic batch with the head
  // pointers, and appends its events (its logs to the ChainLogsEvent at
  // events[logs_slot]). REQUIRES: chainmu_ held.
  support::Result<WriteStatus> WriteProcessedBlock(const types::BlockPtr& block, const types::Receipts& receipts,
                                                   const std::vector<types::LogPtr>& logs, state::StateDB& statedb,
                                                   std::vector<Event>& events, size_t logs_slot,
                                                   InsertTimings& spent);
  // Appends the events to post to events. REQUIRES: chainmu_ held.
  InsertResult InsertChainLocked(const std::vector<types::BlockPtr>& chain, std::vector<Event>& events);
  void ReportBlock(const types::BlockPtr& block, const types::Receipts& receipts, const support::Error& err);
  void PostEvents(std::vector<Event> events);
  void DispatchLoop(std::stop_token stop);
  void UpdateLoop(std::stop_token stop);
  void ProcFutureBlocks();
  void PurgeBlockCaches();

  // Constant after construction.
  ethdb::Database& db_;
  const params::ChainConfig config_;
  const consensus::Engine& engine_;
  event::TypeMux* const mux_;
  const vm::Config vm_config_;
  std::unique_ptr<HeaderChain> hc_;

  std::mutex chainmu_;                 // held for a whole import
  mutable support::RwMutex mu_;        // the heads
  types::BlockPtr genesis_block_;      // guarded by mu_
  types::BlockPtr current_block_;      // guarded by mu_
  types::BlockPtr current_fast_block_; // guarded by mu_

  mutable std::shared_mutex procmu_;
  std::shared_ptr<Processor> processor_;  // guarded by procmu_
  std::shared_ptr<Validator> validator_;  // guarded by procmu_

  // The state reused for every block an import replays; guarded by chainmu_
  // (its New is internally locked and serves StateAt from any thread).
  std::unique_ptr<state::StateDB> state_cache_;

  mutable support::LruCache<common::Hash, types::Body> body_cache_{256};
  mutable support::LruCache<common::Hash, std::vector<uint8_t>> body_rlp_cache_{256};
  mutable support::LruCache<common::Hash, types::BlockPtr> block_cache_{256};
  support::LruCache<common::Hash, types::BlockPtr> future_blocks_{256};
  support::LruCache<common::Hash, types::Header> bad_blocks_{10};

  std::atomic<bool> running_{false};  // set by the first Stop
  std::atomic<bool> proc_interrupt_{false};

  mutable std::mutex timings_mu_;
  InsertTimings timings_;  // guarded by timings_mu_

  // Event batches in import order; bounded so that a stalled subscriber
  // cannot grow memory without limit (PostEvents drops what does not fit).
  support::Chan<std::vector<Event>> events_{1024};
  std::jthread dispatcher_;
  std::jthread updater_;
  std::mutex update_mu_;
  std::condition_variable_any update_cv_;
};

}  // namespace tarncore::core
