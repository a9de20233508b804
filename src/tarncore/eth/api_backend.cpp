/*
 * Serves the RPC layer by forwarding its requests to the Ethereum service's chain, database and
 * transaction pool. Block, header and state lookups by number build on each other, and the pending
 * number ends at the miner's snapshot or, without one, at the head of the chain. The pool methods
 * take tx_mu_, so calls made through this object do not interleave.
 */
#include "tarncore/eth/api_backend.h"

#include "tarncore/core/database_util.h"
#include "tarncore/core/evm_context.h"
#include "tarncore/eth/backend.h"

namespace tarncore::eth {

// gpo_ receives *this while this object is still being built, so its constructor must not use
// members that are initialised later. pending may be null; Pending() then answers with the head.
EthApiBackend::EthApiBackend(Ethereum& eth, std::shared_ptr<miner::Pending> pending, const gasprice::Config& gpo)
    : eth_(eth), pending_(std::move(pending)), gpo_(*this, gpo) {}

accounts::Manager& EthApiBackend::AccountManager() { return eth_.AccountManager(); }
const params::ChainConfig& EthApiBackend::ChainConfig() const { return eth_.ChainConfig(); }
ethdb::Database& EthApiBackend::ChainDb() { return eth_.ChainDb(); }
event::TypeMux& EthApiBackend::EventMux() { return eth_.EventMux(); }
const core::ChainContext& EthApiBackend::ChainContext() { return eth_.BlockChain(); }

support::Result<internal::ethapi::EVMRun> EthApiBackend::GetEVM(const rpc::Context&, const core::types::Message& msg,
                                                                core::state::StateDB& state,
                                                                const core::types::Header& header,
                                                                core::vm::Config vm_config) {
  static const support::BigInt kMaxBalance = support::BigInt(1).Lsh(256) - support::BigInt(1);
  // Overwrites the sender's balance in the caller's state with 2^256 - 1, the largest 256-bit
  // value, so that a simulated call does not fail for lack of funds. Pass a state whose changes
  // can be thrown away.
  state.SetBalance(msg.From(), kMaxBalance);
  auto context = core::NewEVMContext(msg, header, &eth_.BlockChain(), std::nullopt);
  auto evm = std::make_unique<core::vm::EVM>(std::move(context), state, eth_.ChainConfig(), vm_config);
  return internal::ethapi::EVMRun{std::move(evm), [] { return support::Error(); }};
}

miner::PendingSnapshot EthApiBackend::Pending() {
  if (pending_) {
    // Before the first block in progress exists (while the node starts)
    // "pending" is the head.
    miner::PendingSnapshot snap = pending_->Snapshot();
    // Block and state are taken only as a pair; if either is absent, both are replaced by those of
    // the head.
    if (snap.block && snap.state) return snap;
  }
  miner::PendingSnapshot snap;
  snap.block = eth_.BlockChain().CurrentBlock();
  // The snapshot has no place for an error: when the state cannot be opened, state stays empty
  // beside a set block, so test it before use.
  if (auto state = eth_.BlockChain().StateAt(snap.block->Root())) snap.state = std::move(*state);
  return snap;
}

support::Result<core::types::BlockPtr> EthApiBackend::BlockByNumber(const rpc::Context&, rpc::BlockNumber number) {
  if (number == rpc::PendingBlockNumber) return Pending().block;
  if (number == rpc::LatestBlockNumber) return eth_.BlockChain().CurrentBlock();
  // Other negative numbers name no block and give a null pointer, not an error. Without this test
  // the cast below would turn -5 into 2^64 - 5.
  if (number.Int64() < 0) return core::types::BlockPtr();
  return eth_.BlockChain().GetBlockByNumber(static_cast<uint64_t>(number.Int64()));
}

support::Result<std::optional<core::types::Header>> EthApiBackend::HeaderByNumber(const rpc::Context& ctx,
                                                                                  rpc::BlockNumber number) {
  // The latest number and plain heights ask the chain for the header alone; the pending number and
  // other negatives go through BlockByNumber.
  if (number == rpc::LatestBlockNumber) return eth_.BlockChain().CurrentHeader();
  if (number != rpc::PendingBlockNumber && number.Int64() >= 0) {
    return eth_.BlockChain().GetHeaderByNumber(static_cast<uint64_t>(number.Int64()));
  }
  auto block = BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  if (!*block) return std::optional<core::types::Header>();
  return (*block)->header();
}

support::Result<StateAndHeader> EthApiBackend::StateAndHeaderByNumber(const rpc::Context& ctx,
                                                                      rpc::BlockNumber number) {
  StateAndHeader out;
  if (number == rpc::PendingBlockNumber) {
    // One snapshot supplies both header and state, so they belong together even if the miner moves
    // on meanwhile.
    miner::PendingSnapshot snap = Pending();
    if (!snap.block) return out;
    out.header = snap.block->header();
    out.state = std::move(snap.state);
    return out;
  }
  auto header = HeaderByNumber(ctx, number);
  if (!header) return support::Fail(header.error());
  // An unknown block is a success with both members empty, whereas a known header whose state
  // cannot be opened is an error.
  if (!*header) return out;
  auto state = eth_.BlockChain().StateAt((*header)->Root);
  if (!state) return support::Fail(state.error());
  out.state = std::move(*state);
  out.header = std::move(*header);
  return out;
}

support::Result<core::types::BlockPtr> EthApiBackend::GetBlock(const rpc::Context&, const common::Hash& hash) {
  return eth_.BlockChain().GetBlockByHash(hash);
}

support::Result<core::types::Receipts> EthApiBackend::GetReceipts(const rpc::Context&, const common::Hash& hash) {
  const uint64_t number = core::GetBlockNumber(eth_.ChainDb(), hash);
  // Receipts are looked up by hash and number together, so a hash without a recorded number yields
  // an empty list instead of an error.
  if (number == core::missingNumber) return core::types::Receipts();
  return core::GetBlockReceipts(eth_.ChainDb(), hash, number);
}

std::optional<support::BigInt> EthApiBackend::GetTd(const common::Hash& hash) {
  return eth_.BlockChain().GetTdByHash(hash);
}

support::Result<std::unique_ptr<core::state::StateDB>> EthApiBackend::StateAt(const common::Hash& root) {
  return eth_.BlockChain().StateAt(root);
}

void EthApiBackend::SetHead(uint64_t number) { (void)eth_.BlockChain().SetHead(number); }

core::types::BlockPtr EthApiBackend::CurrentBlock() { return eth_.BlockChain().CurrentBlock(); }

int EthApiBackend::ProtocolVersion() const { return static_cast<int>(eth_.EthVersion()); }

support::Error EthApiBackend::SendTx(const rpc::Context&, core::types::TransactionPtr tx) {
  eth_.TxPool().RecoverSender(tx);  // outside the lock: submissions recover their senders side by side
  // Held across both calls below, so no other pool call made through this object comes between
  // marking the transaction and adding it. The mark is not taken back here if Add fails.
  std::lock_guard lock(tx_mu_);
  eth_.TxPool().SetLocal(tx);
  return eth_.TxPool().Add(tx);
}

void EthApiBackend::RemoveTx(const common::Hash& hash) {
  std::lock_guard lock(tx_mu_);
  eth_.TxPool().Remove(hash);
}

support::Result<core::types::Transactions> EthApiBackend::GetPoolTransactions() {
  std::lock_guard lock(tx_mu_);
  auto pending = eth_.TxPool().Pending();
  if (!pending) return support::Fail(pending.error());
  core::types::Transactions txs;
  // Flattens the per-account lists: each account's transactions keep their order, while the
  // accounts follow the container's iteration order.
  for (auto& [addr, list] : *pending) txs.insert(txs.end(), list.begin(), list.end());
  return txs;
}

core::types::TransactionPtr EthApiBackend::GetPoolTransaction(const common::Hash& hash) {
  std::lock_guard lock(tx_mu_);
  return eth_.TxPool().Get(hash);
}

support::Result<uint64_t> EthApiBackend::GetPoolNonce(const rpc::Context&, const common::Address& addr) {
  std::lock_guard lock(tx_mu_);
  // Reads the nonce from the pool's own state, not from the state of the head block.
  return eth_.TxPool().State()->GetNonce(addr);
}

internal::ethapi::PoolStats EthApiBackend::Stats() {
  std::lock_guard lock(tx_mu_);
  const core::TxPoolStats stats = eth_.TxPool().Stats();
  return {static_cast<int>(stats.Pending), static_cast<int>(stats.Queued)};
}

internal::ethapi::PoolContent EthApiBackend::TxPoolContent() {
  std::lock_guard lock(tx_mu_);
  core::TxPoolContent content = eth_.TxPool().Content();
  // content is a local value, so its parts can be moved out without a further copy.
  return {std::move(content.Pending), std::move(content.Queued)};
}

}  // namespace tarncore::eth
