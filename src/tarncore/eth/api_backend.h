// EthApiBackend: the Ethereum service as the JSON-RPC API and the gas price
// oracle read it. "latest" is the chain head; "pending" is a snapshot of the
// Pending hook (the block in progress), or the head without one.
//
// Thread-safe: the chain and the hook guard their own state.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "support/result.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/eth/gasprice/gasprice.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/miner/pending.h"
#include "tarncore/rpc/types.h"

namespace tarncore::eth {

class Ethereum;

using internal::ethapi::StateAndHeader;

class EthApiBackend final : public internal::ethapi::Backend, public gasprice::OracleBackend {
 public:
  // eth must outlive the backend. The oracle starts from gpo.Default.
  EthApiBackend(Ethereum& eth, std::shared_ptr<miner::Pending> pending, const gasprice::Config& gpo);

  Ethereum& eth() const { return eth_; }
  const gasprice::Oracle& oracle() const { return gpo_; }

  accounts::Manager& AccountManager() override;
  const params::ChainConfig& ChainConfig() const override;
  ethdb::Database& ChainDb() override;
  event::TypeMux& EventMux() override;
  const core::ChainContext& ChainContext() override;
  // A machine over state with msg's sender given the largest balance first.
  support::Result<internal::ethapi::EVMRun> GetEVM(const rpc::Context& ctx, const core::types::Message& msg,
                                                   core::state::StateDB& state, const core::types::Header& header,
                                                   core::vm::Config vm_config) override;

  // The block at number: pending, latest, or the canonical one (null when
  // there is none).
  support::Result<core::types::BlockPtr> BlockByNumber(const rpc::Context& ctx, rpc::BlockNumber number) override;
  // As BlockByNumber, the header.
  support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                     rpc::BlockNumber number) override;
  // The state after the block at number and its header; both empty without
  // such a block; the state's error when it cannot be opened.
  support::Result<StateAndHeader> StateAndHeaderByNumber(const rpc::Context& ctx, rpc::BlockNumber number) override;
  support::Result<core::types::BlockPtr> GetBlock(const rpc::Context& ctx, const common::Hash& hash) override;
  // The stored receipts of the block with that hash; empty when unknown.
  support::Result<core::types::Receipts> GetReceipts(const rpc::Context& ctx, const common::Hash& block_hash) override;
  std::optional<support::BigInt> GetTd(const common::Hash& block_hash) override;
  support::Result<std::unique_ptr<core::state::StateDB>> StateAt(const common::Hash& root) override;
  support::Result<support::BigInt> SuggestPrice(const rpc::Context& ctx) override { return gpo_.SuggestPrice(ctx); }
  support::Result<support::BigInt> SuggestTipCap(const rpc::Context& ctx) override { return gpo_.SuggestTipCap(ctx); }
  void SetHead(uint64_t number) override;
  core::types::BlockPtr CurrentBlock() override;
  int ProtocolVersion() const override;

  // The transaction pool, each call under tx_mu_.
  // Marks tx as local (this node's own) and adds it; the pool's error.
  support::Error SendTx(const rpc::Context& ctx, core::types::TransactionPtr tx) override;
  void RemoveTx(const common::Hash& hash) override;
  support::Result<core::types::Transactions> GetPoolTransactions() override;
  core::types::TransactionPtr GetPoolTransaction(const common::Hash& hash) override;
  // The sender's next nonce counting its pending pool transactions.
  support::Result<uint64_t> GetPoolNonce(const rpc::Context& ctx, const common::Address& addr) override;
  internal::ethapi::PoolStats Stats() override;
  internal::ethapi::PoolContent TxPoolContent() override;

 private:
  miner::PendingSnapshot Pending();

  Ethereum& eth_;
  const std::shared_ptr<miner::Pending> pending_;  // null: the head stands in
  std::mutex tx_mu_;  // serialises the pool calls made through the API
  gasprice::Oracle gpo_;
};

}  // namespace tarncore::eth
