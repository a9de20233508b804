#include "tarncore/eth/backend.h"

#include <optional>

#include "support/go_format.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/eth/api.h"
#include "tarncore/eth/api_backend.h"
#include "tarncore/eth/filters/api.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/log/logger.h"

namespace tarncore::eth {

support::Result<std::unique_ptr<ethdb::Database>> CreateDB(node::ServiceContext& ctx, const Config& config,
                                                           const std::string& name) {
  auto db = ctx.OpenDatabase(name, config.DatabaseCache, config.DatabaseHandles);
  if (!db) return db;
  // Only LevelDB databases have meters; for another kind, such as an in-memory one, the cast gives
  // null and the step is skipped.
  if (auto* ldb = dynamic_cast<ethdb::LDBDatabase*>(db->get())) ldb->Meter("eth/db/" + name + "/");
  return db;
}

support::Result<std::unique_ptr<consensus::Engine>> CreateConsensusEngine(const Config& config,
                                                                          const params::ChainConfig& chain_config) {
  // Tested before PowFake, so a Clique chain is refused even when the fake engine is asked for.
  if (chain_config.Clique) {
    return support::Fail(support::Error::New("proof-of-authority chains are not supported"));
  }
  if (!config.PowFake) {
    return support::Fail(support::Error::New("only the fake proof-of-work engine is available"));
  }
  log::Warn("Ethash used in fake mode");
  return std::unique_ptr<consensus::Engine>(consensus::ethash::Ethash::NewFaker());
}

namespace {
// The last canonical block at or below `from` whose time is at most `time`
// (the genesis block when none is). Times rise strictly along the chain, so
// a binary search finds it.
uint64_t LastBlockAtOrBefore(const core::BlockChain& chain, uint64_t from, uint64_t time) {
  uint64_t lo = 0, hi = from;  // the answer is in [lo, hi]
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo + 1) / 2;
    const std::optional<core::types::Header> h = chain.GetHeaderByNumber(mid);
    if (h && core::types::HeaderTime(*h) <= time) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The block to rewind to so that the stored and the updated configuration
// agree on every block left. Each conflict lowers the head, to the block it
// names or, for a fork scheduled by time, to the last block before that
// time; an earlier fork of either kind may conflict at the lower head, and
// only the blocks there tell its time.
uint64_t RewindTarget(const core::BlockChain& chain, const params::ChainConfig& stored,
                      const params::ChainConfig& updated) {
  uint64_t n = chain.CurrentBlock()->NumberU64();
  for (;;) {
    const std::optional<core::types::Header> head = chain.GetHeaderByNumber(n);
    const support::Error err = stored.CheckCompatible(updated, n, head ? core::types::HeaderTime(*head) : 0);
    const auto* compat = err.As<params::ConfigCompatError>();
    if (compat == nullptr) return n;
    const uint64_t to = compat->ByTime() ? LastBlockAtOrBefore(chain, n, compat->RewindToTime) : compat->RewindTo;
    if (to >= n) return n;
    n = to;
  }
}
}  // namespace

// Public so that make_shared can reach it. It stores only what the context and configuration
// supply; the database, engine, chain and pool stay null until New fills them. The multiplexer and
// account manager are kept by reference and must outlive the service.
Ethereum::Ethereum(Private, node::ServiceContext& ctx, const Config& config)
    : event_mux_(ctx.EventMux),
      account_manager_(ctx.AccountManager),
      network_id_(config.NetworkId),
      api_config_(config.Api),
      gas_price_(config.GasPrice),
      etherbase_(config.Etherbase) {}

support::Result<std::shared_ptr<Ethereum>> Ethereum::New(node::ServiceContext& ctx, const Config& config,
                                                         std::shared_ptr<miner::Pending> pending) {
  if (config.SyncMode == static_cast<int>(SyncMode::kLight)) {
    return support::Fail(support::Error::New("can't run eth.Ethereum in light sync mode, use les.LightEthereum"));
  }
  if (config.SyncMode < 0 || config.SyncMode > static_cast<int>(SyncMode::kLight)) {
    return support::Fail(support::Errorf("invalid sync mode %d", config.SyncMode));
  }
  auto eth = std::make_shared<Ethereum>(Private{}, ctx, config);

  auto db = CreateDB(ctx, config, "chaindata");
  if (!db) return support::Fail(db.error());
  eth->chain_db_ = std::move(*db);
  ethdb::Database& chain_db = *eth->chain_db_;

  // A configuration-compatibility error asks for a rewind below, once the
  // chain is open; any other error ends here.
  const core::GenesisSetup setup = core::SetupGenesisBlock(chain_db, config.Genesis ? &*config.Genesis : nullptr);
  const auto* compat = setup.err.As<params::ConfigCompatError>();
  if (setup.err && compat == nullptr) return support::Fail(setup.err);
  eth->chain_config_ = setup.config;
  if (eth->network_id_ == 0 && eth->chain_config_.ChainId && eth->chain_config_.ChainId->IsUint64()) {
    eth->network_id_ = eth->chain_config_.ChainId->Uint64();
  }
  if (eth->network_id_ == 0) eth->network_id_ = 1;  // a configuration without a chain id
  log::Info("Initialised chain configuration", "config", eth->chain_config_.String());

  auto engine = CreateConsensusEngine(config, eth->chain_config_);
  if (!engine) return support::Fail(engine.error());
  eth->engine_ = std::move(*engine);

  log::Info("Initialising Ethereum protocol", "versions", "[63 62]", "network", eth->network_id_);

  if (!config.SkipBcVersionCheck) {
    if (support::Error err = core::CheckBlockChainVersion(chain_db)) return support::Fail(err);
  }

  core::vm::Config vm_config;
  vm_config.EnablePreimageRecording = config.EnablePreimageRecording;
  auto chain = core::BlockChain::New(chain_db, eth->chain_config_, *eth->engine_, &eth->event_mux_, vm_config);
  if (!chain) return support::Fail(chain.error());
  eth->blockchain_ = std::move(*chain);

  if (compat != nullptr) {
    log::Warn("Rewinding chain to upgrade configuration", "err", setup.err);
    // The configuration the chain was written with is still the stored one.
    auto stored = core::GetChainConfig(chain_db, setup.hash);
    if (!stored) return support::Fail(stored.error());
    if (support::Error err = eth->blockchain_->SetHead(RewindTarget(*eth->blockchain_, *stored, eth->chain_config_))) {
      return support::Fail(err);
    }
    if (support::Error err = core::WriteChainConfig(chain_db, setup.hash, &eth->chain_config_)) {
      return support::Fail(err);
    }
  }

  core::BlockChain& bc = *eth->blockchain_;
  eth->tx_pool_ = core::NewTxPool(
      config.TxPool, eth->chain_config_, eth->event_mux_, [&bc] { return bc.State(); }, [&bc] { return bc.GasLimit(); });
  eth->tx_pool_->SetHead(bc.CurrentBlock()->header());

  gasprice::Config gpo = config.GPO;
  if (!gpo.Default) gpo.Default = config.GasPrice;
  eth->api_backend_ = std::make_shared<EthApiBackend>(*eth, std::move(pending), gpo);
  eth->filter_api_ = filters::NewPublicFilterAPI(filters::FromApiBackend(eth->api_backend_), false);
  return eth;
}

// The Ethereum API over the backend, then the service's own. Quillon's
// backend supplies "net".
std::vector<rpc::API> Ethereum::APIs() {
  // Both groups get the same api_config_, so the same limits apply to them.
  std::vector<rpc::API> apis = internal::ethapi::GetAPIs(api_backend_, api_config_);
  auto own = ServiceAPIs(*this, api_config_);
  apis.insert(apis.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  return apis;
}

// There is no peer-to-peer protocol handler to start.
support::Error Ethereum::Start() { return {}; }

support::Error Ethereum::Stop() {
  // A second call does nothing and also returns success; a concurrent one waits until the first
  // has finished. The database closes last because the chain uses it until it has stopped.
  std::call_once(stop_once_, [this] {
    if (filter_api_) filter_api_->Stop();
    if (blockchain_) blockchain_->Stop();
    if (tx_pool_) tx_pool_->Stop();
    event_mux_.Stop();
    if (chain_db_) chain_db_->Close();
  });
  return {};
}

support::Result<common::Address> Ethereum::Etherbase() const {
  {
    std::shared_lock lock(lock_);
    // The zero address means that none is set, so passing it to SetEtherbase brings back the
    // wallet fallback. The lock is released before the account manager is asked.
    if (etherbase_ != common::Address{}) return etherbase_;
  }
  const auto wallets = account_manager_.Wallets();
  if (!wallets.empty()) {
    // Only the first wallet is looked at; if it has no accounts, the answer is ErrNoEtherbase.
    const auto accounts = wallets.front()->Accounts();
    if (!accounts.empty()) return accounts.front().Address;
  }
  return support::Fail(ErrNoEtherbase);
}

void Ethereum::SetEtherbase(const common::Address& etherbase) {
  std::unique_lock lock(lock_);
  etherbase_ = etherbase;
}

support::BigInt Ethereum::GasPrice() const {
  std::shared_lock lock(lock_);
  return gas_price_;
}

}  // namespace tarncore::eth
