// Ethereum: the service that assembles the chain database, the genesis
// check, the consensus engine and the block chain, and exposes them to the
// JSON-RPC API through EthApiBackend.
//
// Quillon hands New its block in progress as the Pending hook: every
// question about the "pending" block is answered from it. The service never
// starts a peer-to-peer protocol handler or a miner.
//
// Stop order: block chain, transaction pool, event multiplexer, chain
// database.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "support/big_int.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/consensus/consensus.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/eth/config.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/miner/pending.h"
#include "tarncore/node/service.h"
#include "tarncore/params/config.h"

namespace tarncore::eth {

class EthApiBackend;

// The Ethereum protocol versions the node names (63 first).
inline constexpr uint32_t kProtocolVersions[] = {63, 62};

// "etherbase address must be explicitly specified"
inline constexpr support::ErrorDef ErrNoEtherbase{"etherbase address must be explicitly specified"};

namespace filters {
class PublicFilterAPI;
}

class Ethereum final : public node::Service, public std::enable_shared_from_this<Ethereum> {
  struct Private {};

 public:
  // Builds the service (see the steps in backend.cpp). pending may be null:
  // "pending" is then the head block and its state. Errors: "can't run
  // eth.Ethereum in light sync mode, use les.LightEthereum", "invalid sync
  // mode %d", the database's, the genesis set-up's, "Blockchain DB version
  // mismatch (%d / %d). Run tarn upgradedb.\n", the engine's, the chain's.
  static support::Result<std::shared_ptr<Ethereum>> New(node::ServiceContext& ctx, const Config& config,
                                                        std::shared_ptr<miner::Pending> pending);
  Ethereum(Private, node::ServiceContext& ctx, const Config& config);

  // node::Service.
  std::vector<rpc::API> APIs() override;
  support::Error Start() override;
  support::Error Stop() override;

  core::BlockChain& BlockChain() const { return *blockchain_; }
  core::TxPool& TxPool() const { return *tx_pool_; }
  ethdb::Database& ChainDb() const { return *chain_db_; }
  event::TypeMux& EventMux() const { return event_mux_; }
  const consensus::Engine& Engine() const { return *engine_; }
  accounts::Manager& AccountManager() const { return account_manager_; }
  const params::ChainConfig& ChainConfig() const { return chain_config_; }
  const std::shared_ptr<EthApiBackend>& ApiBackend() const { return api_backend_; }
  // The log filters and subscriptions over the API backend.
  const std::shared_ptr<filters::PublicFilterAPI>& FilterAPI() const { return filter_api_; }
  bool IsListening() const { return true; }
  uint32_t EthVersion() const { return kProtocolVersions[0]; }
  uint64_t NetVersion() const { return network_id_; }
  support::Error ResetWithGenesisBlock(const core::types::BlockPtr& genesis) {
    return blockchain_->ResetWithGenesisBlock(genesis);
  }

  // The configured etherbase; when zero, the first account of the first
  // wallet; ErrNoEtherbase when there is none.
  support::Result<common::Address> Etherbase() const;
  void SetEtherbase(const common::Address& etherbase);
  support::BigInt GasPrice() const;

 private:
  // Constant after New.
  params::ChainConfig chain_config_;
  event::TypeMux& event_mux_;
  accounts::Manager& account_manager_;
  uint64_t network_id_;
  internal::ethapi::ApiConfig api_config_;
  std::unique_ptr<ethdb::Database> chain_db_;        // closed by Stop
  std::unique_ptr<consensus::Engine> engine_;
  std::unique_ptr<core::BlockChain> blockchain_;   // uses chain_db_ and engine_
  std::unique_ptr<core::TxPool> tx_pool_;          // reads blockchain_
  std::shared_ptr<EthApiBackend> api_backend_;
  // Stopped by Stop, before the multiplexer it reads stops.
  std::shared_ptr<filters::PublicFilterAPI> filter_api_;
  std::once_flag stop_once_;

  mutable std::shared_mutex lock_;
  support::BigInt gas_price_;  // guarded by lock_
  common::Address etherbase_;  // guarded by lock_
};

// "chaindata" and the like through the context, with the configured cache
// and handles; LevelDB databases are metered under "eth/db/<name>/".
support::Result<std::unique_ptr<ethdb::Database>> CreateDB(node::ServiceContext& ctx, const Config& config,
                                                           const std::string& name);

// The consensus engine for the configuration. Only the fake proof-of-work
// engine (every seal accepted, every other header rule applied) is built
// in; asking for another fails.
support::Result<std::unique_ptr<consensus::Engine>> CreateConsensusEngine(const Config& config,
                                                                          const params::ChainConfig& chain_config);

}  // namespace tarncore::eth
