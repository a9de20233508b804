// Filter: the search of the canonical chain for logs matching criteria, as
// eth_getLogs and eth_getFilterLogs run it.
//
// A search runs in passes. Each pass resolves "latest" to the head current
// at that moment and walks from the begin block towards the end block; it
// stops at the first block with matching logs and returns them, and the next
// pass starts one block later. When the criteria name addresses, a pass
// walks the log-bloom index of the chain database from its coarsest level
// down to its finest, entering only ranges whose bloom holds one of the
// addresses; otherwise it walks block by block. Either way a block is read
// only as a header first, and its receipts only when the header's bloom may
// match. Runs of headers are read with one iterator over the chain database
// (only the bloom is taken out of each); where the database cannot iterate,
// or a block is not where the walk looks, the backend reads the header.
//
// A search is bounded: past max_blocks blocks read or max_results logs found
// it fails with ErrTooManyBlocks or ErrTooManyResults instead of growing.
// One Filter is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/types/log.h"
#include "tarncore/eth/filters/backend.h"
#include "tarncore/eth/filters/criteria.h"
#include "tarncore/rpc/types.h"

namespace tarncore::eth::filters {

inline constexpr support::ErrorDef ErrTooManyBlocks{"log query exceeds the block limit, narrow the block range"};
inline constexpr support::ErrorDef ErrTooManyResults{"log query exceeds the result limit, narrow the filter"};
inline constexpr support::ErrorDef ErrSearchAborted{"log query aborted"};

struct SearchLimits {
  // Most blocks one search reads (headers, checked against their bloom).
  uint64_t max_blocks = 1'000'000;
  // Most logs one search returns.
  size_t max_results = 100'000;
};

class Filter {
 public:
  // use_mipmap: walk the log-bloom index when addresses are given (off for
  // a light client, whose database has none). backend must outlive the
  // filter.
  Filter(Backend& backend, bool use_mipmap, SearchLimits limits = {});

  // Bounds; -1 is the head at each pass. A begin of -2 ("pending") finds
  // nothing in the chain; an end of -2, or past the head, stops at the head.
  void SetBeginBlock(int64_t begin) { begin_ = begin; }
  void SetEndBlock(int64_t end) { end_ = end; }
  void SetAddresses(std::vector<common::Address> addresses) { addresses_ = std::move(addresses); }
  void SetTopics(std::vector<std::vector<common::Hash>> topics) { topics_ = std::move(topics); }
  // Bounds, addresses and topics of criteria (absent bounds are "latest").
  void SetCriteria(const FilterCriteria& crit);

  // One pass: the logs of the next block with matches (empty when there is
  // none), moving the begin block past it. Fails with the backend's error,
  // ErrTooManyBlocks, or ErrSearchAborted when ctx is cancelled.
  support::Result<std::vector<core::types::LogPtr>> FindOnce(const rpc::Context& ctx);
  // Passes until one finds nothing: every matching log in block order.
  // Fails as FindOnce, or with ErrTooManyResults.
  support::Result<std::vector<core::types::LogPtr>> Find(const rpc::Context& ctx);

 private:
  struct Found {
    std::vector<core::types::LogPtr> logs;
    uint64_t number = 0;  // the block of logs, or the end of the range searched
  };

  support::Result<Found> MipFind(const rpc::Context& ctx, uint64_t start, uint64_t end, size_t depth);
  // The first block of start..end with matching logs.
  support::Result<Found> GetLogs(const rpc::Context& ctx, uint64_t start, uint64_t end);
  // As GetLogs, reading each header through the backend.
  support::Result<Found> GetLogsByHeader(const rpc::Context& ctx, uint64_t start, uint64_t end);
  // The matching logs of one block (empty when none); counts the block
  // against the limit.
  support::Result<std::vector<core::types::LogPtr>> BlockLogs(const rpc::Context& ctx, const common::Hash& hash,
                                                              const core::types::Bloom& bloom);

  Backend& backend_;
  const bool use_mipmap_;
  const SearchLimits limits_;
  int64_t begin_ = rpc::BlockNumber::kLatest;
  int64_t end_ = rpc::BlockNumber::kLatest;
  std::vector<common::Address> addresses_;
  std::vector<std::vector<common::Hash>> topics_;
  std::optional<BloomQuery> bloom_;  // of addresses_ and topics_, made by the first pass
  uint64_t blocks_read_ = 0;         // across the passes of this filter
};

}  // namespace tarncore::eth::filters
