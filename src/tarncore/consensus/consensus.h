// The consensus engine interface: what block import asks of the rules that
// decide whether a header is acceptable, who earned a block and what it pays.
//
// The chain hands the engine a ChainReader so that header checks can find a
// header's parent and a block's ancestors. Engines are safe for use from
// several threads; header verification runs on threads of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/big_int.h"
#include "support/chan.h"
#include "support/error.h"
#include "tarncore/common/types.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/params/config.h"

namespace tarncore::consensus {

namespace types = core::types;
namespace state = core::state;

inline constexpr support::ErrorDef ErrUnknownAncestor{"unknown ancestor"};
inline constexpr support::ErrorDef ErrFutureBlock{"block in the future"};
inline constexpr support::ErrorDef ErrInvalidNumber{"invalid block number"};

// The view of the chain that header and uncle checks need. Implementations
// are safe for concurrent reads.
class ChainReader {
 public:
  virtual const params::ChainConfig& Config() const = 0;
  virtual types::Header CurrentHeader() const = 0;
  virtual std::optional<types::Header> GetHeader(const common::Hash& hash, uint64_t number) const = 0;
  virtual std::optional<types::Header> GetHeaderByHash(const common::Hash& hash) const = 0;
  virtual std::optional<types::Header> GetHeaderByNumber(uint64_t number) const = 0;
  // The total difficulty of the chain up to and including the block; none
  // when it is not stored.
  virtual std::optional<support::BigInt> GetTd(const common::Hash& hash, uint64_t number) const = 0;
  // Null when the block is not stored.
  virtual types::BlockPtr GetBlock(const common::Hash& hash, uint64_t number) const = 0;

 protected:
  ~ChainReader() = default;
};

// A running verification of a batch of headers. Results() delivers one
// error (nil on success) per header, in input order; destroying the handle
// (or Abort) stops the work and joins its thread. The chain reader given to
// VerifyHeaders must outlive the handle.
class HeaderVerification {
 public:
  virtual ~HeaderVerification() = default;
  virtual support::Chan<support::Error>& Results() = 0;
  virtual void Abort() = 0;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // The account that earned the block (for proof of work, the coinbase).
  virtual common::Address Author(const types::Header& header) const = 0;

  // Checks one header against the chain's rules; seal asks for the seal
  // check as well.
  virtual support::Error VerifyHeader(const ChainReader& chain, const types::Header& header, bool seal) const = 0;

  // Checks a batch of headers concurrently with the caller. A header's
  // parent is the previous header of the batch, or a stored header for the
  // first one. REQUIRES: seals.size() == headers.size().
  virtual std::unique_ptr<HeaderVerification> VerifyHeaders(const ChainReader& chain,
                                                            std::vector<types::Header> headers,
                                                            std::vector<bool> seals) const = 0;

  // Checks the uncles of block against the rules and the block's ancestry.
  virtual support::Error VerifyUncles(const ChainReader& chain, const types::Block& block) const = 0;

  // The difficulty a child of parent made at time must have.
  virtual support::BigInt CalcDifficulty(const ChainReader& chain, const support::BigInt& time,
                                         const types::Header& parent) const = 0;

  // Checks the seal (the proof of work) of a header.
  virtual support::Error VerifySeal(const ChainReader& chain, const types::Header& header) const = 0;

  // Pays the block rewards and the withdrawals (none before Shanghai) into
  // state, sets header's state root, and returns the assembled block. The
  // header is changed in place (the caller's copy, never a shared block's).
  virtual types::BlockPtr Finalize(const ChainReader& chain, types::Header& header, state::StateDB& state,
                                   const types::Transactions& txs, const std::vector<types::Header>& uncles,
                                   const types::Receipts& receipts,
                                   const std::optional<types::Withdrawals>& withdrawals) const = 0;
};

}  // namespace tarncore::consensus

namespace tarncore::consensus {

// Runs check(i) for i = 0..n-1 in order on a thread of its own, delivering
// each result; the helper engines use for VerifyHeaders. check must stay
// callable until the handle is destroyed.
std::unique_ptr<HeaderVerification> StartHeaderVerification(size_t n, std::function<support::Error(size_t)> check);

}  // namespace tarncore::consensus
