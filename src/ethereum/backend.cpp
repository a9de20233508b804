/*
 * Passes the consensus application's block calls on to one shared BlockBuilder and runs the
 * Ethereum service around it. For each block the order is BeginBlock, DeliverTx per transaction,
 * EndBlock, Commit; ResetWork comes once before the first, since a successful Commit already
 * prepares the next block. The builder keeps the block and its lock, so these methods add only the
 * chain, the configuration and decoding through the seen-transaction cache. NewBackend wires
 * service, builder and event multiplexer together.
 */
#include "ethereum/backend.h"

#include "corvane/rpc/lib/client/http_client.h"
#include "ethereum/net_api.h"
#include "ethereum/tx_log.h"
#include "ethereum/tx_forwarder.h"
#include "tarncore/core/chain_events.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/eth/backend.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/service.h"

namespace ethereum {

namespace log = tarncore::log;

namespace {

// The lookup keeps the bare pointer, so the pool must outlive it. Without a pool the lookup itself
// is null.
SeenTxs::PoolLookup LookIn(core::TxPool* pool) {
  if (pool == nullptr) return nullptr;
  return [pool](const common::Hash& hash) { return pool->Get(hash); };
}

}  // namespace

Backend::Backend(core::BlockChain& chain, BackendConfig config, std::shared_ptr<BlockBuilder> block, core::TxPool* pool)
    : chain_(chain), pool_(pool), config_(config), pending_(std::move(block)), seen_(LookIn(pool_)) {}

// ethereum must not be null: chain_ and pool_ are taken from it. That works because ethereum_ is
// declared, and so initialized, before them.
Backend::Backend(std::shared_ptr<tarncore::eth::Ethereum> ethereum, BackendConfig config,
                 std::shared_ptr<BlockBuilder> block, std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client)
    : ethereum_(std::move(ethereum)),
      chain_(ethereum_->BlockChain()),
      pool_(&ethereum_->TxPool()),
      config_(config),
      pending_(std::move(block)),
      client_(std::move(client)),
      seen_(LookIn(pool_)) {}

Backend::~Backend() { (void)Stop(); }

std::vector<tarncore::rpc::API> Backend::APIs() {
  std::vector<tarncore::rpc::API> apis;
  if (!ethereum_) return apis;
  auto net = tarncore::rpc::MakeReceiver(std::make_shared<NetRPCService>(ethereum_->NetVersion()));
  bool has_net = false;
  for (tarncore::rpc::API& api : ethereum_->APIs()) {
    // Blocks come from Corvane: nothing here mines, so no mining method is
    // reachable.
    if (api.Namespace == "miner") continue;
    // Only the receiver is swapped; the entry keeps its place and its other fields.
    if (api.Namespace == "net") {
      api.Service = net;
      has_net = true;
    }
    apis.push_back(std::move(api));
  }
  // There is no peer-to-peer server to answer "net": answer it here.
  if (!has_net) apis.push_back(tarncore::rpc::API{"net", "1.0", net, true});
  return apis;
}

support::Error Backend::Start() {
  // Stop leaves forwarder_ set, so a second Start does nothing, even after a Stop.
  if (!ethereum_ || !client_ || forwarder_) return {};
  forwarder_ = std::make_unique<TxForwarder>(*client_);
  forwarder_->Start(ethereum_->EventMux(), [eth = ethereum_.get()] { return eth->TxPool().Pending(); });
  return {};
}

support::Error Backend::Stop() {
  if (forwarder_) forwarder_->Stop();
  if (ethereum_) (void)ethereum_->Stop();  // never fails
  return {};
}

support::Result<std::shared_ptr<Backend>> NewBackend(tarncore::node::ServiceContext& ctx,
                                                     const tarncore::eth::Config& config,
                                                     std::unique_ptr<corvane::rpc::lib::client::HTTPClient> client) {
  auto builder = std::make_shared<BlockBuilder>();
  auto eth = tarncore::eth::Ethereum::New(ctx, config, builder);
  if (!eth) return support::Fail(eth.error());
  // The builder had to exist before the service, so it gets the multiplexer only now; until then
  // accumulateRewards posts no logs.
  builder->setEventMux(&(*eth)->EventMux());
  // The pool reads its state at a new head; give it the current one now.
  if (support::Error err = (*eth)->EventMux().Post(core::ChainHeadEvent{(*eth)->BlockChain().CurrentBlock()})) {
    return support::Fail(err);
  }
  return std::make_shared<Backend>(std::move(*eth), BackendConfig{config.EnablePreimageRecording},
                                   std::move(builder), std::move(client));
}


support::Error Backend::BeginBlock(uint64_t time, uint64_t num_txs, const ConsensusData& consensus) {
  return pending_->updateHeaderWithTimeInfo(chain_, time, num_txs, consensus);
}

support::Result<DeliveredTx> Backend::DeliverTx(std::span<const uint8_t> bytes) {
  auto tx = seen_.Get(bytes, /*delivery=*/true);
  if (!tx) return support::Fail(tx.error());
  log::Debug("Got DeliverTx", "tx", TxValue(*tx));
  // A failed execution still gives a successful Result, with the error in DeliveredTx::err; only
  // undecodable bytes fail the Result.
  return DeliveredTx{*tx, DeliverTx(*tx)};
}

support::Error Backend::DeliverTx(const core::types::TransactionPtr& tx) {
  return pending_->deliverTx(chain_, config_.EnablePreimageRecording, tx);
}

// Needed before Commit: accumulateRewards also writes the header's GasUsed, which commit does not
// set.
support::Error Backend::EndBlock() { return pending_->accumulateRewards(); }

support::Result<common::Hash> Backend::Commit(const common::Address& receiver) {
  return pending_->commit(chain_, receiver);
}

support::Error Backend::ResetWork(const common::Address& receiver) {
  auto w = resetWork(chain_, receiver);
  if (!w) {
    // The receiver is kept even without a block, so the next BeginBlock tries again to build one
    // for it.
    pending_->setWork(nullptr, receiver);
    return w.error();
  }
  pending_->setWork(std::move(*w), receiver);
  return {};
}

support::BigInt Backend::GasLimit() const { return pending_->gasLimit(); }
support::BigInt Backend::BlockGasLimit() const { return pending_->blockGasLimit(); }
support::BigInt Backend::NextBlockGasLimit() const { return pending_->nextGasLimit(); }

}  // namespace ethereum
