#include "tarncore/core/blockchain.h"

#include <gtest/gtest.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/table.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <mutex>
#include <thread>

#include "support/hex.h"
#include "support/testutil_child.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/block_validator.h"
#include "tarncore/core/chain_keys.h"
#include "tarncore/core/chain_makers.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/testutil_system_contracts.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/params/protocol_params.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core {
namespace {

using support::BigInt;
using EventPtr = event::TypeMuxSubscription::EventPtr;

// A contract that logs one empty entry per call: PUSH1 0 PUSH1 0 LOG0 STOP.
const common::Address kLogger = common::HexToAddress("0x00000000000000000000000000000000000000aa");

// A funded account, a logging contract, a chain over a memory store, and a
// second store with the same genesis for generating blocks.
struct Fixture {
  params::ChainConfig config;
  crypto::PrivateKey key = *crypto::HexToECDSA("b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
  common::Address addr = crypto::PubkeyToAddress(key.pub);
  Genesis genesis;
  std::unique_ptr<consensus::ethash::Ethash> engine = consensus::ethash::Ethash::NewFaker();
  event::TypeMux mux;
  ethdb::MemDatabase gen_db;
  types::BlockPtr genesis_block;

  // extra: more genesis accounts.
  explicit Fixture(params::ChainConfig c = params::TestChainConfig(), GenesisAlloc extra = {})
      : config(std::move(c)) {
    genesis.Config = config;
    genesis.Alloc = std::move(extra);
    genesis.Alloc[addr].Balance = *BigInt::FromString("1000000000000000000000");
    genesis.Alloc[kLogger].Code = {0x60, 0x00, 0x60, 0x00, 0xa0, 0x00};
    genesis.Alloc[kLogger].Balance = BigInt(0);
    genesis_block = genesis.MustCommit(gen_db);
  }

  std::unique_ptr<BlockChain> NewChain(ethdb::Database& db) {
    genesis.MustCommit(db);
    auto chain = BlockChain::New(db, config, *engine, &mux, {});
    EXPECT_TRUE(chain) << chain.error().Text();
    return std::move(*chain);
  }

  // n blocks on parent; each calls the logging contract when with_logs,
  // with coinbase set to the given byte so forks differ, and time_offset
  // seconds added to every block's 10-second gap.
  std::vector<types::BlockPtr> Generate(const types::BlockPtr& parent, size_t n, bool with_logs, uint8_t coinbase,
                                        int64_t time_offset = 0) {
    auto blocks = GenerateChain(config, parent, *engine, gen_db, n, [&](size_t, BlockGen& b) {
      b.SetCoinbase(common::Address(std::array<uint8_t, 20>{coinbase}));
      if (time_offset != 0) b.OffsetTime(time_offset);
      if (!with_logs) return;
      auto tx = types::NewTransaction(b.TxNonce(addr), kLogger, BigInt(0), BigInt(50000), BigInt(1), {});
      auto signer = types::MakeSigner(config, b.header());
      b.AddTx(*types::SignTx(*tx, *signer, key));
    });
    EXPECT_TRUE(blocks) << blocks.error().Text();
    return *blocks;
  }
};

// A chain over a LevelDB store, opened as a restarted node opens it, and
// stopped and closed when it goes.
struct StoredChain {
  std::unique_ptr<ethdb::LDBDatabase> db;
  std::unique_ptr<BlockChain> chain;

  ~StoredChain() {
    if (chain) chain->Stop();
    chain.reset();
    if (db) db->Close();
  }
  // The nonce of addr in the head block's state.
  uint64_t Nonce(const common::Address& addr) const {
    auto state = chain->State();
    EXPECT_TRUE(state);
    return state ? (*state)->GetNonce(addr) : 0;
  }
};

// Opens the chain stored at path; null, with the test failed, when the
// store or the chain does not open.
std::unique_ptr<StoredChain> OpenStoredChain(Fixture& f, const std::filesystem::path& path) {
  auto db = ethdb::LDBDatabase::Open(path.string(), 16, 16);
  EXPECT_TRUE(db) << db.error().Text();
  if (!db) return nullptr;
  auto stored = std::make_unique<StoredChain>();
  stored->db = std::move(*db);
  auto chain = BlockChain::New(*stored->db, f.config, *f.engine, nullptr, {});
  EXPECT_TRUE(chain) << chain.error().Text();
  if (!chain) return nullptr;
  stored->chain = std::move(*chain);
  return stored;
}

// Reads the next event, failing the test after a few seconds.
EventPtr Next(event::TypeMuxSubscription& sub) {
  auto ev = sub.Chan().RecvFor(std::chrono::seconds(5));
  EXPECT_TRUE(ev.has_value()) << "no event";
  return ev ? *ev : nullptr;
}

TEST(BlockChainTest, ImportMovesTheHeadAndPostsLogsHeadAndChainEventsInOrder) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  auto sub = f.mux.Subscribe<ChainLogsEvent, ChainHeadEvent, ChainEvent, ChainSideEvent>();
  const auto blocks = f.Generate(f.genesis_block, 2, true, 1);

  // One "Imported new chain segment" line for the import.
  std::vector<std::string> lines;
  std::mutex lines_mu;
  const log::HandlerPtr saved = log::Root().GetHandler();
  log::Root().SetHandler(log::FuncHandler([&](log::Record& rec) {
    std::lock_guard l(lines_mu);
    if (rec.Lvl <= log::Lvl::kInfo) lines.push_back(rec.Msg);
    return support::Error();
  }));
  const InsertResult r = chain->InsertChain(blocks);
  log::Root().SetHandler(saved);
  ASSERT_TRUE(r.err.IsNil()) << r.err.Text();
  EXPECT_EQ(lines, std::vector<std::string>{"Imported new chain segment"});
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks[1]->Hash());
  EXPECT_EQ(chain->CurrentHeader().Hash(), blocks[1]->Hash());
  EXPECT_EQ(chain->CurrentFastBlock()->Hash(), blocks[1]->Hash());
  EXPECT_EQ(GetCanonicalHash(db, 2), blocks[1]->Hash());
  const common::Hash tx = blocks[0]->Transactions()[0]->Hash();
  EXPECT_EQ(GetTransaction(db, tx).block_hash, blocks[0]->Hash());
  ASSERT_NE(GetReceipt(db, tx), nullptr);

  // The logs of the whole import first; then only the block that is still
  // the head gets a head event before its chain event.
  auto ev = Next(*sub);
  ASSERT_NE(ev, nullptr);
  ASSERT_NE(ev->As<ChainLogsEvent>(), nullptr);
  EXPECT_EQ(ev->As<ChainLogsEvent>()->size(), 2u);
  ev = Next(*sub);
  ASSERT_NE(ev->As<ChainEvent>(), nullptr);
  EXPECT_EQ(ev->As<ChainEvent>()->Hash, blocks[0]->Hash());
  EXPECT_EQ(ev->As<ChainEvent>()->Logs.size(), 1u);
  ev = Next(*sub);
  ASSERT_NE(ev->As<ChainHeadEvent>(), nullptr);
  EXPECT_EQ(ev->As<ChainHeadEvent>()->Block->Hash(), blocks[1]->Hash());
  ev = Next(*sub);
  ASSERT_NE(ev->As<ChainEvent>(), nullptr);
  EXPECT_EQ(ev->As<ChainEvent>()->Hash, blocks[1]->Hash());

  // Offering the same blocks again changes nothing.
  EXPECT_TRUE(chain->InsertChain(blocks).err.IsNil());
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks[1]->Hash());
}

TEST(BlockChainTest, NonContiguousImportFailsAndWritesNothing) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const auto blocks = f.Generate(f.genesis_block, 3, false, 1);
  const InsertResult r = chain->InsertChain({blocks[0], blocks[2]});
  EXPECT_EQ(r.index, 0u);
  EXPECT_TRUE(r.err.Text().starts_with("non contiguous insert: item 0 is #1 [")) << r.err.Text();
  EXPECT_NE(r.err.Text().find("], item 1 is #3 ["), std::string::npos) << r.err.Text();
  EXPECT_EQ(chain->CurrentBlock()->NumberU64(), 0u);
  EXPECT_FALSE(chain->HasBlock(blocks[0]->Hash(), 1));
}

TEST(BlockChainTest, InvalidBlockStopsTheImportAndIsListedAsBad) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const auto blocks = f.Generate(f.genesis_block, 3, true, 1);
  // The third block claims a different state root.
  types::Header forged = blocks[2]->GetHeader();
  forged.Root = common::Hash();
  const auto bad = blocks[2]->WithSeal(forged);
  auto sub = f.mux.Subscribe<ChainHeadEvent>();
  const InsertResult r = chain->InsertChain({blocks[0], blocks[1], bad});
  EXPECT_EQ(r.index, 2u);
  // The blocks before the bad one stay, and subscribers hear of the head.
  auto ev = Next(*sub);
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->As<ChainHeadEvent>()->Block->Hash(), blocks[1]->Hash());
  EXPECT_TRUE(r.err.Text().starts_with("invalid merkle root (remote: 0000")) << r.err.Text();
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks[1]->Hash());
  ASSERT_EQ(chain->BadBlocks().size(), 1u);
  EXPECT_EQ(chain->BadBlocks()[0].Hash, bad->Hash());
}

TEST(BlockChainTest, HeavierSideChainReorganisesAndRemovesLogs) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const auto main = f.Generate(f.genesis_block, 3, true, 1);
  ASSERT_TRUE(chain->InsertChain(main).err.IsNil());
  // Blocks 5 seconds apart are harder than blocks 10 seconds apart, so the
  // side chain overtakes the main chain at its third block.
  const auto side = f.Generate(f.genesis_block, 4, false, 2, -5);
  auto sub = f.mux.Subscribe<RemovedLogsEvent, RemovedTransactionEvent, ChainSideEvent, ChainHeadEvent>();

  const InsertResult r = chain->InsertChain(side);
  ASSERT_TRUE(r.err.IsNil()) << r.err.Text();
  EXPECT_EQ(chain->CurrentBlock()->Hash(), side[3]->Hash());
  for (uint64_t n = 1; n <= 4; ++n) EXPECT_EQ(GetCanonicalHash(db, n), side[n - 1]->Hash()) << n;
  EXPECT_EQ(chain->GetBlockByNumber(2)->Hash(), side[1]->Hash());
  // The dropped transactions are no longer found.
  for (const auto& b : main) EXPECT_EQ(GetTransaction(db, b->Transactions()[0]->Hash()).tx, nullptr);

  // Two side blocks before the switch, then the removals, then the head.
  size_t side_events = 0, removed_logs = 0, removed_txs = 0;
  bool head = false;
  while (!head) {
    auto ev = Next(*sub);
    ASSERT_NE(ev, nullptr);
    if (ev->As<ChainSideEvent>()) ++side_events;
    if (auto* l = ev->As<RemovedLogsEvent>()) {
      removed_logs += l->Logs.size();
      for (const auto& lg : l->Logs) EXPECT_TRUE(lg->Removed);
    }
    if (auto* t = ev->As<RemovedTransactionEvent>()) removed_txs += t->Txs.size();
    if (auto* h = ev->As<ChainHeadEvent>()) head = h->Block->Hash() == side[3]->Hash();
  }
  EXPECT_EQ(removed_logs, 3u);
  EXPECT_EQ(removed_txs, 3u);
  EXPECT_EQ(side_events, 2u + 3u);  // side[0], side[1] stored aside; main's 3 blocks dropped
}

TEST(BlockChainTest, EqualTotalDifficultyIsACoinToss) {
  Fixture f;
  const auto a = f.Generate(f.genesis_block, 1, false, 1)[0];
  const auto b = f.Generate(f.genesis_block, 1, false, 2)[0];
  ASSERT_EQ(a->Difficulty(), b->Difficulty());
  constexpr int kAttempts = 40;
  int switched = 0;
  for (int i = 0; i < kAttempts; ++i) {
    ethdb::MemDatabase db;
    auto chain = f.NewChain(db);
    ASSERT_TRUE(chain->InsertChain({a}).err.IsNil());
    ASSERT_TRUE(chain->InsertChain({b}).err.IsNil());
    if (chain->CurrentBlock()->Hash() == b->Hash()) ++switched;
  }
  // About half; outside these bounds about once in a million runs.
  EXPECT_GE(switched, 6);
  EXPECT_LE(switched, kAttempts - 6);
}

// EIP-2935: from Prague each block's start stores its parent's hash in the
// history contract, at slot (number - 1) mod 8191, and the contract's get
// answers it; a chain whose genesis has no such contract runs without one.
TEST(BlockChainTest, PragueKeepsBlockHashesInTheHistoryContract) {
  params::ChainConfig config = params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  config.TerminalTotalDifficulty = BigInt(0);
  config.ShanghaiTime = config.CancunTime = config.PragueTime = 0;
  const common::Address& history = params::HistoryStorageAddress();
  for (const bool deployed : {true, false}) {
    SCOPED_TRACE(deployed ? "deployed" : "absent");
    GenesisAlloc alloc;
    if (deployed) alloc[history] = testutil::HistoryStorageAccount();
    Fixture f(config, alloc);
    auto blocks = GenerateChain(config, f.genesis_block, *f.engine, f.gen_db, 3, [](size_t, BlockGen&) {});
    ASSERT_TRUE(blocks) << blocks.error().Text();
    ethdb::MemDatabase db;
    auto chain = f.NewChain(db);
    const InsertResult r = chain->InsertChain(*blocks);
    ASSERT_TRUE(r.err.IsNil()) << r.err.Text();
    auto state = chain->State();
    ASSERT_TRUE(state);
    if (!deployed) {
      EXPECT_FALSE((*state)->Exist(history));
      continue;
    }
    const common::Hash hashes[] = {f.genesis_block->Hash(), (*blocks)[0]->Hash(), (*blocks)[1]->Hash()};
    for (uint64_t n = 0; n < 3; ++n) {
      EXPECT_EQ((*state)->GetState(history, common::BigToHash(BigInt::FromUint64(n))), hashes[n]) << n;
    }
    EXPECT_FALSE((*state)->Exist(params::SystemAddress()));
    // get(1) from an ordinary caller, in the block after the head.
    const types::Message msg(history, common::HexToAddress("0x00000000000000000000000000000000000000ee"), 0, BigInt(),
                             BigInt(100'000), BigInt(), common::BigToHash(BigInt(1)).Bytes(), false);
    types::Header next = (*blocks)[2]->header();
    next.Number = BigInt(4);
    vm::EVM evm(NewEVMContext(msg, next, chain.get(), std::nullopt), **state, config, vm::Config{});
    GasPool gp;
    gp.AddGas(BigInt(100'000));
    const MessageResult got = ApplyMessage(evm, msg, gp);
    ASSERT_FALSE(got.err) << got.err.Text();
    EXPECT_FALSE(got.vm_err) << got.vm_err.Text();
    EXPECT_EQ(common::BytesToHash(got.ret), hashes[1]);
  }
}

// EIP-4788's beacon roots contract, as deployed (its runtime code).
constexpr const char* kBeaconRootsCode =
    "3373fffffffffffffffffffffffffffffffffffffffe14604d57602036146024575f5ffd5b5f35801560495762001fff810690815414603c"
    "575f5ffd5b62001fff01545f5260205ff35b5f5ffd5b62001fff42064281555f359062001fff015500";

// A chain that starts merged and runs Cancun from block 0: difficulty 0
// and no reward, each rule set's header fields, the beacon roots system call
// keeping every block's parent beacon block root under its time, withdrawals
// credited, and past the merge the block imported last is the head.
TEST(BlockChainTest, MergedCancunChain) {
  params::ChainConfig config = params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  config.TerminalTotalDifficulty = BigInt(0);
  config.ShanghaiTime = config.CancunTime = 0;
  GenesisAlloc alloc;
  alloc[params::BeaconRootsAddress()].Code = *support::HexDecode(kBeaconRootsCode);
  Fixture f(config, alloc);
  const types::Header& g = f.genesis_block->header();
  EXPECT_EQ(g.Difficulty, BigInt());
  EXPECT_EQ(g.WithdrawalsHash, types::EmptyRootHash);
  EXPECT_EQ(g.ParentBeaconRoot, common::Hash());
  EXPECT_EQ(g.ExcessBlobGas, 0u);
  EXPECT_FALSE(g.RequestsHash.has_value());
  ASSERT_TRUE(f.genesis_block->Withdrawals().has_value());

  const common::Address coinbase = common::HexToAddress("0x00000000000000000000000000000000000000cc");
  const common::Address recipient = common::HexToAddress("0x00000000000000000000000000000000000000dd");
  auto generate = [&](const types::BlockPtr& parent, size_t n, uint8_t salt) {
    auto blocks = GenerateChain(config, parent, *f.engine, f.gen_db, n, [&](size_t i, BlockGen& b) {
      b.SetCoinbase(coinbase);
      b.SetParentBeaconRoot(common::BytesToHash(std::vector<uint8_t>{salt, static_cast<uint8_t>(i + 1)}));
      b.AddWithdrawal({i, 7, recipient, 5});
      auto tx = types::NewTransaction(b.TxNonce(f.addr), kLogger, BigInt(0), BigInt(50000), BigInt(2'000'000'000), {});
      b.AddTx(*types::SignTx(*tx, *types::MakeSigner(config, b.header()), f.key));
    });
    EXPECT_TRUE(blocks) << blocks.error().Text();
    return *blocks;
  };
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const auto blocks = generate(f.genesis_block, 2, 0xaa);
  const InsertResult r = chain->InsertChain(blocks);
  ASSERT_TRUE(r.err.IsNil()) << r.err.Text();
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks[1]->Hash());

  auto state = chain->State();
  ASSERT_TRUE(state);
  BigInt fees;
  for (const auto& b : blocks) {
    const types::Header& h = b->header();
    EXPECT_EQ(h.Difficulty, BigInt());
    EXPECT_EQ(h.Nonce, types::BlockNonce());
    EXPECT_EQ(h.BlobGasUsed, 0u);
    EXPECT_EQ(h.ExcessBlobGas, 0u);
    EXPECT_EQ(h.WithdrawalsHash, types::DeriveSha(*b->Withdrawals()));
    const uint64_t time = h.Time.Uint64();
    const auto slot = [](uint64_t n) { return common::BigToHash(BigInt::FromUint64(n)); };
    EXPECT_EQ((*state)->GetState(params::BeaconRootsAddress(), slot(time % 8191)), slot(time));
    EXPECT_EQ((*state)->GetState(params::BeaconRootsAddress(), slot(time % 8191 + 8191)), *h.ParentBeaconRoot);
    fees += h.GasUsed * (BigInt(2'000'000'000) - *h.BaseFee);
  }
  // The coinbase earns the tips only; each withdrawal credits 5 gwei.
  EXPECT_EQ((*state)->GetBalance(coinbase), fees);
  EXPECT_EQ((*state)->GetBalance(recipient), BigInt(10'000'000'000));
  EXPECT_FALSE((*state)->Exist(params::SystemAddress()));

  // A sibling of the head, as heavy as it, becomes the head because it came
  // last; so does the old head offered again on top of nothing new.
  const auto sibling = generate(blocks[0], 1, 0xbb);
  ASSERT_TRUE(chain->InsertChain(sibling).err.IsNil());
  EXPECT_EQ(chain->CurrentBlock()->Hash(), sibling[0]->Hash());
  EXPECT_EQ(GetCanonicalHash(db, 2), sibling[0]->Hash());

  // A block whose withdrawals do not match its root is refused.
  const auto next = generate(sibling[0], 1, 0xcc)[0];
  const auto forged = next->WithBody({next->Transactions(), {}, types::Withdrawals{}});
  const InsertResult bad = chain->InsertChain({forged});
  EXPECT_TRUE(bad.err.Text().starts_with("withdrawals root hash mismatch")) << bad.err.Text();
}

TEST(BlockChainTest, FutureBlocksAreRefusedBeyond30SecondsAndQueuedBelow) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  auto at = [&](int64_t ahead, uint8_t coinbase) {
    return f.Generate(f.genesis_block, 1, false, coinbase, now + ahead - 10)[0];
  };
  // 31 seconds would do; the margin keeps a second boundary between here
  // and the import from making the test flaky.
  const auto far = at(33, 1);
  InsertResult r = chain->InsertChain({far});
  EXPECT_TRUE(r.err.Text().starts_with("future block: " + far->Time().String() + " > ")) << r.err.Text();
  EXPECT_EQ(chain->CurrentBlock()->NumberU64(), 0u);

  const auto queued = at(20, 2);
  r = chain->InsertChain({queued});
  EXPECT_TRUE(r.err.IsNil()) << r.err.Text();
  EXPECT_EQ(chain->CurrentBlock()->NumberU64(), 0u);

  // A block just ahead is queued and imported by the retry once its time
  // has come.
  const auto soon = at(1, 3);
  EXPECT_TRUE(chain->InsertChain({soon}).err.IsNil());
  EXPECT_EQ(chain->CurrentBlock()->NumberU64(), 0u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (chain->CurrentBlock()->Hash() != soon->Hash() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(chain->CurrentBlock()->Hash(), soon->Hash());
}

TEST(BlockChainTest, SetHeadRewindsEveryHead) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const auto blocks = f.Generate(f.genesis_block, 5, true, 1);
  ASSERT_TRUE(chain->InsertChain(blocks).err.IsNil());
  ASSERT_TRUE(chain->SetHead(2).IsNil());
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks[1]->Hash());
  EXPECT_EQ(chain->CurrentHeader().Hash(), blocks[1]->Hash());
  EXPECT_LE(chain->CurrentFastBlock()->NumberU64(), 2u);
  EXPECT_EQ(chain->GetBlockByNumber(3), nullptr);
  EXPECT_EQ(chain->GetBlockByHash(blocks[3]->Hash()), nullptr);
  // The rewound blocks can be imported again.
  ASSERT_TRUE(chain->InsertChain({blocks[2], blocks[3]}).err.IsNil());
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks[3]->Hash());
}

TEST(BlockChainTest, ExportWritesTheCanonicalBlocksInOrder) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  const auto blocks = f.Generate(f.genesis_block, 3, true, 1);
  ASSERT_TRUE(chain->InsertChain(blocks).err.IsNil());
  std::vector<common::Hash> seen;
  const support::Error err = chain->Export([&](std::span<const uint8_t> rlp) {
    types::Block b;
    if (support::Error e = rlp::DecodeBytes(rlp, b)) return e;
    seen.push_back(b.Hash());
    return support::Error();
  });
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_EQ(seen, (std::vector<common::Hash>{f.genesis_block->Hash(), blocks[0]->Hash(), blocks[1]->Hash(),
                                             blocks[2]->Hash()}));
  auto sink = [](std::span<const uint8_t>) { return support::Error(); };
  EXPECT_EQ(chain->ExportN(sink, 2, 1).Text(), "export failed: first (2) is greater than last (1)");
  EXPECT_EQ(chain->ExportN(sink, 2, 9).Text(), "export failed on #4: not found");
}

TEST(BlockChainTest, HeadersThenReceiptsAdvanceTheHeaderAndFastHeads) {
  Fixture f;
  ethdb::MemDatabase full_db;
  auto full = f.NewChain(full_db);
  const auto blocks = f.Generate(f.genesis_block, 3, true, 1);
  ASSERT_TRUE(full->InsertChain(blocks).err.IsNil());

  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  std::vector<types::Header> headers;
  for (const auto& b : blocks) headers.push_back(b->GetHeader());
  InsertResult r = chain->InsertHeaderChain({headers[0], headers[2]}, 1);
  EXPECT_TRUE(r.err.Text().starts_with("non contiguous insert: item 0 is #1 [")) << r.err.Text();
  r = chain->InsertHeaderChain(headers, 2);
  ASSERT_TRUE(r.err.IsNil()) << r.err.Text();
  EXPECT_EQ(chain->CurrentHeader().Hash(), blocks[2]->Hash());
  EXPECT_EQ(chain->CurrentBlock()->NumberU64(), 0u);
  EXPECT_EQ(GetCanonicalHash(db, 3), blocks[2]->Hash());

  // Receipts as the network carries them: consensus fields only.
  std::vector<types::Receipts> receipts;
  for (const auto& b : blocks) {
    types::Receipts rs;
    for (const auto& stored : GetBlockReceipts(full_db, b->Hash(), b->NumberU64())) {
      auto bare = std::make_shared<types::Receipt>(types::NewReceipt(stored->PostState, stored->CumulativeGasUsed));
      bare->Bloom = stored->Bloom;
      for (const auto& lg : stored->Logs) {
        auto l = std::make_shared<types::Log>();
        l->Address = lg->Address;
        l->Topics = lg->Topics;
        l->Data = lg->Data;
        bare->Logs.push_back(l);
      }
      rs.push_back(bare);
    }
    receipts.push_back(rs);
  }
  r = chain->InsertReceiptChain(blocks, receipts);
  ASSERT_TRUE(r.err.IsNil()) << r.err.Text();
  EXPECT_EQ(chain->CurrentFastBlock()->Hash(), blocks[2]->Hash());
  const common::Hash tx = blocks[1]->Transactions()[0]->Hash();
  const types::ReceiptPtr got = GetReceipt(db, tx);
  const types::ReceiptPtr want = GetReceipt(full_db, tx);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->TxHash, tx);
  EXPECT_EQ(got->GasUsed, want->GasUsed);
  ASSERT_EQ(got->Logs.size(), 1u);
  EXPECT_EQ(got->Logs[0]->BlockHash, blocks[1]->Hash());
  EXPECT_EQ(got->Logs[0]->BlockNumber, 2u);
  // Without the state the head block cannot move there.
  EXPECT_TRUE(chain->FastSyncCommitHead(blocks[2]->Hash()).Text().starts_with("non existent block ["));
}

TEST(BlockChainTest, CalcGasLimitMovesTowardsTheTarget) {
  struct Case {
    int64_t limit, used, want;
  };
  for (const Case& c : {Case{4712388, 0, 4712388}, Case{10000000, 0, 9990236}, Case{4712388, 4712388, 4714690},
                        Case{5000, 0, 5003}}) {
    types::Header h;
    h.GasLimit = BigInt(c.limit);
    h.GasUsed = BigInt(c.used);
    EXPECT_EQ(CalcGasLimit(*types::NewBlockWithHeader(h)), BigInt(c.want)) << c.limit << " " << c.used;
  }
}

// EIP-7934: from Osaka a block's RLP encoding may reach the cap, not pass
// it; before Osaka there is no cap.
TEST(BlockChainTest, OsakaBlocksAreCappedInSize) {
  const auto block_of = [](size_t data) {
    const auto tx = types::NewTransaction(0, common::Address(), BigInt(0), BigInt(21000), BigInt(1),
                                          std::vector<uint8_t>(data, 1));
    return types::NewBlock(types::Header(), {tx}, {}, {});
  };
  // The data that makes the block exactly as long as the cap.
  size_t data = params::MaxRLPBlockSize - block_of(0)->RlpLength();
  while (block_of(data)->RlpLength() > params::MaxRLPBlockSize) --data;
  ASSERT_EQ(block_of(data)->RlpLength(), params::MaxRLPBlockSize);
  params::Rules prague, osaka;
  prague.fork = params::Fork::Prague;
  osaka.fork = params::Fork::Osaka;
  EXPECT_FALSE(CheckBlockSize(*block_of(data), osaka));
  const support::Error over = CheckBlockSize(*block_of(data + 1), osaka);
  EXPECT_TRUE(support::Is(over, ErrBlockOversized));
  EXPECT_EQ(over.Text(), "block RLP size above the cap: 8388609 bytes, cap 8388608");
  EXPECT_FALSE(CheckBlockSize(*block_of(data + 1), prague));
}

// A subscriber that never reads holds up neither imports nor Stop.
TEST(BlockChainTest, NeverReadingSubscriberBlocksNeitherImportsNorStop) {
  Fixture f;
  ethdb::MemDatabase db;
  auto chain = f.NewChain(db);
  auto stalled = f.mux.Subscribe<ChainEvent, ChainHeadEvent>();
  const auto blocks = f.Generate(f.genesis_block, 2000, false, 1);
  auto done = std::async(std::launch::async, [&] {
    for (const types::BlockPtr& b : blocks) {
      if (support::Error err = chain->InsertChain({b}).err) return err;
    }
    chain->Stop();
    return support::Error();
  });
  if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "imports or Stop stalled behind a subscriber that never reads";
    std::_Exit(1);  // the stalled thread cannot be joined
  }
  const support::Error err = done.get();
  EXPECT_TRUE(err.IsNil()) << err.Text();
  EXPECT_EQ(chain->CurrentBlock()->Hash(), blocks.back()->Hash());
}

// A process killed right after importing reopens the store with the same
// head: every head pointer is written before InsertChain returns.
TEST(BlockChainTest, KilledProcessRestartsWithTheSameHead) {
  const auto dir = std::filesystem::temp_directory_path() / ("quillon-chain-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  Fixture f;
  const auto blocks = f.Generate(f.genesis_block, 5, true, 1);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    auto db = ethdb::LDBDatabase::Open(dir.string(), 16, 16);
    if (!db) _exit(3);
    f.genesis.MustCommit(**db);
    auto chain = BlockChain::New(**db, f.config, *f.engine, nullptr, {});
    if (!chain || (*chain)->InsertChain(blocks).err) _exit(4);
    const common::Hash head = (*chain)->LastBlockHash();
    if (write(fds[1], head.data(), head.size()) != static_cast<ssize_t>(head.size())) _exit(5);
    pause();  // killed here, with the store still open
    _exit(0);
  }
  close(fds[1]);
  common::Hash reported;
  ASSERT_EQ(read(fds[0], reported.data(), reported.size()), static_cast<ssize_t>(reported.size()));
  close(fds[0]);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  EXPECT_EQ(reported, blocks[4]->Hash());
  {
    const auto stored = OpenStoredChain(f, dir);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->chain->CurrentBlock()->Hash(), blocks[4]->Hash());
    EXPECT_EQ(stored->chain->CurrentHeader().Hash(), blocks[4]->Hash());
    EXPECT_EQ(stored->Nonce(f.addr), 5u);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarncore::core

namespace tarncore::core {
namespace {

// The importing half of the test below, run in a process of its own (the
// test program started again with QUILLON_CRASH_DIR set): imports the
// blocks stored in <dir>/blocks in runs of eight, from the stored head on,
// and writes one byte to the descriptor in QUILLON_CRASH_FD before the
// first run.
TEST(BlockChainCrashChild, ImportsUntilKilled) {
  const char* dir = std::getenv("QUILLON_CRASH_DIR");
  const char* fd = std::getenv("QUILLON_CRASH_FD");
  if (dir == nullptr || fd == nullptr) GTEST_SKIP() << "run by KilledImportsLeaveEveryCanonicalBlockComplete";
  Fixture f;
  std::vector<types::BlockPtr> blocks;
  {
    std::ifstream in(std::filesystem::path(dir) / "blocks", std::ios::binary);
    uint32_t size = 0;
    while (in.read(reinterpret_cast<char*>(&size), sizeof size)) {
      std::vector<uint8_t> raw(size);
      ASSERT_TRUE(in.read(reinterpret_cast<char*>(raw.data()), size));
      types::Block b;
      ASSERT_TRUE(rlp::DecodeBytes(raw, b).IsNil());
      blocks.push_back(std::make_shared<types::Block>(std::move(b)));
    }
  }
  auto db = ethdb::LDBDatabase::Open((std::filesystem::path(dir) / "db").string(), 16, 16);
  ASSERT_TRUE(db) << db.error().Text();
  if (GetCanonicalHash(**db, 0).IsZero()) f.genesis.MustCommit(**db);
  auto chain = BlockChain::New(**db, f.config, *f.engine, nullptr, {});
  ASSERT_TRUE(chain) << chain.error().Text();
  const char ready = 'r';
  ASSERT_EQ(write(std::atoi(fd), &ready, 1), 1);
  for (size_t next = (*chain)->CurrentBlock()->NumberU64(); next < blocks.size(); next += 8) {
    const std::vector<types::BlockPtr> run(blocks.begin() + next, blocks.begin() + std::min(next + 8, blocks.size()));
    ASSERT_TRUE((*chain)->InsertChain(run).err.IsNil());
  }
}

// SIGKILL at random moments of a long import, mostly inside InsertChain:
// after every restart each canonical block has its body, receipts and
// transaction lookups, the head's state opens with the nonce of every
// transaction in it, and the head never moves back.
TEST(BlockChainTest, KilledImportsLeaveEveryCanonicalBlockComplete) {
  const auto dir = std::filesystem::temp_directory_path() / ("quillon-crash-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Fixture f;
  constexpr size_t kBlocks = 3000;
  const auto blocks = f.Generate(f.genesis_block, kBlocks, true, 1);
  {
    std::ofstream out(dir / "blocks", std::ios::binary);
    for (const types::BlockPtr& b : blocks) {
      const auto raw = *rlp::EncodeToBytes(*b);
      const uint32_t size = static_cast<uint32_t>(raw.size());
      out.write(reinterpret_cast<const char*>(&size), sizeof size);
      out.write(reinterpret_cast<const char*>(raw.data()), size);
    }
  }

  std::mt19937 rng(std::random_device{}());
  uint64_t last_head = 0;
  uint64_t highest = 0;
  int kills = 0;
  for (int round = 0; round < 80 && kills < 25; ++round) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
    // A fresh program: the parent's LevelDB background thread would not
    // survive a fork.
    const pid_t pid = support::testutil::StartTestInChild(
        "BlockChainCrashChild.*", {"QUILLON_CRASH_DIR=" + dir.string(), "QUILLON_CRASH_FD=" + std::to_string(fds[1])});
    close(fds[1]);
    ASSERT_GE(pid, 0);
    char ready = 0;
    const bool started = read(fds[0], &ready, 1) == 1;
    close(fds[0]);
    if (started) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 40000));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status)) {
      // Our SIGKILL; any other signal is the importer crashing on its own.
      ASSERT_EQ(WTERMSIG(status), SIGKILL) << "the importing process died of signal " << WTERMSIG(status);
      ++kills;
    } else {
      ASSERT_EQ(WEXITSTATUS(status), 0) << "the importing process failed";
    }

    auto stored = OpenStoredChain(f, dir / "db");
    ASSERT_TRUE(stored);
    ethdb::Database& db = *stored->db;
    const types::BlockPtr head = stored->chain->CurrentBlock();
    const uint64_t n = head->NumberU64();
    EXPECT_GE(n, last_head) << "round " << round;
    last_head = n;
    highest = std::max(highest, n);
    EXPECT_EQ(stored->chain->CurrentHeader().Hash(), head->Hash());
    for (uint64_t i = 1; i <= n; ++i) {
      const common::Hash hash = GetCanonicalHash(db, i);
      ASSERT_EQ(hash, blocks[i - 1]->Hash()) << "block " << i << ", round " << round;
      ASSERT_TRUE(GetBody(db, hash, i)) << "block " << i << ", round " << round;
      ASSERT_EQ(GetBlockReceipts(db, hash, i).size(), 1u) << "block " << i << ", round " << round;
      const common::Hash tx = blocks[i - 1]->Transactions()[0]->Hash();
      ASSERT_EQ(GetTransaction(db, tx).block_hash, hash) << "block " << i << ", round " << round;
      ASSERT_NE(GetReceipt(db, tx), nullptr) << "block " << i << ", round " << round;
    }
    EXPECT_EQ(stored->Nonce(f.addr), n) << "round " << round;
    stored.reset();
    if (n == kBlocks) {
      // The import reached the end before a kill (a fast machine): start
      // over, so the remaining rounds are killed mid-import again.
      std::filesystem::remove_all(dir / "db");
      last_head = 0;
    }
  }
  EXPECT_GE(kills, 20);
  // The importer got somewhere (the last round may have started over on an
  // empty store).
  EXPECT_GT(highest, 0u);
  RecordProperty("kills", kills);
  RecordProperty("head", static_cast<int>(highest));
  std::filesystem::remove_all(dir);
}


// Where the data block holding key starts and where the next one starts, in
// the table file at path (keys in a table carry an 8-byte tag after the key).
std::optional<std::pair<uint64_t, uint64_t>> BlockHolding(const std::string& path, std::string_view key) {
  leveldb::RandomAccessFile* raw_file = nullptr;
  if (!leveldb::Env::Default()->NewRandomAccessFile(path, &raw_file).ok()) return std::nullopt;
  std::unique_ptr<leveldb::RandomAccessFile> file(raw_file);
  leveldb::Table* raw_table = nullptr;
  if (!leveldb::Table::Open(leveldb::Options(), file.get(), std::filesystem::file_size(path), &raw_table).ok()) {
    return std::nullopt;
  }
  std::unique_ptr<leveldb::Table> table(raw_table);
  std::unique_ptr<leveldb::Iterator> it(table->NewIterator(leveldb::ReadOptions()));
  const leveldb::Slice user(key.data(), key.size());
  it->Seek(user);
  if (!it->Valid() || it->key().size() != user.size() + 8 || !it->key().starts_with(user)) return std::nullopt;
  const uint64_t start = table->ApproximateOffsetOf(it->key());
  for (it->Next(); it->Valid(); it->Next()) {
    if (const uint64_t next = table->ApproximateOffsetOf(it->key()); next != start) return std::pair(start, next);
  }
  return std::nullopt;
}

// A table file damaged where the head block's body is stored: whether
// LevelDB notices at open (the store is then refused until the operator
// repairs it) or only when the block is read, the chain opens with its head
// on the newest block whose body and state are intact, says at error level
// what was lost, and imports the lost blocks again.
TEST(BlockChainTest, DamagedTableMovesTheHeadBackToCompleteData) {
  Fixture f;
  constexpr size_t kBlocks = 200;
  const auto blocks = f.Generate(f.genesis_block, kBlocks, true, 1);
  const types::BlockPtr& head = blocks.back();
  for (const bool repaired : {false, true}) {
    SCOPED_TRACE(repaired ? "repaired at open" : "found when read");
    const auto dir = std::filesystem::temp_directory_path() /
                     ("quillon-damaged-" + std::to_string(getpid()) + (repaired ? "-r" : "-n"));
    std::filesystem::remove_all(dir);
    {
      auto db = ethdb::LDBDatabase::Open(dir.string(), 16, 16);
      ASSERT_TRUE(db);
      auto chain = f.NewChain(**db);
      ASSERT_TRUE(chain->InsertChain(blocks).err.IsNil());
      chain->Stop();
      chain.reset();
      (*db)->LDB()->CompactRange(nullptr, nullptr);  // everything into table files
      (*db)->Close();
    }
    const Bytes body_key = BodyKey(kBlocks, head->Hash());
    bool damaged = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      if (entry.path().extension() != ".ldb") continue;
      const auto body = BlockHolding(entry.path().string(), std::string_view(reinterpret_cast<const char*>(body_key.data()), body_key.size()));
      if (!body) continue;
      const auto pointer = BlockHolding(entry.path().string(), headBlockKey);
      ASSERT_TRUE(!pointer || pointer->first != body->first) << "the head pointer shares the damaged block";
      // An unknown compression type in the block's trailer: every read of it fails.
      std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
      file.seekp(static_cast<std::streamoff>(body->second - 5));
      file.put('\x7f');
      damaged = file.good();
    }
    ASSERT_TRUE(damaged) << "no table holds the head's body";
    if (repaired) {
      std::ofstream(dir / "CURRENT", std::ios::trunc) << "garbage";  // the open reports corruption
      auto refused = ethdb::LDBDatabase::Open(dir.string(), 16, 16);
      ASSERT_FALSE(refused) << "a damaged store opened unrepaired";
      EXPECT_TRUE(refused.error().Text().starts_with("the database is damaged")) << refused.error().Text();
      ASSERT_FALSE(ethdb::LDBDatabase::Repair(dir.string()));  // what `quillon repair` does
    }

    std::vector<std::string> errors;
    std::mutex errors_mu;
    const log::HandlerPtr saved = log::Root().GetHandler();
    log::Root().SetHandler(log::FuncHandler([&](log::Record& rec) {
      std::lock_guard l(errors_mu);
      if (rec.Lvl <= log::Lvl::kError) errors.push_back(rec.Msg);
      return support::Error();
    }));
    auto stored = OpenStoredChain(f, dir);
    log::Root().SetHandler(saved);
    ASSERT_TRUE(stored);
    ethdb::Database& db = *stored->db;
    BlockChain& chain = *stored->chain;
    EXPECT_EQ(errors, std::vector<std::string>{"Head block data missing, moved the head back to the newest complete block"});

    const uint64_t n = chain.CurrentBlock()->NumberU64();
    EXPECT_LT(n, kBlocks);
    EXPECT_GT(n, kBlocks / 2) << "lost more than the damaged block";
    EXPECT_EQ(chain.CurrentHeader().Hash(), chain.CurrentBlock()->Hash());
    EXPECT_EQ(GetHeadBlockHash(db), blocks[n - 1]->Hash());
    EXPECT_TRUE(GetCanonicalHash(db, n + 1).IsZero());
    for (uint64_t i = 1; i <= n; ++i) {
      ASSERT_EQ(GetCanonicalHash(db, i), blocks[i - 1]->Hash()) << "block " << i;
      ASSERT_TRUE(GetBody(db, blocks[i - 1]->Hash(), i)) << "block " << i;
    }
    EXPECT_EQ(stored->Nonce(f.addr), n);

    const std::vector<types::BlockPtr> lost(blocks.begin() + static_cast<std::ptrdiff_t>(n), blocks.end());
    const InsertResult again = chain.InsertChain(lost);
    EXPECT_TRUE(again.err.IsNil()) << again.err.Text();
    EXPECT_EQ(chain.CurrentBlock()->Hash(), head->Hash());
    stored.reset();
    std::filesystem::remove_all(dir);
  }
}

// The fork choice around the merge: the heavier chain before it; once the
// head is past it, the block imported last, as long as its own chain is past
// it too (a side chain short of the terminal difficulty never takes over).
TEST(ForkChoice, HeavierChainBeforeTheMergeLastImportedAfter) {
  params::ChainConfig config = params::AllProtocolChanges();
  config.TerminalTotalDifficulty = BigInt(100);
  struct Case { int local, external; bool takes; };
  for (const Case c : {Case{50, 60, true}, Case{60, 50, false}, Case{90, 100, true},
                       Case{100, 100, true}, Case{150, 100, true}, Case{100, 150, true},
                       Case{100, 99, false}, Case{150, 60, false}}) {
    EXPECT_EQ(TakesHead(config, BigInt(c.local), BigInt(c.external)), c.takes)
        << "local " << c.local << ", external " << c.external;
  }
  config.TerminalTotalDifficulty.reset();
  EXPECT_FALSE(TakesHead(config, BigInt(150), BigInt(100)));
}

}  // namespace
}  // namespace tarncore::core
