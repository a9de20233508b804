/*
 * Exercises the service over real data directories: what New refuses, how it rewinds a stored
 * chain when the configuration changes, how pending and latest queries differ, and how a chain is
 * exported and imported. A test makes a TempDir, then a Context over it, then a service through
 * MustNew, and feeds it blocks generated in a separate in-memory database. Tests that reopen a
 * directory call Stop first, which closes the chain database, and use a new Context, because Stop
 * also stops the multiplexer the old one lent out.
 */
#include "tarncore/eth/backend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/chain_makers.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/eth/api_backend.h"
#include "tarncore/eth/chain_io.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::eth {
namespace {

namespace fs = std::filesystem;
using support::BigInt;

// Owns a directory for one test and deletes it with its contents at the end. Declare it before the
// Context and the service, so that it is destroyed after them and the database is not deleted
// while still open.
struct TempDir {
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs this writable string and
    // not a literal.
    std::string tmpl = (fs::temp_directory_path() / "eth-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

const crypto::PrivateKey kKey = *crypto::HexToECDSA("b71204b21829f3c605517ef443efa3498f6ff36396a949d22954f1046eccf67b");
const common::Address kFunded = crypto::PubkeyToAddress(kKey.pub);
// Genesis gives this account nothing, so on the generated chains its balance in wei equals the
// number of blocks applied.
const common::Address kReceiver = common::HexToAddress("0x00000000000000000000000000000000000000bb");

// The service and the block generators each commit this genesis on their own; blocks made in one
// database attach in another only because both start from the same genesis block.
core::Genesis TestGenesis() {
  core::Genesis g;
  g.Config = params::TestChainConfig();
  g.Alloc[kFunded].Balance = *BigInt::FromString("1000000000000000000000");
  return g;
}

// What a service constructor gets from a node, over a data directory.
struct Context {
  explicit Context(const std::string& datadir) {
    config.Name = "quillon";
    config.DataDir = datadir;
  }
  node::ServiceContext Make() { return node::ServiceContext(config, {}, mux, accounts, 0); }

  // The service keeps references to mux and accounts, so a Context has to outlive the services
  // made from it.
  node::Config config;
  event::TypeMux mux;
  accounts::Manager accounts{{}};
};

Config TestConfig() {
  Config c = DefaultConfig();
  // New fails without this, since the fake engine is the only one CreateConsensusEngine builds.
  c.PowFake = true;
  c.Genesis = TestGenesis();
  return c;
}

std::shared_ptr<Ethereum> MustNew(Context& ctx, const Config& config,
                                  std::shared_ptr<miner::Pending> pending = nullptr) {
  auto sc = ctx.Make();
  auto eth = Ethereum::New(sc, config, std::move(pending));
  // The error text is evaluated only when the check fails, so error() is not called on a
  // successful result.
  EXPECT_TRUE(eth) << eth.error().Text();
  // A failure is recorded but does not end the test; callers get null and can stop with
  // ASSERT_TRUE.
  return eth ? *eth : nullptr;
}

// Blocks on the test genesis, each sending 1 wei from the funded account.
std::vector<core::types::BlockPtr> MakeChain(size_t n) {
  ethdb::MemDatabase db;
  const core::Genesis genesis = TestGenesis();
  auto engine = consensus::ethash::Ethash::NewFaker();
  const auto genesis_block = genesis.MustCommit(db);
  auto blocks = core::GenerateChain(*genesis.Config, genesis_block, *engine, db, n, [&](size_t, core::BlockGen& b) {
    // The nonce is read from the block being built, so it rises by one with each block: block 1
    // uses nonce 0, block 2 nonce 1.
    auto tx = core::types::NewTransaction(b.TxNonce(kFunded), kReceiver, BigInt(1), BigInt(21000), BigInt(1), {});
    b.AddTx(*core::types::SignTx(*tx, *core::types::MakeSigner(*genesis.Config, b.header()), kKey));
  });
  EXPECT_TRUE(blocks);
  return *blocks;
}

TEST(EthereumTest, RefusesLightAndUnknownSyncModes) {
  struct {
    int mode;
    std::string error;
  } cases[] = {
      {2, "can't run eth.Ethereum in light sync mode, use les.LightEthereum"},
      {3, "invalid sync mode 3"},
      {-1, "invalid sync mode -1"},
  };
  // One directory and Context serve all the cases because New checks the mode before it opens the
  // database. Mode 2 is the light mode and has its own message; the others fall outside the range
  // 0 to 2.
  TempDir dir;
  Context ctx(dir.path);
  for (const auto& c : cases) {
    Config config = TestConfig();
    config.SyncMode = c.mode;
    auto sc = ctx.Make();
    auto eth = Ethereum::New(sc, config, nullptr);
    ASSERT_FALSE(eth);
    EXPECT_EQ(eth.error().Text(), c.error);
  }
}

TEST(EthereumTest, StampsVersion3AndRefusesVersion2) {
  TempDir dir;
  {
    Context ctx(dir.path);
    auto eth = MustNew(ctx, TestConfig());
    ASSERT_TRUE(eth);
    EXPECT_EQ(core::GetBlockChainVersion(eth->ChainDb()), 3u);
    // Stop returns an error value, so false means success. It closes the database, which LevelDB
    // would otherwise keep locked against the direct open below.
    EXPECT_FALSE(eth->Stop());
  }
  {
    // The service's own path for its database: the data directory, the node's name, then the name
    // New passes to CreateDB.
    auto db = ethdb::LDBDatabase::Open(dir.path + "/quillon/chaindata", 16, 16);
    ASSERT_TRUE(db);
    ASSERT_FALSE(core::WriteBlockChainVersion(**db, 2));
  }
  Context ctx(dir.path);
  auto sc = ctx.Make();
  auto eth = Ethereum::New(sc, TestConfig(), nullptr);
  ASSERT_FALSE(eth);
  EXPECT_EQ(eth.error().Text(), "Blockchain DB version mismatch (2 / 3). Run tarn upgradedb.\n");

  Config skip = TestConfig();
  // Without the check the service opens the old database and also leaves its version at 2, as the
  // last line shows; nothing else in New stamps it.
  skip.SkipBcVersionCheck = true;
  auto skipped = MustNew(ctx, skip);
  EXPECT_EQ(core::GetBlockChainVersion(skipped->ChainDb()), 2u);
}

TEST(EthereumTest, RewindsWhenTheConfigurationChangesBelowTheHead) {
  TempDir dir;
  {
    Context ctx(dir.path);
    auto eth = MustNew(ctx, TestConfig());
    ASSERT_EQ(eth->BlockChain().InsertChain(MakeChain(5)).err, support::Error());
    EXPECT_FALSE(eth->Stop());
  }
  // A fork at block 2 that the stored chain, at block 5, ran without.
  Config changed = TestConfig();
  // At head 5 the two configurations disagree from block 2 on, so RewindTarget lowers the head to
  // 1, finds no conflict there and stops.
  changed.Genesis->Config->MetropolisBlock = BigInt(2);
  Context ctx(dir.path);
  auto eth = MustNew(ctx, changed);
  ASSERT_TRUE(eth);
  EXPECT_EQ(eth->BlockChain().CurrentBlock()->NumberU64(), 1u);
  EXPECT_EQ(eth->ChainConfig().MetropolisBlock, BigInt(2));
  // New writes the new configuration only after the rewind succeeds. Once stored, it is what the
  // next start is compared with.
  auto stored = core::GetChainConfig(eth->ChainDb(), eth->BlockChain().Genesis()->Hash());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->MetropolisBlock, BigInt(2));
}

// A chain merged from its genesis (every fork by number at block 0), its
// blocks 10 seconds apart: block n has time 10n.
core::Genesis MergedGenesis() {
  core::Genesis g = TestGenesis();
  params::ChainConfig& c = *g.Config;
  c.ByzantiumBlock = c.ConstantinopleBlock = c.PetersburgBlock = c.IstanbulBlock = c.BerlinBlock = c.LondonBlock =
      BigInt(0);
  c.TerminalTotalDifficulty = BigInt(0);
  return g;
}

std::vector<core::types::BlockPtr> MakeMergedChain(const core::Genesis& genesis, size_t n) {
  ethdb::MemDatabase db;
  auto engine = consensus::ethash::Ethash::NewFaker();
  auto blocks = core::GenerateChain(*genesis.Config, genesis.MustCommit(db), *engine, db, n, [&](size_t, core::BlockGen& b) {
    // With London active from genesis a transaction must offer at least the block's base fee,
    // which can change from block to block, so the price is taken from the header being built.
    auto tx = core::types::NewTransaction(b.TxNonce(kFunded), kReceiver, BigInt(1), BigInt(21000),
                                          *b.header().BaseFee, {});
    b.AddTx(*core::types::SignTx(*tx, *core::types::MakeSigner(*genesis.Config, b.header()), kKey));
  });
  EXPECT_TRUE(blocks) << blocks.error().Text();
  return blocks ? *blocks : std::vector<core::types::BlockPtr>{};
}

// A fork scheduled by time that moves below the head's time rewinds the chain
// to the last block before it; a conflict by number found with it rewinds to
// the lower of the two.
TEST(EthereumTest, RewindsBelowAForkTimeThatMovesUnderTheHead) {
  // stored edits the configuration the chain is first written under; changed is then applied on
  // top of it before the reopening. head is the block expected to remain of six.
  struct Case {
    const char* name;
    std::function<void(params::ChainConfig&)> stored, changed;
    uint64_t head;
  };
  // Block n has time 10n, so the head, block 6, is at 60. A fork at 35 leaves block 3 (time 30),
  // and taking back one at 45 leaves block 4. A fork at 60 already covers block 6 and leaves 5,
  // while 61 touches no stored block. With 35 and block 2 together, the number conflict still
  // holds at block 3 and lowers the head to 1. With 25 and block 5, the time decides: block 2 is
  // already below the other fork.
  const std::vector<Case> cases = {
      {"shanghai scheduled under the head", [](params::ChainConfig&) {},
       [](params::ChainConfig& c) { c.ShanghaiTime = 35; }, 3},
      {"shanghai taken back", [](params::ChainConfig& c) { c.ShanghaiTime = 45; },
       [](params::ChainConfig& c) { c.ShanghaiTime.reset(); }, 4},
      {"cancun moved earlier", [](params::ChainConfig& c) { c.ShanghaiTime = 0, c.CancunTime = 50; },
       [](params::ChainConfig& c) { c.CancunTime = 21; }, 2},
      {"a fork time at the head's", [](params::ChainConfig&) {},
       [](params::ChainConfig& c) { c.ShanghaiTime = 60; }, 5},
      {"a fork time past the head", [](params::ChainConfig&) {},
       [](params::ChainConfig& c) { c.ShanghaiTime = 61; }, 6},
      {"and a fork by number lower still", [](params::ChainConfig&) {},
       [](params::ChainConfig& c) { c.ShanghaiTime = 35, c.ArrowGlacierBlock = BigInt(2); }, 1},
      {"and a fork by number above it", [](params::ChainConfig&) {},
       [](params::ChainConfig& c) { c.ShanghaiTime = 25, c.ArrowGlacierBlock = BigInt(5); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    core::Genesis genesis = MergedGenesis();
    // Applied before the chain is generated, so the blocks and the stored configuration agree at
    // first.
    c.stored(*genesis.Config);
    Config config = TestConfig();
    config.Genesis = genesis;
    {
      Context ctx(dir.path);
      auto eth = MustNew(ctx, config);
      ASSERT_TRUE(eth);
      ASSERT_EQ(eth->BlockChain().InsertChain(MakeMergedChain(genesis, 6)).err, support::Error());
      EXPECT_FALSE(eth->Stop());
    }
    c.changed(*config.Genesis->Config);
    Context ctx(dir.path);
    auto eth = MustNew(ctx, config);
    ASSERT_TRUE(eth);
    EXPECT_EQ(eth->BlockChain().CurrentBlock()->NumberU64(), c.head);
    auto stored = core::GetChainConfig(eth->ChainDb(), eth->BlockChain().Genesis()->Hash());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->ShanghaiTime, config.Genesis->Config->ShanghaiTime);
    EXPECT_EQ(stored->CancunTime, config.Genesis->Config->CancunTime);
    // The chain goes on from there under the new schedule.
    const std::vector<core::types::BlockPtr> again = MakeMergedChain(*config.Genesis, 6);
    // again[0] is block 1, so skipping c.head entries starts at the block after the head: for head
    // 3, blocks 4 to 6. They attach only if the regenerated blocks before them equal those kept by
    // the rewind. For head 6 the range is empty.
    EXPECT_EQ(eth->BlockChain().InsertChain({again.begin() + static_cast<ptrdiff_t>(c.head), again.end()}).err,
              support::Error());
    EXPECT_EQ(eth->BlockChain().CurrentBlock()->NumberU64(), 6u);
    EXPECT_FALSE(eth->Stop());
  }
}

TEST(EthereumTest, OracleLimitsAreClamped) {
  TempDir dir;
  Context ctx(dir.path);
  Config config = TestConfig();
  // Both values are outside what the oracle accepts: the percentile comes down to 100, and the
  // number of blocks to check goes up to 1.
  config.GPO.Percentile = 150;
  config.GPO.Blocks = 0;
  auto eth = MustNew(ctx, config);
  const auto& oracle = eth->ApiBackend()->oracle();
  EXPECT_EQ(oracle.percentile(), 100);
  EXPECT_EQ(oracle.check_blocks(), 1);
  // With only the genesis block the default (the configured gas price) stands.
  EXPECT_EQ(*eth->ApiBackend()->SuggestPrice({}), config.GasPrice);
}

// A block in progress on the head: one block further, with the receiver
// holding 42 wei more in its state.
class FakePending final : public miner::Pending {
 public:
  // Built from the current head on each call, so the pending block follows the chain as blocks are
  // inserted.
  miner::PendingSnapshot Snapshot() override {
    auto head = eth->BlockChain().CurrentBlock();
    core::types::Header h = head->header();
    h.ParentHash = head->Hash();
    h.Number = head->Number() + BigInt(1);
    miner::PendingSnapshot snap;
    snap.block = core::types::NewBlockWithHeader(h);
    snap.state = std::move(*eth->BlockChain().State());
    // The balance is added to this snapshot's own state and not committed, so queries for the
    // latest block do not see it.
    snap.state->AddBalance(kReceiver, BigInt(42));
    return snap;
  }
  // Set after New returns, because New takes the hook before the service exists; no pending query
  // may come earlier. The service holds the hook through its backend, so a shared_ptr here would
  // form a cycle and neither would be freed.
  Ethereum* eth = nullptr;
};

TEST(EthereumTest, PendingComesFromTheHookAndLatestFromTheChain) {
  TempDir dir;
  Context ctx(dir.path);
  auto pending = std::make_shared<FakePending>();
  auto eth = MustNew(ctx, TestConfig(), pending);
  pending->eth = eth.get();
  ASSERT_EQ(eth->BlockChain().InsertChain(MakeChain(3)).err, support::Error());
  auto& backend = *eth->ApiBackend();

  EXPECT_EQ((*backend.BlockByNumber({}, rpc::PendingBlockNumber))->NumberU64(), 4u);
  EXPECT_EQ((*backend.BlockByNumber({}, rpc::LatestBlockNumber))->NumberU64(), 3u);
  EXPECT_EQ((*backend.BlockByNumber({}, rpc::BlockNumber(2)))->NumberU64(), 2u);
  // Number 4 is the pending block's number, but asking by number searches only the canonical
  // chain. An absent block is a successful result holding null, not an error.
  EXPECT_EQ(*backend.BlockByNumber({}, rpc::BlockNumber(4)), nullptr);
  EXPECT_EQ((*backend.HeaderByNumber({}, rpc::PendingBlockNumber))->Number, BigInt(4));
  EXPECT_FALSE(backend.HeaderByNumber({}, rpc::BlockNumber(9))->has_value());

  auto latest = backend.StateAndHeaderByNumber({}, rpc::LatestBlockNumber);
  auto at_pending = backend.StateAndHeaderByNumber({}, rpc::PendingBlockNumber);
  ASSERT_TRUE(latest && at_pending);
  EXPECT_EQ(latest->state->GetBalance(kReceiver), BigInt(3));
  // 3 wei from the three blocks plus the 42 the hook adds.
  EXPECT_EQ(at_pending->state->GetBalance(kReceiver), BigInt(45));
  EXPECT_EQ(at_pending->header->Number, BigInt(4));
  auto missing = backend.StateAndHeaderByNumber({}, rpc::BlockNumber(7));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->state, nullptr);
}

TEST(ChainIoTest, ExportThenImportThroughGzipGivesTheSameChain) {
  TempDir dir;
  const std::string file = dir.path + "/chain.rlp.gz";
  // Kept outside the block below because the exporting service is gone by the time the import is
  // compared with it.
  common::Hash head;
  common::Hash root;
  {
    Context ctx(dir.path + "/a");
    auto eth = MustNew(ctx, TestConfig());
    ASSERT_EQ(eth->BlockChain().InsertChain(MakeChain(1000)).err, support::Error());
    head = eth->BlockChain().CurrentBlock()->Hash();
    root = eth->BlockChain().CurrentBlock()->Root();
    ASSERT_FALSE(ExportChain(eth->BlockChain(), file));
  }
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);  // never executable
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(in.get(), 0x1f);  // gzip magic
  EXPECT_EQ(in.get(), 0x8b);

  // A second, empty data directory: the importing service starts with the genesis block alone and
  // must get the other 1000 from the file.
  Context ctx(dir.path + "/b");
  auto eth = MustNew(ctx, TestConfig());
  support::Error imported = ImportChain(eth->BlockChain(), file);
  ASSERT_FALSE(imported) << imported.Text();
  EXPECT_EQ(eth->BlockChain().CurrentBlock()->Hash(), head);
  EXPECT_EQ(eth->BlockChain().CurrentBlock()->NumberU64(), 1000u);
  auto state = eth->BlockChain().State();
  ASSERT_TRUE(state);
  // Recomputes the root from the imported state, so the accounts themselves are compared with the
  // exporter's head and not just the header.
  EXPECT_EQ((*state)->IntermediateRoot(false), root);
  EXPECT_EQ((*state)->GetBalance(kReceiver), BigInt(1000));
  // Importing again finds every block known.
  EXPECT_FALSE(ImportChain(eth->BlockChain(), file));
}

TEST(ChainIoTest, ImportReportsTheBrokenBlock) {
  TempDir dir;
  Context ctx(dir.path);
  auto eth = MustNew(ctx, TestConfig());
  const std::string file = dir.path + "/chain.rlp";
  ASSERT_FALSE(ExportChain(eth->BlockChain(), file));  // the genesis block alone
  // In RLP 0xc3 opens a list with 3 bytes of content, but only two follow, so the entry is cut
  // short. The exported genesis is block 0, which makes this one block 1 in the message.
  std::ofstream(file, std::ios::app | std::ios::binary) << std::string("\xc3\x01\x02", 3);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // parser's own wording open.
  EXPECT_EQ(ImportChain(eth->BlockChain(), file).Text().rfind("block 1: failed to parse: ", 0), 0u);
  EXPECT_EQ(ImportChain(eth->BlockChain(), dir.path + "/absent").Text().find("open "), 0u);
}

}  // namespace
}  // namespace tarncore::eth
