// Backend: what the Ethereum JSON-RPC services need from the node. The
// Ethereum service implements it over its chain, pool, key store and gas
// price oracle; tests implement it over a generated chain.
//
// Every operation may be called concurrently from the JSON-RPC server's
// threads; implementations guard their own state. Blocks are shared,
// immutable values; states are the caller's own copies.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/evm_context.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/internal/ethapi/config.h"
#include "tarncore/params/config.h"
#include "tarncore/rpc/types.h"

namespace tarncore::accounts {
class Manager;
}
namespace tarncore::ethdb {
class Database;
}
namespace tarncore::event {
class TypeMux;
}

namespace tarncore::internal::ethapi {

// A state with the header of the block it belongs to. Both are empty when
// the block does not exist.
struct StateAndHeader {
  std::unique_ptr<core::state::StateDB> state;
  std::optional<core::types::Header> header;
};

// A machine set up for one call against a state, and the check of its own
// error after the run (for a machine stopped from outside, for example).
// The machine refers to the state it was made for: the caller keeps that
// state alive while the machine exists.
struct EVMRun {
  std::unique_ptr<core::vm::EVM> evm;
  std::function<support::Error()> vm_error;
};

// The pool's transactions of each sender, each list in nonce order.
using TxsBySender = std::map<common::Address, core::types::Transactions>;

struct PoolContent {
  TxsBySender pending;
  TxsBySender queued;
};

struct PoolStats {
  int pending = 0;
  int queued = 0;
};

class Backend {
 public:
  virtual ~Backend();

  // --- General.
  // The node's account manager; lives as long as the backend.
  virtual accounts::Manager& AccountManager() = 0;
  virtual const params::ChainConfig& ChainConfig() const = 0;
  // The chain database; lives as long as the backend.
  virtual ethdb::Database& ChainDb() = 0;
  virtual event::TypeMux& EventMux() = 0;
  // The Ethereum wire protocol version the node speaks (63).
  virtual int ProtocolVersion() const = 0;
  // The gas price oracle's suggestions: a gas price, and a tip (EIP-1559).
  virtual support::Result<support::BigInt> SuggestPrice(const rpc::Context& ctx) = 0;
  virtual support::Result<support::BigInt> SuggestTipCap(const rpc::Context& ctx) = 0;
  // Rewinds the chain head to number.
  virtual void SetHead(uint64_t number) = 0;

  // --- Chain. "pending" is the block in progress, "latest" the head.
  virtual core::types::BlockPtr CurrentBlock() = 0;
  // The header, or empty when there is no such block.
  virtual support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                             rpc::BlockNumber number) = 0;
  // The block, or null when there is no such block.
  virtual support::Result<core::types::BlockPtr> BlockByNumber(const rpc::Context& ctx,
                                                               rpc::BlockNumber number) = 0;
  // The state after the block (for "pending", after the transactions
  // delivered so far) and its header; both empty without such a block; an
  // error when the block's state cannot be opened.
  virtual support::Result<StateAndHeader> StateAndHeaderByNumber(const rpc::Context& ctx,
                                                                 rpc::BlockNumber number) = 0;
  // The block with that hash, or null.
  virtual support::Result<core::types::BlockPtr> GetBlock(const rpc::Context& ctx, const common::Hash& hash) = 0;
  // The stored receipts of the block with that hash (empty when unknown).
  virtual support::Result<core::types::Receipts> GetReceipts(const rpc::Context& ctx,
                                                             const common::Hash& block_hash) = 0;
  // The total difficulty of the chain up to that block, when known.
  virtual std::optional<support::BigInt> GetTd(const common::Hash& block_hash) = 0;
  // The state with that root, or the error of opening it.
  virtual support::Result<std::unique_ptr<core::state::StateDB>> StateAt(const common::Hash& root) = 0;
  // The chain as a machine's block context reads it (ancestor hashes, block
  // authors), for replaying stored transactions; lives as long as the
  // backend.
  virtual const core::ChainContext& ChainContext() = 0;
  // A machine for running msg on state in the block of header, with the
  // sender's balance in state raised to 2^256 - 1 first.
  virtual support::Result<EVMRun> GetEVM(const rpc::Context& ctx, const core::types::Message& msg,
                                         core::state::StateDB& state, const core::types::Header& header,
                                         core::vm::Config vm_config) = 0;

  // --- Transaction pool.
  // Adds a transaction of this node's own to the pool; the pool's error.
  virtual support::Error SendTx(const rpc::Context& ctx, core::types::TransactionPtr tx) = 0;
  virtual void RemoveTx(const common::Hash& hash) = 0;
  // Every pending pool transaction.
  virtual support::Result<core::types::Transactions> GetPoolTransactions() = 0;
  // The pool's transaction with that hash, or null.
  virtual core::types::TransactionPtr GetPoolTransaction(const common::Hash& hash) = 0;
  // The sender's next nonce counting its pending pool transactions.
  virtual support::Result<uint64_t> GetPoolNonce(const rpc::Context& ctx, const common::Address& addr) = 0;
  virtual PoolStats Stats() = 0;
  virtual PoolContent TxPoolContent() = 0;
};

// The JSON-RPC services of the Ethereum API over backend, each with its
// namespace, version "1.0" and visibility: eth, txpool, debug (public and
// private) and personal. The node supplies "net" itself. config bounds
// calls and traces.
std::vector<rpc::API> GetAPIs(std::shared_ptr<Backend> backend, ApiConfig config = {});

}  // namespace tarncore::internal::ethapi
