// HeaderChain: the headers, total difficulties and block numbers of the
// chain database behind caches, and the head header.
//
// Thread-safe: the caches lock themselves and the head header has a lock of
// its own. Changes of the head are made by the block chain under its own
// head lock, so a reader that needs the head and the head block to agree
// reads them under that lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "support/big_int.h"
#include "support/lru_cache.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/header.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

inline constexpr support::ErrorDef ErrNoGenesis{"Genesis not found in chain"};

// The fork choice: whether a block or header whose chain has total
// difficulty extern_td becomes the head over one whose chain has local_td.
// Until the merge the heavier chain wins and a tie is a coin toss; once the
// head's chain reached the terminal total difficulty the chain's consensus
// has chosen the block, and the one imported last is the head (EIP-3675),
// unless its own chain falls short of the terminal total difficulty.
bool TakesHead(const params::ChainConfig& config, const support::BigInt& local_td, const support::BigInt& extern_td);

// The outcome of a header import: err is set for the header at index.
struct InsertHeadersResult {
  size_t index = 0;
  support::Error err;
};

class HeaderChain {
 public:
  // Loads the genesis header (ErrNoGenesis without one) and the head header
  // (the stored one, else the genesis). db must outlive the chain.
  static support::Result<std::unique_ptr<HeaderChain>> New(ethdb::Database& db);

  HeaderChain(const HeaderChain&) = delete;
  HeaderChain& operator=(const HeaderChain&) = delete;

  // The number of the block with this hash, or missingNumber.
  uint64_t GetBlockNumber(const common::Hash& hash) const;
  std::optional<types::Header> GetHeader(const common::Hash& hash, uint64_t number) const;
  std::optional<types::Header> GetHeaderByHash(const common::Hash& hash) const;
  // The canonical header at number.
  std::optional<types::Header> GetHeaderByNumber(uint64_t number) const;
  bool HasHeader(const common::Hash& hash, uint64_t number) const;
  std::optional<support::BigInt> GetTd(const common::Hash& hash, uint64_t number) const;
  std::optional<support::BigInt> GetTdByHash(const common::Hash& hash) const;
  // Stores and caches a total difficulty; a store failure ends the process
  // with "Failed to write block total difficulty".
  void WriteTd(const common::Hash& hash, uint64_t number, const support::BigInt& td);
  // The same, stored through w (a batch the caller writes).
  void WriteTd(const common::Hash& hash, uint64_t number, const support::BigInt& td, ethdb::Putter& w);

  types::Header CurrentHeader() const;
  // Makes header the head header and stores its hash; a store failure ends
  // the process with "Failed to insert head header hash".
  void SetCurrentHeader(const types::Header& header);
  // The same, with the hash stored through w (a batch the caller writes).
  void SetCurrentHeader(const types::Header& header, ethdb::Putter& w);
  const types::Header& GenesisHeader() const { return genesis_header_; }
  void SetGenesis(const types::Header& header) { genesis_header_ = header; }

  // Stores header with its total difficulty, and makes it the head header
  // when TakesHead says so, rewriting the canonical hashes along its
  // ancestry. consensus::ErrUnknownAncestor when the parent's total
  // difficulty is unknown. Returns whether it became the head. Store
  // failures end the process.
  support::Result<bool> WriteHeader(const params::ChainConfig& config, const types::Header& header);

  // Writes each header of a contiguous, verified batch with write (headers
  // already stored are skipped) and logs "Imported new block headers".
  // interrupted is checked before each header ("aborted").
  InsertHeadersResult InsertHeaderChain(const std::vector<types::Header>& chain,
                                        const std::function<support::Error(const types::Header&)>& write,
                                        const std::function<bool()>& interrupted);

  // Deletes the headers, total difficulties and canonical hashes above
  // head, calling del (hash, number) for every removed block, and makes the
  // highest remaining canonical header the head.
  void SetHead(uint64_t head, const std::function<void(const common::Hash&, uint64_t)>& del);

  // Forgets every cached header, total difficulty and number.
  void PurgeCaches();

 private:
  explicit HeaderChain(ethdb::Database& db) : db_(db) {}

  ethdb::Database& db_;
  types::Header genesis_header_;

  mutable std::mutex mu_;
  types::Header current_header_;  // guarded by mu_
  common::Hash current_header_hash_;  // guarded by mu_

  mutable support::LruCache<common::Hash, types::Header> header_cache_{512};
  mutable support::LruCache<common::Hash, support::BigInt> td_cache_{1024};
  mutable support::LruCache<common::Hash, uint64_t> number_cache_{2048};
};

}  // namespace tarncore::core
