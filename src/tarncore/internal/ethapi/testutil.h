// A Backend over real parts for tests and benchmarks: a generated chain in a
// memory database, a transaction pool, a key store in a temporary directory
// and a block in progress on the head that stands in for "pending".
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>

#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/chain_makers.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/internal/ethapi/backend.h"

namespace tarncore::internal::ethapi::testutil {

struct TestChainOptions {
  params::ChainConfig config = params::TestChainConfig();
  // Accounts of the genesis block besides the funded test key's.
  std::map<common::Address, core::GenesisAccount> alloc;
  uint64_t gas_limit = 8'000'000;  // the genesis block's
  size_t blocks = 0;
  // Fills block i of the generated chain.
  std::function<void(size_t, core::BlockGen&)> gen;
  // The key store's directory; empty: no key store is opened.
  std::filesystem::path keydir;
};

class TestBackend final : public Backend {
 public:
  // The funded key (also imported into the key store with kPassword).
  static const crypto::PrivateKey& Key();
  static common::Address KeyAddress();
  static constexpr std::string_view kPassword = "test password";

  explicit TestBackend(TestChainOptions options);
  ~TestBackend() override;

  core::BlockChain& chain() { return *chain_; }
  core::TxPool& pool() { return *pool_; }
  accounts::keystore::KeyStore& keystore() { return *keystore_; }
  const consensus::Engine& engine() const { return *engine_; }

  // Makes the block in progress the head's child with txs executed into it
  // (each must apply).
  void SetPending(const core::types::Transactions& txs);
  // Generates n more blocks on the head and imports them.
  void Extend(size_t n, const std::function<void(size_t, core::BlockGen&)>& gen);

  accounts::Manager& AccountManager() override { return *manager_; }
  const params::ChainConfig& ChainConfig() const override { return config_; }
  ethdb::Database& ChainDb() override { return db_; }
  event::TypeMux& EventMux() override { return mux_; }
  int ProtocolVersion() const override { return 63; }
  support::Result<support::BigInt> SuggestPrice(const rpc::Context&) override { return support::BigInt(1); }
  support::Result<support::BigInt> SuggestTipCap(const rpc::Context&) override { return support::BigInt(1); }
  void SetHead(uint64_t number) override;
  core::types::BlockPtr CurrentBlock() override { return chain_->CurrentBlock(); }
  support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                     rpc::BlockNumber number) override;
  support::Result<core::types::BlockPtr> BlockByNumber(const rpc::Context& ctx, rpc::BlockNumber number) override;
  support::Result<StateAndHeader> StateAndHeaderByNumber(const rpc::Context& ctx, rpc::BlockNumber number) override;
  support::Result<core::types::BlockPtr> GetBlock(const rpc::Context& ctx, const common::Hash& hash) override;
  support::Result<core::types::Receipts> GetReceipts(const rpc::Context& ctx, const common::Hash& hash) override;
  std::optional<support::BigInt> GetTd(const common::Hash& hash) override { return chain_->GetTdByHash(hash); }
  support::Result<std::unique_ptr<core::state::StateDB>> StateAt(const common::Hash& root) override {
    return chain_->StateAt(root);
  }
  const core::ChainContext& ChainContext() override { return *chain_; }
  support::Result<EVMRun> GetEVM(const rpc::Context& ctx, const core::types::Message& msg,
                                 core::state::StateDB& state, const core::types::Header& header,
                                 core::vm::Config vm_config) override;
  support::Error SendTx(const rpc::Context& ctx, core::types::TransactionPtr tx) override;
  void RemoveTx(const common::Hash& hash) override { pool_->Remove(hash); }
  support::Result<core::types::Transactions> GetPoolTransactions() override;
  core::types::TransactionPtr GetPoolTransaction(const common::Hash& hash) override { return pool_->Get(hash); }
  support::Result<uint64_t> GetPoolNonce(const rpc::Context& ctx, const common::Address& addr) override;
  PoolStats Stats() override;
  PoolContent TxPoolContent() override;

 private:
  params::ChainConfig config_;
  std::unique_ptr<consensus::ethash::Ethash> engine_;
  event::TypeMux mux_;
  ethdb::MemDatabase db_;
  std::unique_ptr<core::BlockChain> chain_;
  std::unique_ptr<core::TxPool> pool_;
  std::shared_ptr<accounts::keystore::KeyStore> keystore_;
  std::unique_ptr<accounts::Manager> manager_;

  std::mutex pending_mu_;
  core::types::BlockPtr pending_block_;                 // guarded by pending_mu_
  std::unique_ptr<core::state::StateDB> pending_state_;  // guarded by pending_mu_
};

// A fresh directory removed with its contents at the end of its scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarncore::internal::ethapi::testutil
