/*
 * Serves headers, total difficulties and block numbers from caches backed by the chain database,
 * and moves the head header as headers arrive or are removed. Lookups try the cache, then the
 * database, and cache only what they find. WriteHeader stores the difficulty and the header, asks
 * TakesHead, and only then rewrites the canonical index and the head pointer; SetHead undoes this
 * from the top down. mu_ covers just the in-memory head, so callers must keep WriteHeader and
 * SetHead from running at the same time.
 */
#include "tarncore/core/headerchain.h"

#include <chrono>
#include <random>

#include "tarncore/common/size.h"
#include "tarncore/consensus/consensus.h"
#include "tarncore/core/database_util.h"
#include "tarncore/log/logger.h"

namespace tarncore::core {

support::Result<std::unique_ptr<HeaderChain>> HeaderChain::New(ethdb::Database& db) {
  // The constructor is private, so std::make_unique could not call it.
  std::unique_ptr<HeaderChain> hc(new HeaderChain(db));
  const common::Hash genesis_hash = GetCanonicalHash(db, 0);
  auto genesis = genesis_hash.IsZero() ? std::nullopt : hc->GetHeader(genesis_hash, 0);
  if (!genesis) return support::Fail(ErrNoGenesis);
  hc->genesis_header_ = *genesis;
  hc->current_header_ = *genesis;
  hc->current_header_hash_ = genesis_hash;
  if (const common::Hash head = GetHeadHeaderHash(db); !head.IsZero()) {
    // A stored head hash whose header cannot be found is passed over, and the genesis set above
    // stays the head.
    if (auto h = hc->GetHeaderByHash(head)) {
      hc->current_header_ = *h;
      hc->current_header_hash_ = head;
    }
  }
  return hc;
}

uint64_t HeaderChain::GetBlockNumber(const common::Hash& hash) const {
  if (auto n = number_cache_.Get(hash)) return *n;
  const uint64_t n = core::GetBlockNumber(db_, hash);
  // A miss is not cached, as the block may be stored later and would then stay unknown.
  if (n != missingNumber) number_cache_.Add(hash, n);
  return n;
}

std::optional<types::Header> HeaderChain::GetHeader(const common::Hash& hash, uint64_t number) const {
  if (auto h = header_cache_.Get(hash)) {
    // The cache is keyed by hash alone, so the number is compared here: a header cached at 5 and
    // asked for at 7 gives nothing. IsUint64 comes first because a larger number would be cut
    // short.
    if (h->Number.IsUint64() && h->Number.Uint64() == number) return h;
    return std::nullopt;
  }
  auto h = core::GetHeader(db_, hash, number);
  if (h) header_cache_.Add(hash, *h);
  return h;
}

std::optional<types::Header> HeaderChain::GetHeaderByHash(const common::Hash& hash) const {
  const uint64_t n = GetBlockNumber(hash);
  if (n == missingNumber) return std::nullopt;
  return GetHeader(hash, n);
}

std::optional<types::Header> HeaderChain::GetHeaderByNumber(uint64_t number) const {
  // The canonical index is read from the database and not cached, so a rewritten index takes
  // effect at once.
  const common::Hash hash = GetCanonicalHash(db_, number);
  if (hash.IsZero()) return std::nullopt;
  return GetHeader(hash, number);
}

bool HeaderChain::HasHeader(const common::Hash& hash, uint64_t number) const {
  if (header_cache_.Contains(hash)) return true;
  return !GetHeaderRLP(db_, hash, number).empty();
}

std::optional<support::BigInt> HeaderChain::GetTd(const common::Hash& hash, uint64_t number) const {
  if (auto td = td_cache_.Get(hash)) return td;
  auto td = core::GetTd(db_, hash, number);
  if (td) td_cache_.Add(hash, *td);
  return td;
}

std::optional<support::BigInt> HeaderChain::GetTdByHash(const common::Hash& hash) const {
  const uint64_t n = GetBlockNumber(hash);
  if (n == missingNumber) return std::nullopt;
  return GetTd(hash, n);
}

void HeaderChain::WriteTd(const common::Hash& hash, uint64_t number, const support::BigInt& td) {
  WriteTd(hash, number, td, db_);
}

void HeaderChain::WriteTd(const common::Hash& hash, uint64_t number, const support::BigInt& td, ethdb::Putter& w) {
  if (support::Error err = core::WriteTd(w, hash, number, td)) {
    log::Crit("Failed to write block total difficulty", "err", err);
  }
  // Cached even when w is a batch still to be written: readers see the value at once, and the
  // caller must go on to write the batch.
  td_cache_.Add(hash, td);
}

types::Header HeaderChain::CurrentHeader() const {
  std::lock_guard l(mu_);
  return current_header_;
}

void HeaderChain::SetCurrentHeader(const types::Header& header) { SetCurrentHeader(header, db_); }

void HeaderChain::SetCurrentHeader(const types::Header& header, ethdb::Putter& w) {
  const common::Hash hash = header.Hash();
  // Stored before the in-memory head moves, so a failed store never leaves a new head in memory.
  // The lock is taken only afterwards and is not held during the store.
  if (support::Error err = WriteHeadHeaderHash(w, hash)) log::Crit("Failed to insert head header hash", "err", err);
  std::lock_guard l(mu_);
  current_header_ = header;
  current_header_hash_ = hash;
}

bool TakesHead(const params::ChainConfig& config, const support::BigInt& local_td, const support::BigInt& extern_td) {
  // Past the merge a block on a chain past it too is the consensus's choice;
  // one on a chain short of the terminal difficulty never replaces it.
  if (config.TerminalTotalDifficulty && local_td >= *config.TerminalTotalDifficulty) {
    // With a terminal difficulty of 100 and a local total of 120, a chain at 110 takes over
    // although it is lighter, and one at 90 does not.
    return extern_td >= *config.TerminalTotalDifficulty;
  }
  if (extern_td != local_td) return extern_td > local_td;
  // One generator per thread, so concurrent callers need no lock.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0, 1)(rng) < 0.5;
}

support::Result<bool> HeaderChain::WriteHeader(const params::ChainConfig& config, const types::Header& header) {
  const common::Hash hash = header.Hash();
  const uint64_t number = header.Number.LowUint64();
  // Number 0 is kept out because number - 1 would wrap around. A genesis header therefore ends in
  // ErrUnknownAncestor and cannot be stored this way.
  const auto ptd = number == 0 ? std::nullopt : GetTd(header.ParentHash, number - 1);
  if (!ptd) return support::Fail(consensus::ErrUnknownAncestor);
  const types::Header head = CurrentHeader();
  const support::BigInt local_td = GetTd(head.Hash(), head.Number.LowUint64()).value_or(support::BigInt());
  const support::BigInt extern_td = *ptd + header.Difficulty;
  // Written whether or not the header becomes the head: a later header on a side branch finds its
  // parent's total here.
  if (support::Error err = core::WriteTd(db_, hash, number, extern_td)) {
    log::Crit("Failed to write header total difficulty", "err", err);
  }
  td_cache_.Add(hash, extern_td);
  if (support::Error err = core::WriteHeader(db_, header)) log::Crit("Failed to write header content", "err", err);
  header_cache_.Add(hash, header);
  number_cache_.Add(hash, number);

  if (!TakesHead(config, local_td, extern_td)) return false;
  // A heavier chain can be shorter. If the old head was at 12 and this header is at 10, the
  // entries 11 and 12 go; the loop ends at the first number without one.
  for (uint64_t n = number + 1; !GetCanonicalHash(db_, n).IsZero(); ++n) DeleteCanonicalHash(db_, n);
  // Walk back until the canonical index agrees with this ancestry.
  common::Hash at = header.ParentHash;
  uint64_t at_number = number - 1;
  // If the branches split after block 7 and this header is 10, entries 9 and 8 are rewritten and
  // the walk ends at 7, where the index already agrees.
  while (GetCanonicalHash(db_, at_number) != at) {
    if (support::Error err = WriteCanonicalHash(db_, at, at_number)) {
      log::Crit("Failed to insert header number", "err", err);
    }
    const auto parent = GetHeader(at, at_number);
    // Leaves before the decrement below could wrap at 0, or when the ancestor's header is not
    // stored.
    if (!parent || at_number == 0) break;
    at = parent->ParentHash;
    --at_number;
  }
  // Comes after the ancestors, with the head pointer last, so the head moves only once the index
  // leads to it.
  if (support::Error err = WriteCanonicalHash(db_, hash, number)) log::Crit("Failed to insert header number", "err", err);
  SetCurrentHeader(header);
  return true;
}

InsertHeadersResult HeaderChain::InsertHeaderChain(const std::vector<types::Header>& chain,
                                                   const std::function<support::Error(const types::Header&)>& write,
                                                   const std::function<bool()>& interrupted) {
  const auto start = std::chrono::steady_clock::now();
  int processed = 0, ignored = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (interrupted && interrupted()) {
      log::Debug("Premature abort during headers import");
      return {i, support::Error::New("aborted")};
    }
    const types::Header& header = chain[i];
    if (HasHeader(header.Hash(), header.Number.LowUint64())) {
      ++ignored;
      continue;
    }
    // Headers before index i remain stored. Success returns index 0 as well, so a caller has to
    // look at err before index.
    if (support::Error err = write(header)) return {i, err};
    ++processed;
  }
  if (!chain.empty()) {
    const types::Header& last = chain.back();
    log::Ctx ctx = {"count", processed, "elapsed", common::PrettyDuration{std::chrono::steady_clock::now() - start},
                    "number", last.Number, "hash", last.Hash()};
    if (ignored > 0) ctx.insert(ctx.end(), {"ignored", ignored});
    log::Root().Log(log::Lvl::kInfo, "Imported new block headers", std::move(ctx));
  }
  return {};
}

void HeaderChain::SetHead(uint64_t head, const std::function<void(const common::Hash&, uint64_t)>& del) {
  types::Header current = CurrentHeader();
  uint64_t height = current.Number.LowUint64();
  // Walk the head back over the canonical chain, deleting as we go.
  while (height > head) {
    const common::Hash hash = current.Hash();
    // Called before the deletions, while the block's entries can still be read.
    if (del) del(hash, height);
    DeleteHeader(db_, hash, height);
    DeleteTd(db_, hash, height);
    auto parent = GetHeader(current.ParentHash, height - 1);
    header_cache_.Remove(hash);
    // Leaves height above head, which the check after the purge recognises and answers with the
    // genesis.
    if (!parent) break;
    current = *parent;
    height = current.Number.LowUint64();
  }
  // Canonical hashes above the new head, including any the walk missed.
  for (uint64_t n = height + 1;; ++n) {
    if (GetCanonicalHash(db_, n).IsZero()) break;
    DeleteCanonicalHash(db_, n);
  }
  // Must precede the lookup below, which would otherwise accept a header that only a cache still
  // holds.
  PurgeCaches();
  if (height > head || GetHeader(current.Hash(), height) == std::nullopt) current = genesis_header_;
  const common::Hash hash = current.Hash();
  if (support::Error err = WriteHeadHeaderHash(db_, hash)) log::Crit("Failed to reset head header hash", "err", err);
  std::lock_guard l(mu_);
  current_header_ = current;
  current_header_hash_ = hash;
}

// Change the database first and purge afterwards: a reader arriving between the two steps could
// otherwise refill a cache with entries about to be deleted.
void HeaderChain::PurgeCaches() {
  header_cache_.Purge();
  td_cache_.Purge();
  number_cache_.Purge();
}

}  // namespace tarncore::core
