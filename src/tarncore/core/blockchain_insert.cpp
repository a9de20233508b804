// BlockChain: importing blocks, the canonical choice, reorganisations and the
// import log lines.

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/go_format.h"
#include "support/metrics.h"
#include "tarncore/common/size.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/ethdb/write_set.h"
#include "tarncore/log/logger.h"

namespace tarncore::core {
namespace {

using Clock = std::chrono::steady_clock;

// Blocks further ahead than this are refused rather than queued.
constexpr int64_t kMaxTimeFutureBlocks = 30;

// With %x the four bytes print as eight hex digits, enough to tell blocks apart in an error text.
std::vector<uint8_t> Prefix4(const common::Hash& h) { return {h.data(), h.data() + 4}; }

// Wall clock, because block times are Unix seconds; durations in this file use the steady Clock,
// which a clock adjustment cannot bend.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Counters of one import for its "Imported new chain segment" lines.
struct InsertStats {
  // processed counts blocks executed and written, ignored those already known, queued those put
  // into future_blocks_.
  int queued = 0, processed = 0, ignored = 0;
  uint64_t used_gas = 0;
  // Index of the first block that no earlier line of this import has covered.
  size_t last_index = 0;
  Clock::time_point start = Clock::now();

  // Logs at the last block of the chain, or once eight seconds have passed since the previous
  // line, so a long import shows progress without a line per block. It then starts a new counting
  // period.
  void Report(const std::vector<types::BlockPtr>& chain, size_t index) {
    constexpr auto kStatsReportLimit = std::chrono::seconds(8);
    const auto now = Clock::now();
    const auto elapsed = now - start;
    if (index != chain.size() - 1 && elapsed < kStatsReportLimit) return;
    size_t txs = 0;
    // Both ends are included: after a line at index 4, the next one counts from block 5.
    for (size_t i = last_index; i <= index; ++i) txs += chain[i]->Transactions().size();
    const types::BlockPtr& end = chain[index];
    // At least 1, so that the rate below never divides by zero. With nanosecond ticks, 21,000,000
    // gas in 500,000,000 ns gives 21,000,000 * 1000 / 500,000,000 = 42 mgasps.
    const double ns = static_cast<double>(std::max<int64_t>(1, elapsed.count()));
    log::Ctx ctx = {"blocks", processed, "txs", txs, "mgas", static_cast<double>(used_gas) / 1e6,
                    "elapsed", common::PrettyDuration{elapsed}, "mgasps", static_cast<double>(used_gas) * 1000 / ns,
                    "number", end->Number(), "hash", end->Hash()};
    if (queued > 0) ctx.insert(ctx.end(), {"queued", queued});
    if (ignored > 0) ctx.insert(ctx.end(), {"ignored", ignored});
    log::Root().Log(log::Lvl::kInfo, "Imported new chain segment", std::move(ctx));
    *this = InsertStats{};
    // The reset above zeroed last_index and restarted the clock. Without this line the next report
    // would count transactions from block 0 again.
    last_index = index + 1;
  }
};

}  // namespace

// Checks that the blocks form one chain before taking chainmu_, then imports them under it. Events
// are gathered in a local vector and posted after the lock is released, so delivering them does
// not extend the time an import holds it. An index in the result refers to the position in chain.
InsertResult BlockChain::InsertChain(const std::vector<types::BlockPtr>& chain) {
  // Starts at 1, so an empty chain or a single block passes. The link of block 0 to the stored
  // chain is tested later, when its header is verified and its parent looked up.
  for (size_t i = 1; i < chain.size(); ++i) {
    const types::Block& prev = *chain[i - 1];
    const types::Block& b = *chain[i];
    if (b.NumberU64() != prev.NumberU64() + 1 || b.ParentHash() != prev.Hash()) {
      log::Error("Non contiguous block insert", "number", b.Number(), "hash", b.Hash(), "parent", b.ParentHash(),
                 "prevnumber", prev.Number(), "prevhash", prev.Hash());
      // The index is 0 whichever pair failed, since nothing was imported; the text names the pair.
      return {0, support::Errorf("non contiguous insert: item %d is #%d [%x…], item %d is #%d [%x…] (parent [%x…])",
                                 i - 1, prev.NumberU64(), Prefix4(prev.Hash()), i, b.NumberU64(), Prefix4(b.Hash()),
                                 Prefix4(b.ParentHash()))};
    }
  }
  std::vector<Event> events;
  InsertResult result;
  {
    std::lock_guard l(chainmu_);
    result = InsertChainLocked(chain, events);
  }
  // Events of the blocks imported before a failure are posted too: those
  // blocks stay in the chain, and subscribers must learn of the new head.
  PostEvents(std::move(events));
  return result;
}

// Needs chainmu_ held and chain contiguous. Each block passes header check, body check, execution
// on its parent's state, state check and write, in that order, and is committed on its own. A
// failure at block i therefore leaves blocks 0 to i-1 in place.
InsertResult BlockChain::InsertChainLocked(const std::vector<types::BlockPtr>& chain, std::vector<Event>& events) {
  if (chain.empty()) return {};
  // Held as shared pointers for the whole import, so both objects outlive it even if the chain is
  // given others meanwhile.
  const std::shared_ptr<Processor> processor = GetProcessor();
  const std::shared_ptr<Validator> validator = GetValidator();
  static support::metrics::Timer* const insert_timer = support::metrics::NewRegisteredTimer("chain/inserts");

  std::vector<types::Header> headers;
  headers.reserve(chain.size());
  for (const types::BlockPtr& b : chain) headers.push_back(b->GetHeader());
  // Headers are verified alongside the loop below, which takes one result per block and relies on
  // getting them in chain order. The vector of true asks for the seal of each header to be
  // checked.
  const auto verification = engine_.VerifyHeaders(*this, std::move(headers), std::vector<bool>(chain.size(), true));
  // Recovering senders is the bulk of a plain transfer's cost. A second
  // thread recovers them ahead of the replay, which then finds them cached
  // in the transactions; it is stopped and joined on every return.
  std::jthread sender_cacher;
  if (std::any_of(chain.begin(), chain.end(), [](const auto& b) { return !b->Transactions().empty(); })) {
    // Capturing chain by reference is sound only because the thread is joined before this method
    // returns.
    sender_cacher = std::jthread([this, &chain](std::stop_token stop) {
      for (const types::BlockPtr& b : chain) {
        // Made anew for each block, because the signing rules depend on the block's place in the
        // fork schedule.
        const types::SignerPtr signer = types::MakeSigner(config_, b->header());
        for (const types::TransactionPtr& tx : b->Transactions()) {
          // Tested per transaction, so that a return waits for at most one recovery to end.
          if (stop.stop_requested()) return;
          (void)types::Sender(signer, *tx);
        }
      }
    });
  }

  // The import's logs go first, ahead of the blocks' own events.
  events.emplace_back(ChainLogsEvent{});
  // An index rather than a reference: events grows during the import, and a reallocation would
  // leave a reference dangling.
  const size_t logs_slot = events.size() - 1;
  InsertStats stats;
  InsertTimings spent;
  // The returns below go through here. It drops the logs event if no block logged anything, and
  // adds this import's timings to the shared totals in one step under timings_mu_. Erasing shifts
  // the later events, so logs_slot must not be used afterwards.
  auto finish = [&](InsertResult r) {
    if (std::get<ChainLogsEvent>(events[logs_slot]).empty()) events.erase(events.begin() + logs_slot);
    std::lock_guard l(timings_mu_);
    timings_.verify += spent.verify;
    timings_.process += spent.process;
    timings_.validate += spent.validate;
    timings_.commit += spent.commit;
    timings_.write += spent.write;
    return r;
  };

  for (size_t i = 0; i < chain.size(); ++i) {
    // Stopping is not an error: the loop ends between two blocks, so what was committed stays
    // complete, and the caller gets an empty result.
    if (proc_interrupt_) {
      log::Debug("Premature abort during blocks processing");
      break;
    }
    const types::BlockPtr& block = chain[i];
    const common::Hash hash = block->Hash();
    const auto bstart = Clock::now();
    if (BadHashes().contains(hash)) {
      ReportBlock(block, {}, ErrBlacklistedHash);
      return finish({i, ErrBlacklistedHash});
    }
    support::Error err;
    // An empty receive means the channel closed before a result came for this block. It becomes an
    // error, so an unverified block is never executed.
    if (auto r = verification->Results().Recv()) {
      err = *r;
    } else {
      err = support::Error::New("header verification ended early");
    }
    // Runs only on a good header, so a header error is the one reported.
    if (!err) err = validator->ValidateBody(*block);
    auto t = Clock::now();
    spent.verify += t - bstart;
    if (err) {
      // The block is already there, so there is nothing to execute; the import goes on with its
      // successors.
      if (err == ErrKnownBlock) {
        ++stats.ignored;
        continue;
      }
      if (err == consensus::ErrFutureBlock) {
        // With the clock at 1000 the limit is 1030: a block timed 1030 is queued, one timed 1031
        // ends the import.
        const support::BigInt max(UnixNow() + kMaxTimeFutureBlocks);
        if (block->Time() > max) return finish({i, support::Errorf("future block: %v > %v", block->Time(), max)});
        future_blocks_.Add(hash, block);
        ++stats.queued;
        continue;
      }
      // A child of a queued block has no known parent in the store, yet it is not bad. Since the
      // parent was queued in an earlier turn or import, a whole run of future blocks ends up
      // queued one after another.
      if (err == consensus::ErrUnknownAncestor && future_blocks_.Contains(block->ParentHash())) {
        future_blocks_.Add(hash, block);
        ++stats.queued;
        continue;
      }
      ReportBlock(block, {}, err);
      return finish({i, err});
    }

    // For later blocks the predecessor in chain is the parent, as the contiguity check proved,
    // which saves a lookup. The first one needs its parent from the store.
    types::BlockPtr parent = i == 0 ? GetBlock(block->ParentHash(), block->NumberU64() - 1) : chain[i - 1];
    if (!parent) {
      ReportBlock(block, {}, consensus::ErrUnknownAncestor);
      return finish({i, consensus::ErrUnknownAncestor});
    }
    // One StateDB serves block after block and is pointed at the parent's root each time; chainmu_
    // keeps two imports from sharing it at once.
    if (support::Error e = state_cache_->Reset(parent->Root())) {
      ReportBlock(block, {}, e);
      return finish({i, e});
    }
    ProcessResult res = processor->Process(*block, *state_cache_, vm_config_);
    spent.process += Clock::now() - t;
    t = Clock::now();
    if (res.err) {
      // The receipts gathered go into the report, to show how far execution came.
      ReportBlock(block, res.receipts, res.err);
      return finish({i, res.err});
    }
    // The last check before writing: it compares the outcome of the execution with what the header
    // claims.
    if (support::Error e = validator->ValidateState(*block, *parent, *state_cache_, res.receipts, res.used_gas)) {
      ReportBlock(block, res.receipts, e);
      return finish({i, e});
    }
    spent.validate += Clock::now() - t;
    auto status = WriteProcessedBlock(block, res.receipts, res.logs, *state_cache_, events, logs_slot, spent);
    if (!status) return finish({i, status.error()});
    // WriteProcessedBlock has timed its own commit and write. Restarting here keeps that time from
    // being added to spent.write twice.
    t = Clock::now();

    const auto elapsed = Clock::now() - bstart;
    if (*status == WriteStatus::kCanonical) {
      log::Debug("Inserted new block", "number", block->Number(), "hash", hash, "uncles", block->Uncles().size(),
                 "txs", block->Transactions().size(), "gas", block->GasUsed(), "elapsed",
                 common::PrettyDuration{elapsed});
    } else if (*status == WriteStatus::kSide) {
      log::Debug("Inserted forked block", "number", block->Number(), "hash", hash, "diff", block->Difficulty(),
                 "elapsed", common::PrettyDuration{elapsed}, "txs", block->Transactions().size(), "gas",
                 block->GasUsed(), "uncles", block->Uncles().size());
    }
    insert_timer->Update(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
    spent.write += Clock::now() - t;
    ++stats.processed;
    stats.used_gas += block->GasUsed().LowUint64();
    stats.Report(chain, i);
  }
  return finish({});
}

// Stores an executed block with its state and moves the head if the fork choice says so. The
// caller holds chainmu_; mu_ is taken inside, and that order, chainmu_ before mu_, must be kept to
// avoid a deadlock. logs_slot names the ChainLogsEvent in events that collects the logs of the
// whole import.
support::Result<WriteStatus> BlockChain::WriteProcessedBlock(const types::BlockPtr& block,
                                                            const types::Receipts& receipts,
                                                            const std::vector<types::LogPtr>& logs,
                                                            state::StateDB& statedb, std::vector<Event>& events,
                                                            size_t logs_slot, InsertTimings& spent) {
  // Everything of the block goes into one write set, committed at once with
  // the head pointers: a process killed at any point restarts either on the
  // old head or on this block with all of its data.
  ethdb::WriteSet batch(db_);
  auto t = Clock::now();
  // WriteExecutedBlock passes the same rule flag to IntermediateRoot. The two must agree, or the
  // state stored could have another root than the one checked.
  if (auto root = statedb.CommitTo(batch, config_.IsEIP158(block->Number())); !root) return support::Fail(root.error());
  spent.commit += Clock::now() - t;
  t = Clock::now();

  const common::Hash hash = block->Hash();
  const uint64_t number = block->NumberU64();
  // Written for side blocks too: should one become canonical later, Reorg reads its receipts back
  // to build the lookups.
  if (support::Error e = WriteBlockReceipts(batch, hash, number, receipts)) return support::Fail(e);
  // Block 0 has no parent, and number - 1 would wrap around, so it is refused like a block with an
  // unknown parent.
  const auto ptd = number == 0 ? std::nullopt : GetTd(block->ParentHash(), number - 1);
  if (!ptd) return support::Fail(consensus::ErrUnknownAncestor);

  // Taken only now, so that writing out the state above does not keep users of mu_ waiting. It is
  // held until the commit, so they do not see a head in memory that the store lacks.
  std::unique_lock l(mu_);
  auto status = WriteBlockLocked(block, *ptd, events, batch);
  if (!status) return status;
  // Lookups by transaction hash must lead to canonical blocks, so a side block gets none here;
  // Reorg adds them if its branch wins.
  if (*status == WriteStatus::kCanonical) {
    if (support::Error e = WriteTransactions(batch, *block)) return support::Fail(e);
    if (support::Error e = WriteReceipts(batch, receipts)) return support::Fail(e);
    if (support::Error e = WriteMipmapBloom(batch, number, receipts)) return support::Fail(e);
    if (support::Error e = WritePreimages(batch, number, statedb.Preimages())) return support::Fail(e);
  }
  CommitLocked(batch);
  l.unlock();
  if (*status == WriteStatus::kCanonical) {
    // Two imported blocks with one log each yield a single ChainLogsEvent of two logs. The
    // reference must not be used after the emplace_back below, which may move the events.
    auto& all_logs = std::get<ChainLogsEvent>(events[logs_slot]);
    all_logs.insert(all_logs.end(), logs.begin(), logs.end());
    events.emplace_back(ChainEvent{block, hash, logs});
  } else if (*status == WriteStatus::kSide) {
    events.emplace_back(ChainSideEvent{block});
  }
  spent.write += Clock::now() - t;
  return status;
}

// For a block the caller has executed already: neither processor nor validator runs here, only the
// state root is compared. It then follows the same write path as an import, with an event list and
// timings of its own.
support::Result<WriteStatus> BlockChain::WriteExecutedBlock(const types::BlockPtr& block,
                                                            const types::Receipts& receipts,
                                                            state::StateDB& statedb) {
  // Checked before anything is written: a block whose header does not
  // commit to this state must never become the head.
  if (const common::Hash root = statedb.IntermediateRoot(config_.IsEIP158(block->Number())); root != block->Root()) {
    return support::Fail(support::Errorf("state root mismatch: block %x, state %x", block->Root(), root));
  }
  std::vector<types::LogPtr> logs;
  // Gathered in receipt order, which is transaction order, as the logs of an import would be.
  for (const types::ReceiptPtr& r : receipts) logs.insert(logs.end(), r->Logs.begin(), r->Logs.end());
  std::vector<Event> events;
  // The logs event sits at index 0, the slot handed to WriteProcessedBlock below.
  events.emplace_back(ChainLogsEvent{});
  InsertTimings spent;
  support::Result<WriteStatus> status;
  {
    std::lock_guard l(chainmu_);
    status = WriteProcessedBlock(block, receipts, logs, statedb, events, 0, spent);
  }
  if (std::get<ChainLogsEvent>(events.front()).empty()) events.erase(events.begin());
  static support::metrics::Histogram* const state_write = support::metrics::NewRegisteredHistogram(
      "block/state_write_time", support::metrics::DurationBuckets(), support::metrics::Unit::kNanoseconds,
      "Time a committed block took to write its state into the database batch.");
  static support::metrics::Histogram* const db_write = support::metrics::NewRegisteredHistogram(
      "block/db_write_time", support::metrics::DurationBuckets(), support::metrics::Unit::kNanoseconds,
      "Time a committed block took to write its block, receipts, lookups and head to the database.");
  state_write->Update(spent.commit);
  db_write->Update(spent.write);
  {
    std::lock_guard l(timings_mu_);
    timings_.commit += spent.commit;
    timings_.write += spent.write;
  }
  PostEvents(std::move(events));
  return status;
}

// Stores a block without executing it, so no state or receipts are written. Takes chainmu_ itself
// and posts the events after releasing it.
support::Result<WriteStatus> BlockChain::WriteBlock(const types::BlockPtr& block) {
  std::vector<Event> events;
  support::Result<WriteStatus> status;
  {
    std::lock_guard l(chainmu_);
    status = WriteBlockInternal(block, events);
  }
  PostEvents(std::move(events));
  return status;
}

// The caller holds chainmu_. The batch is committed only on success, still under mu_, so a failed
// fork switch leaves the store as it was.
support::Result<WriteStatus> BlockChain::WriteBlockInternal(const types::BlockPtr& block,
                                                            std::vector<Event>& events) {
  const uint64_t number = block->NumberU64();
  const auto ptd = number == 0 ? std::nullopt : GetTd(block->ParentHash(), number - 1);
  if (!ptd) return support::Fail(consensus::ErrUnknownAncestor);
  ethdb::WriteSet batch(db_);
  std::unique_lock l(mu_);
  auto status = WriteBlockLocked(block, *ptd, events, batch);
  if (status) CommitLocked(batch);
  return status;
}

// Puts the block and its total difficulty into batch and decides whether it becomes the head. The
// caller holds mu_ and commits the batch afterwards; until then the new head exists only in
// memory.
support::Result<WriteStatus> BlockChain::WriteBlockLocked(const types::BlockPtr& block,
                                                          const support::BigInt& parent_td,
                                                          std::vector<Event>& events, ethdb::WriteSet& batch) {
  const uint64_t number = block->NumberU64();
  // A head without a stored total difficulty counts as zero.
  const support::BigInt local_td =
      GetTd(current_block_->Hash(), current_block_->NumberU64()).value_or(support::BigInt());
  // A parent total of 1000 and a difficulty of 131 give 1131, the figure weighed against the
  // current head's.
  const support::BigInt extern_td = parent_td + block->Difficulty();
  const common::Hash hash = block->Hash();
  // Stored for side blocks as well, because their children look it up as the parent's total.
  hc_->WriteTd(hash, number, extern_td, batch);
  if (support::Error err = core::WriteBlock(batch, *block)) log::Crit("Failed to write block contents", "err", err);

  WriteStatus status = WriteStatus::kSide;
  // With a terminal total difficulty of 100, 60 beats 50 before the merge; past it, 100 replaces
  // 150 because it came last, while 99 does not replace 100.
  if (TakesHead(config_, local_td, extern_td)) {
    if (block->ParentHash() != current_block_->Hash()) {
      // Only a block that does not extend the head needs this. Reorg inserts the whole new branch,
      // this block included, so the Insert below then finds the canonical hash in place and merely
      // repeats the head block write.
      if (support::Error err = Reorg(current_block_, block, events, batch)) return support::Fail(err);
    }
    Insert(block, batch);
    status = WriteStatus::kCanonical;
  }
  // Whether head or side block, it is stored now and need not be retried from the queue.
  future_blocks_.Remove(hash);
  return status;
}

void BlockChain::CommitLocked(ethdb::WriteSet& batch) {
  // The heads in memory already name what the batch holds; a store that
  // cannot take it leaves no way to go on consistently.
  if (support::Error err = batch.Commit()) log::Crit("Failed to write block batch", "err", err);
}

// Makes the block canonical at its number and the head block, in memory and in w. It does not
// touch the block that was canonical there before, nor the transaction lookups; callers see to
// those.
void BlockChain::Insert(const types::BlockPtr& block, ethdb::Database& w) {
  const uint64_t number = block->NumberU64();
  const common::Hash hash = block->Hash();
  // Must be read before the write below, which would make the two equal. If the hash is canonical
  // already, the header chain may be ahead: with headers synced to 3, inserting block 1 must not
  // pull the header and fast heads back to 1.
  const bool update_heads = GetCanonicalHash(w, number) != hash;
  if (support::Error err = WriteCanonicalHash(w, hash, number)) log::Crit("Failed to insert block number", "err", err);
  if (support::Error err = WriteHeadBlockHash(w, hash)) log::Crit("Failed to insert head block hash", "err", err);
  current_block_ = block;
  if (update_heads) {
    hc_->SetCurrentHeader(block->GetHeader(), w);
    if (support::Error err = WriteHeadFastBlockHash(w, hash)) {
      log::Crit("Failed to insert head fast block hash", "err", err);
    }
    current_fast_block_ = block;
  }
}

// Finds the common ancestor of both heads, makes the new branch canonical and removes the lookups
// of transactions that only the old one had. The caller holds mu_. Writes go to batch, and
// receipts are read through it, so those of the new head are found before the commit.
support::Error BlockChain::Reorg(const types::BlockPtr& old_head, const types::BlockPtr& new_head,
                                 std::vector<Event>& events, ethdb::WriteSet& batch) {
  std::vector<types::BlockPtr> old_chain, new_chain;
  types::Transactions deleted_txs, added_txs;
  std::vector<types::LogPtr> deleted_logs;
  // Collects what leaves the canonical chain: the block, its transactions and its logs.
  auto drop = [&](const types::BlockPtr& b) {
    old_chain.push_back(b);
    deleted_txs.insert(deleted_txs.end(), b->Transactions().begin(), b->Transactions().end());
    for (const types::ReceiptPtr& r : GetBlockReceipts(batch, b->Hash(), b->NumberU64())) {
      for (const types::LogPtr& lg : r->Logs) {
        // Marked on a copy, so that other holders of the log do not see it turn into a removed
        // one.
        auto removed = std::make_shared<types::Log>(*lg);
        removed->Removed = true;
        deleted_logs.push_back(std::move(removed));
      }
    }
  };
  auto parent_of = [&](const types::BlockPtr& b) -> types::BlockPtr {
    // Stops at genesis, where number - 1 would wrap; the null ends the walk with an error.
    if (b->NumberU64() == 0) return nullptr;
    return GetBlock(b->ParentHash(), b->NumberU64() - 1);
  };

  types::BlockPtr old_block = old_head, new_block = new_head;
  // Bring the longer branch down to the other's height.
  while (old_block && new_block && old_block->NumberU64() > new_block->NumberU64()) {
    drop(old_block);
    old_block = parent_of(old_block);
  }
  while (old_block && new_block && new_block->NumberU64() > old_block->NumberU64()) {
    new_chain.push_back(new_block);
    new_block = parent_of(new_block);
  }
  if (!old_block) return support::Error::New("Invalid old chain");
  if (!new_block) return support::Error::New("Invalid new chain");
  // Then walk both back until they meet.
  while (old_block->Hash() != new_block->Hash()) {
    drop(old_block);
    new_chain.push_back(new_block);
    old_block = parent_of(old_block);
    new_block = parent_of(new_block);
    if (!old_block) return support::Error::New("Invalid old chain");
    if (!new_block) return support::Error::New("Invalid new chain");
  }
  const types::BlockPtr& common_block = old_block;

  // Both lists are filled in a real fork; one is empty when one head is an ancestor of the other.
  if (!old_chain.empty() && !new_chain.empty()) {
    // A warning from 64 dropped blocks on.
    const log::Lvl lvl = old_chain.size() > 63 ? log::Lvl::kWarn : log::Lvl::kDebug;
    log::Root().Log(lvl, "Chain split detected",
                    log::Ctx{"number", common_block->Number(), "hash", common_block->Hash(), "drop",
                             old_chain.size(), "dropfrom", old_chain[0]->Hash(), "add", new_chain.size(), "addfrom",
                             new_chain[0]->Hash()});
  } else {
    log::Error("Impossible reorg, please file an issue", "oldnum", old_head->Number(), "oldhash", old_head->Hash(),
               "newnum", new_head->Number(), "newhash", new_head->Hash());
  }

  // new_chain was filled from the head down, so it is walked backwards: the lowest block goes in
  // first, and the last Insert leaves new_head as the head.
  for (auto it = new_chain.rbegin(); it != new_chain.rend(); ++it) {
    const types::BlockPtr& b = *it;
    Insert(b, batch);
    if (support::Error err = WriteTransactions(batch, *b)) return err;
    const types::Receipts receipts = GetBlockReceipts(batch, b->Hash(), b->NumberU64());
    if (support::Error err = WriteReceipts(batch, receipts)) return err;
    if (support::Error err = WriteMipmapBloom(batch, b->NumberU64(), receipts)) return err;
    added_txs.insert(added_txs.end(), b->Transactions().begin(), b->Transactions().end());
  }
  // If the old branch held A and B and the new one B and C, only A loses its lookups; those of B
  // were just rewritten to point at its new block.
  const types::Transactions diff = types::TxDifference(deleted_txs, added_txs);
  for (const types::TransactionPtr& tx : diff) {
    DeleteTransaction(batch, tx->Hash());
    DeleteReceipt(batch, tx->Hash());
  }
  if (!diff.empty()) events.emplace_back(RemovedTransactionEvent{diff});
  if (!deleted_logs.empty()) events.emplace_back(RemovedLogsEvent{std::move(deleted_logs)});
  // Posted from the old head downwards, after the removed transactions and logs.
  for (const types::BlockPtr& b : old_chain) events.emplace_back(ChainSideEvent{b});
  return {};
}

// Keeps the header in bad_blocks_ and logs the failure with the chain configuration. It does not
// stop the import; the caller still has to return the error.
void BlockChain::ReportBlock(const types::BlockPtr& block, const types::Receipts& receipts,
                             const support::Error& err) {
  bad_blocks_.Add(block->Hash(), block->GetHeader());
  std::string receipt_text;
  for (const types::ReceiptPtr& r : receipts) receipt_text += support::GoFormat("\t%v\n", r->String());
  log::Error(support::GoFormat(
      "\n########## BAD BLOCK #########\nChain config: %v\n\nNumber: %v\nHash: 0x%x\n%v\n\nError: %v\n"
      "##############################\n",
      config_.String(), block->Number(), block->Hash(), receipt_text, err));
}

}  // namespace tarncore::core
