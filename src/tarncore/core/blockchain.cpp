// BlockChain: creation, heads, queries, rewinding and shutdown. Imports are
// in blockchain_insert.cpp.

#include "tarncore/core/blockchain.h"

#include <algorithm>

#include "support/go_format.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/errors.h"
#include "tarncore/log/logger.h"

namespace tarncore::core {

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
const std::unordered_set<common::Hash>& BadHashes() {
  static const std::unordered_set<common::Hash> hashes = {
      common::HexToHash("05bef30ef572270f654746da22639a7a0c97dd97a7050b9e252391996aaeb689"),
      common::HexToHash("7d05d08cbc596a2e5e4f13b80a743e53e09221b5323c3a61946b20873e58583f"),
  };
  return hashes;
}

BlockChain::BlockChain(ethdb::Database& db, params::ChainConfig config, const consensus::Engine& engine,
                       event::TypeMux* mux, vm::Config vm_config)
    : db_(db), config_(std::move(config)), engine_(engine), mux_(mux), vm_config_(std::move(vm_config)) {}

support::Result<std::unique_ptr<BlockChain>> BlockChain::New(ethdb::Database& db, params::ChainConfig config,
                                                             const consensus::Engine& engine, event::TypeMux* mux,
                                                             vm::Config vm_config) {
  // The object is on the heap before anything refers to it, so the references taken below stay
  // valid when the unique_ptr is returned.
  std::unique_ptr<BlockChain> bc(new BlockChain(db, std::move(config), engine, mux, std::move(vm_config)));
  // Uses the chain's own copy of the configuration, since the parameter has been moved from and
  // dies with this call.
  bc->processor_ = std::make_shared<StateProcessor>(bc->config_, *bc, engine);
  bc->validator_ = std::make_shared<BlockValidator>(bc->config_, *bc, engine);
  auto hc = HeaderChain::New(db);
  if (!hc) return support::Fail(hc.error());
  bc->hc_ = std::move(*hc);

  bc->genesis_block_ = bc->GetBlockByNumber(0);
  if (!bc->genesis_block_) return support::Fail(ErrNoGenesis);
  // This must exist before LoadLastState, because StateAt opens every state through state_cache_.
  auto cache = state::StateDB::New(bc->genesis_block_->Root(), &db);
  if (!cache) return support::Fail(support::Errorf("genesis state missing: %v", cache.error()));
  bc->state_cache_ = std::move(*cache);
  {
    // The scope releases mu_ before the loop below, where SetHead takes it again.
    std::unique_lock l(bc->mu_);
    if (support::Error err = bc->LoadLastState(true)) return support::Fail(err);
  }
  for (const common::Hash& hash : BadHashes()) {
    const auto header = bc->GetHeaderByHash(hash);
    // A listed block on a side branch is left alone; one on the canonical chain is removed by
    // rewinding to its parent, so a bad block 100 leaves the head at 99 or lower.
    if (!header || GetCanonicalHash(db, header->Number.LowUint64()) != hash) continue;
    log::Error("Found bad hash, rewinding chain", "number", header->Number, "hash", hash);
    if (support::Error err = bc->SetHead(header->Number.LowUint64() - 1)) return support::Fail(err);
    log::Error("Chain rewind was successful, resuming normal operation");
  }
  // The threads start last, once the heads are loaded. They hold a raw pointer, which stays valid
  // because Stop joins them before the chain is destroyed.
  BlockChain* self = bc.get();
  bc->dispatcher_ = std::jthread([self](std::stop_token stop) { self->DispatchLoop(stop); });
  bc->updater_ = std::jthread([self](std::stop_token stop) { self->UpdateLoop(stop); });
  return bc;
}

BlockChain::~BlockChain() { Stop(); }

support::Error BlockChain::LoadLastState(bool allow_reset) {
  // With allow_reset false the error is returned instead. SetHeadLocked relies on this: a reset
  // calls SetHeadLocked, which calls back here, and the two would otherwise recurse.
  auto reset = [&](support::Error why) -> support::Error {
    if (!allow_reset) return why;
    return ResetWithGenesisLocked(genesis_block_);
  };
  const common::Hash head = GetHeadBlockHash(db_);
  if (head.IsZero()) {
    log::Warn("Empty database, resetting chain");
    return reset(support::Error::New("empty database"));
  }
  types::BlockPtr block = GetBlockByHash(head);
  // A stored block is not enough to be the head: the next import needs the state at its root, so a
  // state that cannot be opened counts as missing data.
  if (!block || !StateAt(block->Root())) {
    const uint64_t number = block ? block->NumberU64() : HeadNumberHint(head);
    types::BlockPtr complete = NewestCompleteBlock(number);
    if (!complete) {
      log::Warn("Head block missing, resetting chain", "hash", head);
      return reset(support::Error::New("head block missing"));
    }
    // The search only goes downwards, so the lost count cannot wrap: a head at 120 with complete
    // data at 117 reports 3.
    log::Error("Head block data missing, moved the head back to the newest complete block", "number", number,
               "hash", head, "missing", block ? "state" : "block", "lost", number - complete->NumberU64(), "head",
               complete->Number(), "headhash", complete->Hash());
    if (support::Error err = RewindHeadsTo(*complete)) return err;
    block = std::move(complete);
  }
  current_block_ = block;
  types::Header head_header = block->GetHeader();
  // The header and fast block heads may differ from the full block head, so each has its own
  // pointer. If a pointer is zero or its target is missing, the head block stands in. After
  // RewindHeadsTo all three pointers agree.
  if (const common::Hash h = GetHeadHeaderHash(db_); !h.IsZero()) {
    if (auto stored = GetHeaderByHash(h)) head_header = std::move(*stored);
  }
  hc_->SetCurrentHeader(head_header);
  current_fast_block_ = block;
  if (const common::Hash h = GetHeadFastBlockHash(db_); !h.IsZero()) {
    if (auto fast = GetBlockByHash(h)) current_fast_block_ = std::move(fast);
  }

  // For logging only: an unknown total difficulty shows as zero and does not fail the load.
  auto td_of = [&](const common::Hash& hash, uint64_t number) {
    return hc_->GetTd(hash, number).value_or(support::BigInt());
  };
  log::Info("Loaded most recent local header", "number", head_header.Number, "hash", head_header.Hash(), "td",
            td_of(head_header.Hash(), head_header.Number.LowUint64()));
  log::Info("Loaded most recent local full block", "number", block->Number(), "hash", block->Hash(), "td",
            td_of(block->Hash(), block->NumberU64()));
  log::Info("Loaded most recent local fast block", "number", current_fast_block_->Number(), "hash",
            current_fast_block_->Hash(), "td", td_of(current_fast_block_->Hash(), current_fast_block_->NumberU64()));
  return {};
}

uint64_t BlockChain::HeadNumberHint(const common::Hash& head) const {
  // A hash can still have its number stored when the block data is gone, so the head's own hash is
  // tried first.
  for (const common::Hash& hash : {head, GetHeadHeaderHash(db_), GetHeadFastBlockHash(db_)}) {
    if (hash.IsZero()) continue;
    if (const uint64_t n = GetBlockNumber(db_, hash); n != missingNumber) return n;
  }
  // Walks up the canonical index from block 1 and stops at the first gap. With entries for 1, 2
  // and 4 the result is 2, and with none it is 0.
  uint64_t n = 0;
  while (!GetCanonicalHash(db_, n + 1).IsZero()) ++n;
  return n;
}

types::BlockPtr BlockChain::NewestCompleteBlock(uint64_t number) const {
  // The loop has no condition because n is unsigned: the test for 0 at the bottom must come before
  // the decrement, or n would wrap.
  for (uint64_t n = number;; --n) {
    if (const common::Hash hash = GetCanonicalHash(db_, n); !hash.IsZero()) {
      if (types::BlockPtr block = GetBlock(hash, n); block && StateAt(block->Root())) return block;
    }
    if (n == 0) return nullptr;
  }
}

support::Error BlockChain::RewindHeadsTo(const types::Block& block) {
  // Head pointers and index deletions go into one batch, so a failure before the commit leaves the
  // stored heads as they were.
  ethdb::WriteSet batch(db_);
  const common::Hash hash = block.Hash();
  for (auto* write : {&WriteHeadBlockHash, &WriteHeadHeaderHash, &WriteHeadFastBlockHash}) {
    if (support::Error err = write(batch, hash)) return err;
  }
  // Reads from db_ while the deletions collect in the batch, and ends at the first number without
  // a canonical hash.
  for (uint64_t n = block.NumberU64() + 1; !GetCanonicalHash(db_, n).IsZero(); ++n) DeleteCanonicalHash(batch, n);
  if (support::Error err = batch.Commit()) return err;
  PurgeBlockCaches();
  hc_->PurgeCaches();
  return {};
}

// --- Heads.

types::BlockPtr BlockChain::CurrentBlock() const {
  std::shared_lock l(mu_);
  return current_block_;
}

types::BlockPtr BlockChain::CurrentFastBlock() const {
  std::shared_lock l(mu_);
  return current_fast_block_;
}

types::Header BlockChain::CurrentHeader() const {
  std::shared_lock l(mu_);
  return hc_->CurrentHeader();
}

common::Hash BlockChain::LastBlockHash() const {
  std::shared_lock l(mu_);
  return current_block_->Hash();
}

types::BlockPtr BlockChain::Genesis() const {
  std::shared_lock l(mu_);
  return genesis_block_;
}

BlockChain::ChainStatus BlockChain::Status() const {
  // One lock covers all three values, so the difficulty belongs to the returned head hash even
  // while an import moves the head. GetTd does not take mu_, so it can be called here.
  std::shared_lock l(mu_);
  const common::Hash hash = current_block_->Hash();
  return {GetTd(hash, current_block_->NumberU64()).value_or(support::BigInt()), hash, genesis_block_->Hash()};
}

support::BigInt BlockChain::GasLimit() const {
  std::shared_lock l(mu_);
  return current_block_->GasLimit();
}

// --- State.

support::Result<std::unique_ptr<state::StateDB>> BlockChain::State() const { return StateAt(CurrentBlock()->Root()); }

support::Result<std::unique_ptr<state::StateDB>> BlockChain::StateAt(const common::Hash& root) const {
  return state_cache_->New(root);
}

// --- Queries.

bool BlockChain::HasBlock(const common::Hash& hash, uint64_t number) const {
  if (block_cache_.Contains(hash)) return true;
  return !core::GetBodyRLP(db_, hash, number).empty();
}

bool BlockChain::HasBlockAndState(const common::Hash& hash, uint64_t number) const {
  const types::BlockPtr block = GetBlock(hash, number);
  return block && StateAt(block->Root()).has_value();
}

types::BlockPtr BlockChain::GetBlock(const common::Hash& hash, uint64_t number) const {
  if (auto b = block_cache_.Get(hash)) {
    // The cache is keyed by hash alone, so the number is checked here: a known hash with the wrong
    // number gives null.
    if ((*b)->NumberU64() == number) return *b;
    return nullptr;
  }
  types::BlockPtr b = core::GetBlock(db_, hash, number);
  // Only hits are cached, so a block that is absent now is found once it has been stored. GetBody
  // and GetBodyRLP follow the same rule.
  if (b) block_cache_.Add(hash, b);
  return b;
}

types::BlockPtr BlockChain::GetBlockByHash(const common::Hash& hash) const {
  const uint64_t number = hc_->GetBlockNumber(hash);
  if (number == missingNumber) return nullptr;
  return GetBlock(hash, number);
}

types::BlockPtr BlockChain::GetBlockByNumber(uint64_t number) const {
  const common::Hash hash = GetCanonicalHash(db_, number);
  if (hash.IsZero()) return nullptr;
  return GetBlock(hash, number);
}

std::optional<types::Body> BlockChain::GetBody(const common::Hash& hash) const {
  if (auto body = body_cache_.Get(hash)) return body;
  const uint64_t number = hc_->GetBlockNumber(hash);
  if (number == missingNumber) return std::nullopt;
  auto body = core::GetBody(db_, hash, number);
  if (body) body_cache_.Add(hash, *body);
  return body;
}

std::vector<uint8_t> BlockChain::GetBodyRLP(const common::Hash& hash) const {
  if (auto rlp = body_rlp_cache_.Get(hash)) return *rlp;
  const uint64_t number = hc_->GetBlockNumber(hash);
  if (number == missingNumber) return {};
  std::vector<uint8_t> rlp = core::GetBodyRLP(db_, hash, number);
  if (!rlp.empty()) body_rlp_cache_.Add(hash, rlp);
  return rlp;
}

std::vector<types::BlockPtr> BlockChain::GetBlocksFromHash(const common::Hash& hash, size_t n) const {
  std::vector<types::BlockPtr> out;
  uint64_t number = hc_->GetBlockNumber(hash);
  if (number == missingNumber) return out;
  common::Hash at = hash;
  for (size_t i = 0; i < n; ++i) {
    types::BlockPtr b = GetBlock(at, number);
    if (!b) break;
    out.push_back(b);
    // Leaves before the decrement can wrap. Starting at block 1 with n = 5, the result is blocks 1
    // and 0.
    if (number == 0) break;
    at = b->ParentHash();
    --number;
  }
  return out;
}

std::vector<types::Header> BlockChain::GetUnclesInChain(const types::BlockPtr& block, size_t length) const {
  std::vector<types::Header> uncles;
  // Starts from the given pointer, so block itself need not be stored, only its ancestors. A null
  // block gives an empty list, and a missing ancestor ends the walk early.
  types::BlockPtr b = block;
  for (size_t i = 0; b && i < length; ++i) {
    uncles.insert(uncles.end(), b->Uncles().begin(), b->Uncles().end());
    if (b->NumberU64() == 0) break;
    b = GetBlock(b->ParentHash(), b->NumberU64() - 1);
  }
  return uncles;
}

std::vector<common::Hash> BlockChain::GetBlockHashesFromHash(const common::Hash& hash, uint64_t max) const {
  std::vector<common::Hash> out;
  auto header = GetHeaderByHash(hash);
  while (header && out.size() < max && header->Number.Sign() > 0) {
    // The parent's hash is taken from the child before the parent is looked up, so the last hash
    // may name a header that is not stored. From block 3 with a large max, the result is the
    // hashes of 2, 1 and 0.
    out.push_back(header->ParentHash);
    header = GetHeader(header->ParentHash, header->Number.LowUint64() - 1);
  }
  return out;
}

std::optional<support::BigInt> BlockChain::GetTd(const common::Hash& hash, uint64_t number) const {
  return hc_->GetTd(hash, number);
}
std::optional<support::BigInt> BlockChain::GetTdByHash(const common::Hash& hash) const {
  return hc_->GetTdByHash(hash);
}
std::optional<types::Header> BlockChain::GetHeader(const common::Hash& hash, uint64_t number) const {
  return hc_->GetHeader(hash, number);
}
std::optional<types::Header> BlockChain::GetHeaderByHash(const common::Hash& hash) const {
  return hc_->GetHeaderByHash(hash);
}
std::optional<types::Header> BlockChain::GetHeaderByNumber(uint64_t number) const {
  return hc_->GetHeaderByNumber(number);
}
bool BlockChain::HasHeader(const common::Hash& hash, uint64_t number) const { return hc_->HasHeader(hash, number); }

std::vector<BadBlockArgs> BlockChain::BadBlocks() const {
  std::vector<BadBlockArgs> out;
  for (auto& [hash, header] : bad_blocks_.Items()) out.push_back({hash, std::move(header)});
  return out;
}

// --- Validator and processor.

void BlockChain::SetProcessor(std::shared_ptr<Processor> processor) {
  std::unique_lock l(procmu_);
  processor_ = std::move(processor);
}
void BlockChain::SetValidator(std::shared_ptr<Validator> validator) {
  std::unique_lock l(procmu_);
  validator_ = std::move(validator);
}
// Hands out a shared owner, so a caller can go on using the processor after SetProcessor has
// replaced it. GetValidator does the same.
std::shared_ptr<Processor> BlockChain::GetProcessor() const {
  std::shared_lock l(procmu_);
  return processor_;
}
std::shared_ptr<Validator> BlockChain::GetValidator() const {
  std::shared_lock l(procmu_);
  return validator_;
}

InsertTimings BlockChain::Timings() const {
  std::lock_guard l(timings_mu_);
  return timings_;
}

// --- Maintenance.

support::Error BlockChain::SetHead(uint64_t head) {
  std::unique_lock l(mu_);
  return SetHeadLocked(head);
}

support::Error BlockChain::SetHeadLocked(uint64_t head) {
  log::Warn("Rewinding blockchain", "target", head);
  // The header chain does the rewind and calls back with the hash and number of the blocks whose
  // bodies are to be deleted.
  hc_->SetHead(head, [&](const common::Hash& hash, uint64_t number) { DeleteBody(db_, hash, number); });
  const types::Header current = hc_->CurrentHeader();
  // Must precede the GetBlock calls below, which would otherwise be answered from cached blocks
  // that the rewind has just deleted.
  PurgeBlockCaches();
  const uint64_t header_number = current.Number.LowUint64();

  // A head moves only if it is above the new header head. With the head block at 90, a rewind to
  // 95 leaves it there, while a rewind to 80 moves it to block 80.
  if (current_block_ && current_block_->NumberU64() > header_number) {
    current_block_ = GetBlock(current.Hash(), header_number);
  }
  // A block may be stored without its state; the head block then falls back to genesis below,
  // while the fast block head needs no state.
  if (current_block_ && !StateAt(current_block_->Root())) current_block_ = nullptr;
  if (current_fast_block_ && current_fast_block_->NumberU64() > header_number) {
    current_fast_block_ = GetBlock(current.Hash(), header_number);
  }
  if (!current_block_) current_block_ = genesis_block_;
  if (!current_fast_block_) current_fast_block_ = genesis_block_;
  // The pointers must be stored before the final LoadLastState, which reads the heads back from
  // the database.
  if (support::Error err = WriteHeadBlockHash(db_, current_block_->Hash())) {
    log::Crit("Failed to reset head full block", "err", err);
  }
  if (support::Error err = WriteHeadFastBlockHash(db_, current_fast_block_->Hash())) {
    log::Crit("Failed to reset head fast block", "err", err);
  }
  return LoadLastState(false);
}

// Genesis() releases its shared lock before ResetWithGenesisBlock asks for the exclusive one;
// holding both would deadlock.
support::Error BlockChain::Reset() { return ResetWithGenesisBlock(Genesis()); }

support::Error BlockChain::ResetWithGenesisBlock(const types::BlockPtr& genesis) {
  std::unique_lock l(mu_);
  return ResetWithGenesisLocked(genesis);
}

support::Error BlockChain::ResetWithGenesisLocked(const types::BlockPtr& genesis) {
  // A failed reload is tolerated while a head block is in memory, since every head is overwritten
  // with genesis below.
  if (support::Error err = SetHeadLocked(0); err && !current_block_) return err;
  // Genesis has no parent, so its total difficulty is its own difficulty, the base on which later
  // sums build.
  hc_->WriteTd(genesis->Hash(), 0, genesis->Difficulty());
  if (support::Error err = core::WriteBlock(db_, *genesis)) log::Crit("Failed to write genesis block", "err", err);
  genesis_block_ = genesis;
  Insert(genesis, db_);
  current_block_ = genesis;
  hc_->SetGenesis(genesis->GetHeader());
  hc_->SetCurrentHeader(genesis->GetHeader());
  current_fast_block_ = genesis;
  return {};
}

void BlockChain::PurgeBlockCaches() {
  body_cache_.Purge();
  body_rlp_cache_.Purge();
  block_cache_.Purge();
  // Blocks waiting for a retry are forgotten too, so a rewind or reset also empties the future
  // queue.
  future_blocks_.Purge();
}

// --- Tasks.

void BlockChain::Stop() {
  // The exchange lets exactly one caller through. A later or concurrent call returns at once,
  // possibly before the first has finished.
  if (running_.exchange(true)) return;
  // Set before any join, because ProcFutureBlocks checks it between blocks and could otherwise
  // work through its whole list first.
  proc_interrupt_ = true;
  if (updater_.joinable()) {
    updater_.request_stop();
    update_cv_.notify_all();
    updater_.join();
  }
  // The queue closes first: an import blocked on a stalled subscriber, or
  // posting after this, drops its events instead of waiting.
  events_.Close();
  if (dispatcher_.joinable()) dispatcher_.request_stop();
  // Waits for a running import to see the interrupt.
  { std::lock_guard l(chainmu_); }
  // Joined without chainmu_ held. The dispatcher leaves its loop through the closed queue or the
  // stop request, whichever it sees first.
  if (dispatcher_.joinable()) dispatcher_.join();
  log::Info("Blockchain manager stopped");
}

void BlockChain::UpdateLoop(std::stop_token stop) {
  constexpr auto kRetryInterval = std::chrono::seconds(5);
  std::unique_lock l(update_mu_);
  while (!stop.stop_requested()) {
    // The predicate is constantly false, so the wait ends only on the timeout or a stop request;
    // the next line tells them apart.
    update_cv_.wait_for(l, stop, kRetryInterval, [] { return false; });
    if (stop.stop_requested()) break;
    // The mutex serves only the wait and is not held during the imports, which can take long.
    l.unlock();
    ProcFutureBlocks();
    l.lock();
  }
}

void BlockChain::ProcFutureBlocks() {
  std::vector<types::BlockPtr> blocks;
  // Works on a snapshot of the queue, sorted by number so that a parent is tried before its child:
  // 12, 10, 11 becomes 10, 11, 12.
  for (auto& [hash, block] : future_blocks_.Items()) blocks.push_back(std::move(block));
  std::sort(blocks.begin(), blocks.end(), types::BlockByNumber);
  for (const types::BlockPtr& block : blocks) {
    // Each block is imported by its own call with the result ignored, so one failure does not keep
    // the others from being tried.
    if (proc_interrupt_) return;
    (void)InsertChain({block});
  }
}

void BlockChain::PostEvents(std::vector<Event> events) {
  // Without a mux nothing is queued.
  if (events.empty() || mux_ == nullptr) return;
  // After Stop the queue is closed and the events are dropped. A full queue
  // means a subscriber stopped reading: the import goes on without waiting
  // for it, and these events are lost to every subscriber.
  const size_t n = events.size();
  if (!events_.TrySend(std::move(events)) && !events_.closed()) {
    log::Error("Chain event queue full, events dropped", "events", n);
  }
}

void BlockChain::DispatchLoop(std::stop_token stop) {
  // Recv yields nothing once the queue is closed, which ends the thread.
  while (auto batch = events_.Recv()) {
    for (Event& ev : *batch) {
      // Checked for each event, so a stop abandons the rest of a batch as well.
      if (stop.stop_requested()) return;
      std::visit(
          [&](auto& e) {
            using T = std::decay_t<decltype(e)>;
            // The head event goes out before the ChainEvent, whose post moves from e. If blocks 5,
            // 6 and 7 are imported before dispatching starts, only the event of block 7 matches
            // the head and brings a ChainHeadEvent.
            if constexpr (std::is_same_v<T, ChainEvent>) {
              // The head event is decided when posting: by then a later
              // import may have moved the head past this block.
              if (e.Hash == LastBlockHash()) (void)mux_->Post(ChainHeadEvent{e.Block}, stop);
            }
            (void)mux_->Post(std::move(e), stop);
          },
          ev);
    }
  }
}

}  // namespace tarncore::core
