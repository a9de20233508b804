/*
 * Finds matching logs by ruling blocks out through blooms before reading receipts. Find repeats
 * FindOnce, which fixes the range against the current head and goes through MipFind's levels or
 * straight to GetLogs; GetLogsByHeader takes over where the header walk cannot go on. Both ways of
 * reading headers end in BlockLogs, which holds the abort check and the block count. begin_,
 * bloom_ and blocks_read_ carry over from pass to pass.
 */
#include "tarncore/eth/filters/filter.h"

#include <algorithm>

#include "tarncore/core/chain_keys.h"
#include "tarncore/core/database_util.h"
#include "tarncore/rlp/stream.h"

namespace tarncore::eth::filters {

using core::types::LogPtr;
using support::Fail;

Filter::Filter(Backend& backend, bool use_mipmap, SearchLimits limits)
    : backend_(backend), use_mipmap_(use_mipmap), limits_(limits) {}

// Call this before the first pass: bloom_ is built once from the addresses and topics and is not
// rebuilt here.
void Filter::SetCriteria(const FilterCriteria& crit) {
  begin_ = crit.FromBlock.value_or(rpc::BlockNumber::kLatest);
  end_ = crit.ToBlock.value_or(rpc::BlockNumber::kLatest);
  addresses_ = crit.Addresses;
  topics_ = crit.Topics;
}

support::Result<std::vector<LogPtr>> Filter::FindOnce(const rpc::Context& ctx) {
  auto head = backend_.HeaderByNumber(ctx, rpc::LatestBlockNumber);
  if (!head) return Fail(head.error());
  if (!*head) return std::vector<LogPtr>{};
  const uint64_t head_number = (*head)->Number.LowUint64();

  if (begin_ < rpc::BlockNumber::kLatest) return std::vector<LogPtr>{};  // "pending": not in the chain
  const uint64_t begin = begin_ == rpc::BlockNumber::kLatest ? head_number : static_cast<uint64_t>(begin_);
  // Nothing lies past the head; bounding the end there also keeps the index
  // walk from stepping through empty ranges up to a far-off number.
  const uint64_t end = end_ < 0 ? head_number : std::min(static_cast<uint64_t>(end_), head_number);
  // After a match in the end block begin_ is end + 1, so the next pass stops here and Find
  // returns.
  if (begin > end) return std::vector<LogPtr>{};

  auto found = use_mipmap_ && !addresses_.empty() ? MipFind(ctx, begin, end, 0) : GetLogs(ctx, begin, end);
  if (!found) return Fail(found.error());
  // A match in block 20 of 10..50 makes the next pass begin at 21; no match gives number 50 and
  // begin_ 51. A begin of latest becomes a fixed number here.
  begin_ = static_cast<int64_t>(found->number + 1);
  return std::move(found->logs);
}

support::Result<std::vector<LogPtr>> Filter::Find(const rpc::Context& ctx) {
  std::vector<LogPtr> logs;
  for (;;) {
    auto more = FindOnce(ctx);
    if (!more) return Fail(more.error());
    if (more->empty()) return logs;
    if (logs.size() + more->size() > limits_.max_results) return Fail(ErrTooManyResults);
    logs.insert(logs.end(), more->begin(), more->end());
  }
}

support::Result<Filter::Found> Filter::MipFind(const rpc::Context& ctx, uint64_t start, uint64_t end,
                                               size_t depth) {
  const uint64_t level = core::MIPMapLevels[depth];
  const bool finest = depth + 1 == core::MIPMapLevels.size();
  // Rounds start down to a multiple of the level: with a level of 1000, start 2500 gives num 2000,
  // and the clamps below narrow that range to 2500..2999.
  for (uint64_t num = start / level * level; num <= end; num += level) {
    const core::types::Bloom bloom = core::GetMipmapBloom(backend_.ChainDb(), num, level);
    const bool any = std::any_of(addresses_.begin(), addresses_.end(),
                                 [&](const common::Address& a) { return bloom.TestBytes(a); });
    if (any) {
      const uint64_t from = std::max(num, start);
      const uint64_t to = std::min(num + level - 1, end);
      auto found = finest ? GetLogs(ctx, from, to) : MipFind(ctx, from, to, depth + 1);
      // A bloom can report an address that is not there, so an empty result only moves on to the
      // next range. Ranges go upwards, so the lowest matching block is found first.
      if (!found || !found->logs.empty()) return found;
    }
    if (end - num < level) break;  // the last range; also keeps num from wrapping
  }
  return Found{{}, end};
}

namespace {

// The bloom field of a header's RLP, without decoding the rest.
std::optional<core::types::Bloom> HeaderBloom(std::span<const uint8_t> rlp) {
  rlp::Stream s(rlp);
  if (!s.List()) return std::nullopt;
  for (int field = 0; field < 6; ++field) {  // ParentHash .. ReceiptHash
    if (!s.Raw()) return std::nullopt;
  }
  auto bytes = s.Bytes();
  // A bloom of another length counts as unreadable, and GetLogs then turns to the backend.
  if (!bytes || bytes->size() != core::types::BloomByteLength) return std::nullopt;
  return core::types::BytesToBloom(*bytes);
}

}  // namespace

support::Result<Filter::Found> Filter::GetLogs(const rpc::Context& ctx, uint64_t start, uint64_t end) {
  if (!bloom_) bloom_.emplace(addresses_, topics_);
  support::Error err;
  std::optional<Found> found;
  bool unreadable = false;
  const std::optional<uint64_t> next = core::WalkCanonicalHeaders(
      backend_.ChainDb(), start, [&](uint64_t n, const common::Hash& hash, std::span<const uint8_t> rlp) {
        const std::optional<core::types::Bloom> bloom = HeaderBloom(rlp);
        if (!bloom) {
          unreadable = true;  // the backend's read reports it
          return false;
        }
        auto logs = BlockLogs(ctx, hash, *bloom);
        if (!logs) {
          err = logs.error();
        } else if (!logs->empty()) {
          found = Found{std::move(*logs), n};
        }
        return !err && !found && n < end;
      });
  if (err) return Fail(err);
  if (found) return std::move(*found);
  if (!next) return GetLogsByHeader(ctx, start, end);
  // Take 100..200. If 150 is absent, the walk ends with next at 150. If 150 is there but
  // unreadable, next is 151, so one is taken off to have the backend read it. A full walk gives
  // 201, past the end.
  const uint64_t at = unreadable ? *next - 1 : *next;
  if (at > end) return Found{{}, end};
  // The walk found no block at `at` in the current layout: the backend
  // knows whether there is one.
  return GetLogsByHeader(ctx, at, end);
}

support::Result<Filter::Found> Filter::GetLogsByHeader(const rpc::Context& ctx, uint64_t start, uint64_t end) {
  for (uint64_t i = start; i <= end; ++i) {
    auto header = backend_.HeaderByNumber(ctx, rpc::BlockNumber(static_cast<int64_t>(i)));
    if (!header) return Fail(header.error());
    // A missing header ends the search without an error, and the range counts as searched up to
    // end.
    if (!*header) break;
    auto logs = BlockLogs(ctx, (*header)->Hash(), (*header)->Bloom);
    if (!logs) return Fail(logs.error());
    if (!logs->empty()) return Found{std::move(*logs), i};
    if (i == end) break;  // keeps i from wrapping at the largest number
  }
  return Found{{}, end};
}

support::Result<std::vector<LogPtr>> Filter::BlockLogs(const rpc::Context& ctx, const common::Hash& hash,
                                                       const core::types::Bloom& bloom) {
  if (ctx.stop_token().stop_requested()) return Fail(ErrSearchAborted);
  // Counted before the bloom test, so blocks it rules out use up the limit too.
  if (++blocks_read_ > limits_.max_blocks) return Fail(ErrTooManyBlocks);
  if (!bloom_) bloom_.emplace(addresses_, topics_);
  // A bloom can match wrongly but never miss, so a mismatch skips the receipts, while a match
  // still needs FilterLogs below.
  if (!bloom_->Matches(bloom)) return std::vector<LogPtr>{};
  auto receipts = backend_.GetReceipts(ctx, hash);
  if (!receipts) return Fail(receipts.error());
  std::vector<LogPtr> unfiltered;
  for (const auto& receipt : *receipts) unfiltered.insert(unfiltered.end(), receipt->Logs.begin(), receipt->Logs.end());
  // No bounds are passed: the callers picked the block from within the range.
  return FilterLogs(unfiltered, std::nullopt, std::nullopt, addresses_, topics_);
}

}  // namespace tarncore::eth::filters
