// The block in progress (BlockInProgress): the Ethereum block being built
// while the consensus engine delivers a decided block; and its builder
// (BlockBuilder), which holds it, serialises every operation on it and is
// the Ethereum API's "pending" source.
//
// Per block: BeginBlock sets the time (updateHeaderWithTimeInfo), each
// DeliverTx executes one transaction into the working state (deliverTx),
// EndBlock pays the block reward (accumulateRewards), and Commit seals the
// block, stores it as the new head and starts the next one on it (commit).
// Every transaction runs once: the committed block is stored with the state
// and receipts of that execution (BlockChain::WriteExecutedBlock).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/miner/pending.h"
#include "tarncore/params/config.h"

namespace ethereum {

namespace core = tarncore::core;
namespace common = tarncore::common;
namespace params = tarncore::params;

// What the merged rules take from the consensus engine for a block, beside
// its time: values every replica is given alike in the block's BeginBlock,
// so every replica builds the same header.
//   randao      the mixHash, which PREVRANDAO reads (EIP-4399): the engine's
//               hash of the decided block. It is no unbiased randomness: the
//               block's proposer chooses its transactions and time, and so
//               may choose among hashes; contracts must not stake value on
//               it.
//   beaconRoot  the parentBeaconBlockRoot (EIP-4788), which the beacon roots
//               contract keeps: the engine's hash of the block before, zero
//               for its first block.
struct ConsensusData {
  common::Hash randao;
  common::Hash beaconRoot;
};

// A hash of the engine as a 32-byte word: itself when it has 32 bytes, zero
// when there is none, its Keccak-256 when it has another length.
common::Hash ConsensusWord(std::span<const uint8_t> hash);

// A DeliverTx, EndBlock or Commit that came before the block's BeginBlock.
inline constexpr support::ErrorDef ErrNoBlockInProgress{"no block in progress: BeginBlock has not been called"};

// The block being built on `parent`.
struct BlockInProgress {
  core::types::Header header;
  const tarncore::params::ChainConfig* config = nullptr;  // the chain's, which outlives the work
  tarncore::params::Rules rules;  // the block's, known from the time update on
  core::types::BlockPtr parent;
  std::unique_ptr<core::state::StateDB> state;  // opened at the parent's root
  int txIndex = 0;                              // counts successful transactions only
  core::types::Transactions transactions;
  uint64_t transactionsLength = 0;  // the RLP length of transactions' items, summed
  core::types::Receipts receipts;                // one per transaction
  std::vector<core::types::LogPtr> allLogs;
  support::BigInt totalUsedGas;
  core::GasPool gp;
  // Set by the time update: until then the header has no time or difficulty
  // and nothing may be executed into it.
  bool begun = false;
  std::chrono::steady_clock::time_point begun_at;  // for the commit's log line
};

// A new block in progress on the chain's head, with receiver as coinbase.
// Fails when the head's state cannot be opened.
support::Result<std::unique_ptr<BlockInProgress>> resetWork(core::BlockChain& chain, const common::Address& receiver);

// The builder of the block in progress. Every operation holds mtx for its
// whole run, so the OBRI handlers and the RPC readers of the pending block
// see the block between operations, never inside one.
class BlockBuilder final : public tarncore::miner::Pending {
 public:
  BlockBuilder() = default;
  BlockBuilder(const BlockBuilder&) = delete;
  BlockBuilder& operator=(const BlockBuilder&) = delete;

  // Installs a block in progress (or none, after a failed reset). Used once
  // at start-up.
  void setWork(std::unique_ptr<BlockInProgress> w, const common::Address& receiver);

  // Where EndBlock posts the logs of the block's transactions
  // (PendingLogsEvent), for the filters that follow the pending block;
  // null (the default): nowhere. mux must outlive the builder. Used once at
  // start-up.
  void setEventMux(tarncore::event::TypeMux* mux);

  // BeginBlock: the header's time becomes max(t, parent time + 1), so the
  // child is always later than its parent as the header rules require, and
  // with it the rule set is known. Before the merge the difficulty follows
  // from that time. Past it (the parent's total difficulty reached the
  // terminal one) the difficulty is 0 and the mixHash the consensus data's
  // randao; from Shanghai on the block has no withdrawals and the empty
  // withdrawals root; from Cancun on no blob gas, the consensus data's
  // beacon root as parentBeaconBlockRoot, and the beacon roots contract is
  // called with it before any transaction (EIP-4788). The lists are emptied
  // with room for n entries. A block in progress that had already begun
  // (its block was abandoned without a commit), or whose last commit
  // failed, is first rebuilt at the head, so nothing of the abandoned block
  // stays in the state; the rebuild's error is returned.
  support::Error updateHeaderWithTimeInfo(core::BlockChain& chain, uint64_t t, uint64_t n,
                                          const ConsensusData& consensus = {});

  // Executes tx into the block in progress. On failure the state, the gas
  // pool and the used gas are as before the call, and the error is returned
  // ("DeliverTx error" logged). ErrNoBlockInProgress before BeginBlock.
  // From Osaka on, core::ErrBlockSizeReached when the block with tx could be
  // longer than the RLP size cap (EIP-7934): the transaction stays in the
  // pool, which offers it again for a later block.
  support::Error deliverTx(core::BlockChain& chain, bool enable_preimage_recording,
                           const core::types::TransactionPtr& tx);

  // EndBlock: credits the block reward of the rule set in force to the
  // coinbase (as the import path does: none past the merge) and sets the
  // header's gas used, then posts the block's logs, if any, to the event
  // multiplexer (outside mtx).
  // ErrNoBlockInProgress before BeginBlock.
  support::Error accumulateRewards();

  // Commit: seals the block, stores it with its state and receipts as the
  // chain's new head, and starts the next block in progress on it with
  // receiver as coinbase; returns the block's hash. On any failure the
  // error is returned and nothing more is executed into this block: the
  // next BeginBlock rebuilds the block in progress at the head (a state that
  // was already committed is never built on). ErrNoBlockInProgress before
  // BeginBlock.
  support::Result<common::Hash> commit(core::BlockChain& chain, const common::Address& receiver);

  // The gas still free in the block in progress (0 when there is none).
  support::BigInt gasLimit();
  // The gas limit of the block in progress (0 when there is none).
  support::BigInt blockGasLimit();
  // The gas limit the block after the one in progress gets, from this
  // block's limit and the gas it has used so far (final after EndBlock).
  // 0 when there is no block in progress.
  support::BigInt nextGasLimit();

  // An independent copy of the block in progress and its state; both null
  // when there is no block in progress. Thread-safe.
  tarncore::miner::PendingSnapshot Snapshot() override;

 private:
  // The block in progress, when one may be executed into. REQUIRES: mtx held.
  BlockInProgress* begunWork();

  std::mutex mtx;
  // Guarded by mtx.
  std::unique_ptr<BlockInProgress> work_;
  common::Address receiver_;  // the coinbase of the blocks to build
  tarncore::event::TypeMux* mux_ = nullptr;
  bool stale_ = false;        // the last commit failed: work_ must not be built on
};

}  // namespace ethereum
