// GenerateChain: builds a chain of valid blocks on a parent for tests,
// benchmarks and tools, without a BlockChain. Each block's transactions are
// run on the parent's state, the engine pays the rewards, and the resulting
// state is written to db so the next block can build on it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "support/big_int.h"
#include "support/result.h"
#include "tarncore/consensus/consensus.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// The block being generated, as the generator callback sees it.
class BlockGen {
 public:
  // Runs tx on the block's state; a failing transaction ends the process
  // (generated chains are meant to be valid).
  void AddTx(const types::TransactionPtr& tx);
  void SetCoinbase(const common::Address& addr);
  void SetExtra(std::vector<uint8_t> extra) { header_.Extra = std::move(extra); }
  void AddUncle(const types::Header& uncle) { uncles_.push_back(uncle); }
  // From Shanghai on: a withdrawal the block credits after its transactions.
  void AddWithdrawal(const types::Withdrawal& w);
  // From Cancun on: the root the beacon roots system call stores (zero
  // unless set); before the first transaction.
  void SetParentBeaconRoot(const common::Hash& root);
  // Moves the timestamp by seconds (recomputing the difficulty).
  void OffsetTime(int64_t seconds);
  uint64_t Number() const { return header_.Number.LowUint64(); }
  // The nonce the state holds for addr.
  uint64_t TxNonce(const common::Address& addr) { return statedb_.GetNonce(addr); }
  const types::Header& header() const { return header_; }
  state::StateDB& statedb() { return statedb_; }

 private:
  friend support::Result<std::vector<types::BlockPtr>> GenerateChain(
      const params::ChainConfig&, const types::BlockPtr&, const consensus::Engine&, ethdb::Database&, size_t,
      const std::function<void(size_t, BlockGen&)>&);
  BlockGen(const params::ChainConfig& config, const consensus::Engine& engine, const consensus::ChainReader& reader,
           const types::Block& parent, state::StateDB& statedb);
  bool PastTheMerge() const;
  // The block's system calls, once, ahead of its first transaction.
  void RunSystemCalls();

  const params::ChainConfig& config_;
  const consensus::Engine& engine_;
  const consensus::ChainReader& reader_;
  const types::Block& parent_;
  state::StateDB& statedb_;
  types::Header header_;
  GasPool gp_;
  types::Transactions txs_;
  types::Receipts receipts_;
  std::vector<types::Header> uncles_;
  std::optional<types::Withdrawals> withdrawals_;
  bool system_calls_run_ = false;
};

// n blocks on parent, each 10 seconds after its parent, with the coinbase
// zero unless gen sets one; past the merge (on a chain that starts merged)
// with difficulty 0 and no reward, from Shanghai on with a withdrawals list.
// parent's state must be in db.
support::Result<std::vector<types::BlockPtr>> GenerateChain(const params::ChainConfig& config,
                                                            const types::BlockPtr& parent,
                                                            const consensus::Engine& engine, ethdb::Database& db,
                                                            size_t n, const std::function<void(size_t, BlockGen&)>& gen);

}  // namespace tarncore::core
