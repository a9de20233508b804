/*
 * Answers the RPC layer's backend calls from a chain, pool and pending block that live in one
 * process. The constructor commits the genesis, imports any generated blocks, then starts the pool
 * and account manager on that chain, and ends by building an empty pending block. Reads of
 * "pending" use a block and state swapped in together under one mutex, while other block reads go
 * to the chain. SendTx only feeds the pool, so a transaction shows up in the pending block only
 * when SetPending is given it. Setup failures abort the process instead of being reported.
 */
#include "tarncore/internal/ethapi/testutil.h"

#include <unistd.h>

#include <cstdlib>

#include "tarncore/core/block_validator.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::internal::ethapi::testutil {

// mkdtemp replaces the X's in the buffer it is given, so the template has to be a writable string,
// and the final name is read back from it.
TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ethapi-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

const crypto::PrivateKey& TestBackend::Key() {
  // Parsed on the first call and shared from then on, so that the returned reference stays valid.
  static const crypto::PrivateKey key =
      *crypto::HexToECDSA("b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
  return key;
}

common::Address TestBackend::KeyAddress() { return crypto::PubkeyToAddress(Key().pub); }

TestBackend::TestBackend(TestChainOptions options)
    : config_(options.config), engine_(consensus::ethash::Ethash::NewFaker()) {
  core::Genesis genesis;
  genesis.Config = config_;
  genesis.GasLimit = options.gas_limit;
  genesis.Alloc = options.alloc;
  // Runs after options.alloc is copied, so a caller's entry for this address keeps its other
  // fields and loses only its balance. The amount is 10^24 wei, or 1,000,000 ether.
  genesis.Alloc[KeyAddress()].Balance = *support::BigInt::FromString("1000000000000000000000000");
  // The same genesis goes into two databases. Blocks are generated against gen_db, and InsertChain
  // then has to execute them against db_ itself, as it would blocks from elsewhere.
  ethdb::MemDatabase gen_db;
  auto genesis_block = genesis.MustCommit(gen_db);
  genesis.MustCommit(db_);
  chain_ = std::move(*core::BlockChain::New(db_, config_, *engine_, &mux_, {}));
  if (options.blocks > 0) {
    auto blocks = core::GenerateChain(config_, genesis_block, *engine_, gen_db, options.blocks,
                                      options.gen ? options.gen : [](size_t, core::BlockGen&) {});
    if (!blocks) std::abort();
    if (auto r = chain_->InsertChain(*blocks); r.err) std::abort();
  }
  // The pool asks for state and gas limit through callbacks, so it follows the chain as blocks are
  // added. They capture this, hence the pool has to be stopped before chain_ goes away.
  pool_ = core::NewTxPool(core::TxPoolConfig{}, config_, mux_, [this] { return chain_->State(); },
                          [this] { return chain_->GasLimit(); });
  // As the service does at start: the pool follows the head's rules.
  pool_->SetHead(chain_->CurrentBlock()->header());
  std::vector<std::shared_ptr<accounts::Backend>> backends;
  // Without a directory keystore_ stays null and the manager gets no backends, so keystore() may
  // be called only when keydir was set.
  if (!options.keydir.empty()) {
    keystore_ = accounts::keystore::KeyStore::NewKeyStore(options.keydir.string(), 2, 1);
    if (!keystore_->ImportECDSA(Key(), kPassword)) std::abort();
    backends.push_back(keystore_);
  }
  manager_ = std::make_unique<accounts::Manager>(std::move(backends));
  // Ensures that a pending block and state exist before the first query, since the readers
  // dereference them without a check.
  SetPending({});
}

// Stops the users before what they use: the pool's callbacks read chain_, so the chain is stopped
// last.
TestBackend::~TestBackend() {
  manager_->Close();
  pool_->Stop();
  chain_->Stop();
}

void TestBackend::SetPending(const core::types::Transactions& txs) {
  auto parent = chain_->CurrentBlock();
  core::types::Header header;
  // Only the fields known before execution are set here. The child is stamped 10 seconds after its
  // parent and takes over the parent's difficulty.
  header.ParentHash = parent->Hash();
  header.Number = parent->Number() + support::BigInt(1);
  header.GasLimit = core::CalcGasLimit(*parent);
  header.Time = parent->Time() + support::BigInt(10);
  header.Difficulty = parent->Difficulty();
  auto state = *chain_->StateAt(parent->Root());
  core::GasPool gp;
  // One pool serves all the transactions, so together they cannot take more gas than the block's
  // limit.
  gp.AddGas(header.GasLimit);
  support::BigInt used;
  core::types::Receipts receipts;
  for (size_t i = 0; i < txs.size(); ++i) {
    // The block hash is left empty because it depends on the gas used and the state root, which
    // are known only after the last transaction.
    state->Prepare(txs[i]->Hash(), {}, static_cast<int>(i));
    auto r = core::ApplyTransaction(config_, chain_.get(), std::nullopt, gp, *state, header, *txs[i], used, {});
    if (r.err) std::abort();
    receipts.push_back(r.receipt);
  }
  // Has to follow the loop: used is the running total that ApplyTransaction adds to, and the root
  // must cover every transaction's changes.
  header.GasUsed = used;
  header.Root = state->IntermediateRoot(config_.IsEIP158(header.Number));
  auto block = core::types::NewBlock(header, txs, {}, receipts);
  // The lock covers just the swap, so execution does not hold up readers, and none of them can see
  // the new block with the old state.
  std::lock_guard g(pending_mu_);
  pending_block_ = std::move(block);
  pending_state_ = std::move(state);
}

// Generates straight into db_, which holds the head's state, unlike the constructor with its
// separate database. Transactions of the earlier pending block are dropped, as an empty one is
// built on the new head.
void TestBackend::Extend(size_t n, const std::function<void(size_t, core::BlockGen&)>& gen) {
  auto head = chain_->CurrentBlock();
  auto blocks = core::GenerateChain(config_, head, *engine_, db_, n, gen);
  if (!blocks) std::abort();
  if (auto r = chain_->InsertChain(*blocks); r.err) std::abort();
  SetPending({});
}

// Leaves the pending block as it was; call SetPending afterwards to have one on the new head.
void TestBackend::SetHead(uint64_t number) { (void)chain_->SetHead(number); }

support::Result<std::optional<core::types::Header>> TestBackend::HeaderByNumber(const rpc::Context& ctx,
                                                                                rpc::BlockNumber number) {
  auto block = BlockByNumber(ctx, number);
  if (!block) return support::Fail(block.error());
  // An unknown block is a success with no header, which callers have to tell apart from an error.
  if (!*block) return std::optional<core::types::Header>();
  return std::optional<core::types::Header>((*block)->header());
}

support::Result<core::types::BlockPtr> TestBackend::BlockByNumber(const rpc::Context&, rpc::BlockNumber number) {
  // The symbolic numbers are answered before the cast below, which would turn a negative value
  // into a huge height.
  if (number == rpc::PendingBlockNumber) {
    std::lock_guard g(pending_mu_);
    return pending_block_;
  }
  if (number == rpc::LatestBlockNumber) return chain_->CurrentBlock();
  return chain_->GetBlockByNumber(static_cast<uint64_t>(number.Int64()));
}

support::Result<StateAndHeader> TestBackend::StateAndHeaderByNumber(const rpc::Context& ctx,
                                                                    rpc::BlockNumber number) {
  if (number == rpc::PendingBlockNumber) {
    std::lock_guard g(pending_mu_);
    // Hands out a copy, since callers execute on the state they get and would otherwise change the
    // shared one. Copying under the lock also keeps state and header a matching pair.
    return StateAndHeader{pending_state_->Copy(), pending_block_->header()};
  }
  auto header = HeaderByNumber(ctx, number);
  if (!header) return support::Fail(header.error());
  if (!*header) return StateAndHeader{};
  auto state = chain_->StateAt((*header)->Root);
  if (!state) return support::Fail(state.error());
  return StateAndHeader{std::move(*state), std::move(*header)};
}

support::Result<core::types::BlockPtr> TestBackend::GetBlock(const rpc::Context&, const common::Hash& hash) {
  return chain_->GetBlockByHash(hash);
}

support::Result<core::types::Receipts> TestBackend::GetReceipts(const rpc::Context&, const common::Hash& hash) {
  // Receipts are stored under both number and hash, so the number is looked up first. An unknown
  // hash gives an empty list, not an error.
  const uint64_t number = core::GetBlockNumber(db_, hash);
  if (number == core::missingNumber) return core::types::Receipts{};
  return core::GetBlockReceipts(db_, hash, number);
}

support::Result<EVMRun> TestBackend::GetEVM(const rpc::Context&, const core::types::Message& msg,
                                            core::state::StateDB& state, const core::types::Header& header,
                                            core::vm::Config vm_config) {
  // The largest 256-bit value, 2^256 - 1. The sender receives it so that a call is not turned down
  // for lack of funds; this changes the caller's state in place.
  static const support::BigInt kMax = support::BigInt(1).Lsh(256) - support::BigInt(1);
  state.SetBalance(msg.From(), kMax);
  auto ctx = core::NewEVMContext(msg, header, chain_.get(), std::nullopt);
  auto evm = std::make_unique<core::vm::EVM>(std::move(ctx), state, config_, vm_config);
  return EVMRun{std::move(evm), [] { return support::Error(); }};
}

support::Error TestBackend::SendTx(const rpc::Context&, core::types::TransactionPtr tx) {
  // Marked as local first, so that the mark is already in place while Add runs.
  pool_->SetLocal(tx);
  return pool_->Add(tx);
}

support::Result<core::types::Transactions> TestBackend::GetPoolTransactions() {
  auto pending = pool_->Pending();
  if (!pending) return support::Fail(pending.error());
  core::types::Transactions out;
  // Flattens the lists held per sender: one sender's transactions stay together and in the pool's
  // order, but the result has no order across senders to rely on.
  for (auto& [addr, txs] : *pending) out.insert(out.end(), txs.begin(), txs.end());
  return out;
}

support::Result<uint64_t> TestBackend::GetPoolNonce(const rpc::Context&, const common::Address& addr) {
  // Asks the pool's own state, not the chain's, so that transactions still waiting can count.
  return pool_->State()->GetNonce(addr);
}

PoolStats TestBackend::Stats() {
  auto s = pool_->Stats();
  return {static_cast<int>(s.Pending), static_cast<int>(s.Queued)};
}

PoolContent TestBackend::TxPoolContent() {
  auto c = pool_->Content();
  return {std::move(c.Pending), std::move(c.Queued)};
}

}  // namespace tarncore::internal::ethapi::testutil
