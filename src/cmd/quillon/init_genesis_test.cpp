/*
 * Exercises genesis initialization against real files and a real LevelDB store under the temporary
 * directory. The tests call InitGenesis directly for the stored contents and the error texts, then
 * go through the full command line for logging and exit status. Each test gets its own directory
 * from the fixture, and files written with Write sit beside the data directory, not inside it.
 */
#include "cmd/quillon/init_genesis.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cmd/quillon/app.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/ethdb/leveldb_database.h"

namespace cmd::quillon {
namespace {

namespace fs = std::filesystem;
using tarncore::common::Hash;

// Two accounts written in different styles: one address without 0x and a decimal balance, the
// other with 0x, a hexadecimal balance, code and storage. The tests search this text for "300000"
// and "gasLimit" to make variants, so keep each of them present just once.
constexpr std::string_view kGenesis = R"({
  "config": {"chainId": 7, "homesteadBlock": 0, "eip150Block": 0, "eip155Block": 0, "eip158Block": 0},
  "nonce": "0x0",
  "timestamp": "0x0",
  "extraData": "0x",
  "gasLimit": "0x8000000",
  "difficulty": "0x400",
  "alloc": {
    "7df9a875a174b3bc565e6424a0050ebc1b2d1d82": {"balance": "300000"},
    "0xf41c74c9ae680c1aa78f42e5647a62f353b7bdde": {
      "code": "0x60aa60005260206000f3",
      "storage": {"0x0000000000000000000000000000000000000000000000000000000000000000":
                  "0x0000000000000000000000000000000000000000000000000000000000000042"},
      "balance": "0x1"
    }
  }
})";

// A fresh directory, removed afterwards.
class InitGenesisTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs and different tests apart.
    dir_ = fs::temp_directory_path() /
           ("quillon-init-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left, for example after a crash
    // that skipped TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, std::string_view text) {
    const fs::path p = dir_ / name;
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before its path is handed out.
    std::ofstream(p) << text;
    return p.string();
  }
  // Only a path: SetUp does not create it, so a successful InitGenesis has to make the directories
  // itself.
  std::string DataDir() const { return (dir_ / "data").string(); }

  fs::path dir_;
};

TEST_F(InitGenesisTest, WritesTheGenesisAndAcceptsTheSameFileAgain) {
  const std::string file = Write("genesis.json", kGenesis);
  auto hash = InitGenesis({file, "ignored", "extra"}, DataDir());
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_TRUE(fs::is_directory(fs::path(DataDir()) / "quillon" / "chaindata"));

  // The expected hash is computed from the same JSON without the store, so it does not depend on
  // what InitGenesis wrote.
  auto want = tarncore::core::Genesis::UnmarshalJSON(kGenesis)->ToBlock().block->Hash();
  EXPECT_EQ(*hash, want);
  {
    // LevelDB lets one opener hold a directory at a time. Opening it here relies on InitGenesis
    // having closed its handle, and the enclosing scope drops this one before InitGenesis runs
    // again.
    auto db = tarncore::ethdb::LDBDatabase::Open(ChainDataDir(DataDir()), 0, 0);
    ASSERT_TRUE(db) << db.error().Text();
    EXPECT_EQ(tarncore::core::GetCanonicalHash(**db, 0), *hash);
    EXPECT_EQ(tarncore::core::GetChainConfig(**db, *hash)->ChainId, support::BigInt(7));
    auto block = tarncore::core::GetBlock(**db, *hash, 0);
    ASSERT_TRUE(block);
    // The accounts are reached through the stored block's state root, so this also shows that the
    // state itself was written, not just the block.
    auto state = tarncore::core::state::StateDB::New(block->Root(), db->get());
    ASSERT_TRUE(state) << state.error().Text();
    const auto contract = tarncore::common::HexToAddress("0xf41c74c9ae680c1aa78f42e5647a62f353b7bdde");
    // The code has 20 hexadecimal digits after 0x, which make 10 bytes.
    EXPECT_EQ((*state)->GetCode(contract).size(), 10u);
    EXPECT_EQ((*state)->GetState(contract, Hash()), tarncore::common::HexToHash("0x42"));
    EXPECT_EQ((*state)->GetBalance(tarncore::common::HexToAddress("0x7df9a875a174b3bc565e6424a0050ebc1b2d1d82")),
              support::BigInt(300000));
  }

  // A second run over the same data directory has to succeed and give the same hash, not complain
  // that the store exists.
  auto again = InitGenesis({file}, DataDir());
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *hash);

  // Another allocation is another chain.
  std::string other(kGenesis);
  // One unit more in one balance changes the state root and with it the genesis hash. Both numbers
  // have six characters, so the rest of the JSON is untouched.
  other.replace(other.find("300000"), 6, "300001");
  auto refused = InitGenesis({Write("other.json", other)}, DataDir());
  ASSERT_FALSE(refused);
  // The message shows shortened hashes: substr(2, 16) skips 0x and takes 16 digits, the first 8
  // bytes. The comparison stops before the new hash, which is not checked.
  EXPECT_TRUE(refused.error().Text().starts_with(
      "failed to write genesis block: database already contains an incompatible genesis block (have " +
      hash->Hex().substr(2, 16) + ", new "))
      << refused.error().Text();
}

TEST_F(InitGenesisTest, Failures) {
  const std::string good = Write("genesis.json", kGenesis);
  std::string no_gas_limit(kGenesis);
  // Replaces eight characters, the opening quote and gasLimi, so the remaining t and quote
  // complete the key "gasLimitXt". The JSON stays valid and only the required field is missing.
  no_gas_limit.replace(no_gas_limit.find("\"gasLimit\""), 8, "\"gasLimitX");
  // Used below as a data directory: creating quillon beneath a regular file fails, which reaches
  // the database error without needing special permissions.
  const std::string blocked = Write("blocked", "a file where the data directory's subdirectory should be");
  struct Case {
    std::vector<std::string> args;
    std::string datadir;
    // A prefix of the expected message; the tail may come from the JSON parser or the system and
    // is not fixed here.
    std::string error;
  } cases[] = {
      {{}, DataDir(), "must supply path to genesis JSON file"},
      {{""}, DataDir(), "must supply path to genesis JSON file"},
      {{(dir_ / "absent.json").string()}, DataDir(),
       "Failed to read genesis file: open " + (dir_ / "absent.json").string() + ": No such file or directory"},
      {{dir_.string()}, DataDir(), "invalid genesis file: read " + dir_.string() + ": Is a directory"},
      {{Write("nogas.json", no_gas_limit)}, DataDir(),
       "invalid genesis file: missing required field 'gasLimit' for Genesis"},
      {{Write("broken.json", "{")}, DataDir(), "invalid genesis file: json: "},
      {{good}, "", "Cannot determine default data directory, please set manually (--datadir)"},
      {{good}, blocked, "could not open database: "},
  };
  for (const auto& c : cases) {
    auto r = InitGenesis(c.args, c.datadir);
    // Stops the test here if a case succeeds, because error() is read next and there would be
    // none.
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().Text().starts_with(c.error)) << r.error().Text();
  }
}

// Covers the path from arguments to log line, then the failing path. The failing run happens in a
// child process, since Fatalf ends it. EXPECT_EXIT matches standard error only, so the child first
// redirects standard output there to make the message visible.
TEST_F(InitGenesisTest, CommandLine) {
  const std::string file = Write("genesis.json", kGenesis);
  auto app = MakeApp("quillon");
  // Capturing starts before Run so that the log line written during the command is caught.
  testing::internal::CaptureStderr();
  ASSERT_FALSE(app.Run({"quillon", "--datadir", DataDir(), "init", file}));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("successfully wrote genesis block and/or chain rule set"), std::string::npos) << log;
  // Checks that the hash is logged under its key; the value itself is compared in the first test.
  EXPECT_NE(log.find("hash="), std::string::npos) << log;

  // A failure ends the process with status 1 and "Fatal: " on standard output.
  EXPECT_EXIT(
      {
        ::dup2(2, 1);
        auto failing = MakeApp("quillon");
        std::ignore = failing.Run({"quillon", "--datadir", DataDir(), "init"});
      },
      testing::ExitedWithCode(1), "Fatal: must supply path to genesis JSON file");
}

}  // namespace
}  // namespace cmd::quillon
