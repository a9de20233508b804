// End to end: corvane-dev drives the application served by obri-app-host,
// both as real processes on Unix sockets in a temporary directory.
// Transactions broadcast to corvane-dev are admitted, delivered and
// committed; the application hash it records is the block hash; and an
// application killed at random points loses and repeats nothing decided.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "ethereum/testutil_chain.h"
#include "obri/server/net.h"
#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/database_util.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/rlp/codec.h"

namespace {

using namespace std::chrono_literals;
using ethereum::testutil::ChainFixture;
using support::BigInt;
namespace core = tarncore::core;
namespace fs = std::filesystem;

// A child process, killed (SIGKILL) and reaped when dropped.
class Process {
 public:
  Process(std::vector<std::string> argv, const fs::path& log) {
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~Process() { Signal(SIGKILL); }
  // Sends sig and waits for the process to end.
  void Signal(int sig) {
    if (pid_ <= 0) return;
    kill(pid_, sig);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

struct HttpReply {
  int status = 0;
  std::string body;
};

HttpReply Http(const std::string& addr, std::string_view method, std::string_view target, std::string_view form = "") {
  HttpReply reply;
  auto conn = obri::server::Conn::Dial(*obri::server::SplitProtoAddr(addr));
  if (!conn) return reply;
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
  if (method == "POST") {
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
  }
  req += "\r\n" + std::string(form);
  if ((*conn)->Write(support::AsBytes(req))) return reply;
  std::string raw;
  uint8_t buf[4096];
  while (auto n = (*conn)->Read(buf)) raw.append(reinterpret_cast<const char*>(buf), *n);
  reply.status = raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0;
  const size_t body = raw.find("\r\n\r\n");
  if (body != std::string::npos) reply.body = raw.substr(body + 4);
  return reply;
}

// The genesis of ChainFixture, as a file, with room for 1,000 transfers a block.
std::string GenesisJson(const ChainFixture& f) {
  std::string alloc;
  for (size_t i = 0; i < f.keys.size(); ++i) {
    alloc += (i ? "," : "") + support::GoFormat(R"("%x":{"balance":"%v"})", f.Addr(i), f.genesis.Alloc.at(f.Addr(i)).Balance);
  }
  return R"({"config":{"chainId":1,"homesteadBlock":0,"eip150Block":0,"eip155Block":0,"eip158Block":0},)"
         R"("difficulty":"0x20000","gasLimit":"0x5f5e100","timestamp":"0x3e8","alloc":{)" + alloc + "}}";
}

class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quillon-e2e-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "genesis.json") << GenesisJson(keys_);
  }
  void TearDown() override {
    engine_.reset();
    app_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }

  std::string AppAddr() const { return "unix://" + (dir_ / "app.sock").string(); }
  std::string RpcAddr() const { return "unix://" + (dir_ / "rpc.sock").string(); }
  void StartApp() {
    app_ = std::make_unique<Process>(std::vector<std::string>{APP_HOST_BIN, "--genesis", (dir_ / "genesis.json").string(),
                                                              "--datadir", (dir_ / "app").string(), "--addr", AppAddr(),
                                                              "--verbosity", "2"},
                                     dir_ / "app.log");
  }
  void StartEngine() {
    engine_ = std::make_unique<Process>(
        std::vector<std::string>{CORVANE_DEV_BIN, "--proxy_app", AppAddr(), "--rpc_laddr", RpcAddr(), "--home",
                                 (dir_ / "engine").string(), "--block_interval", "100ms", "--verbosity", "3"},
        dir_ / "engine.log");
  }

  // corvane-dev's "status" result, once it answers.
  support::JsonValue Status() {
    for (int i = 0; i < 500; ++i) {
      HttpReply r = Http(RpcAddr(), "GET", "/status");
      if (r.status == 200) {
        auto doc = support::ParseJson(r.body);
        if (doc && doc->Find("result") != nullptr) return doc->Find("result")->Detached();
      }
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "corvane-dev does not answer";
    return {};
  }
  uint64_t Height() {
    support::JsonValue s = Status();
    const support::JsonValue* h = s.Find("latest_block_height");
    return h ? std::stoull(h->text()) : 0;
  }

  // Broadcasts tx until corvane-dev has it: admitted now, or earlier (already
  // in its mempool, or already committed so its nonce is below the
  // account's).
  void Broadcast(const core::types::TransactionPtr& tx) {
    const std::string form = "tx=0x" + support::HexEncode(*tarncore::rlp::EncodeToBytes(*tx));
    for (int i = 0; i < 1500; ++i) {
      HttpReply r = Http(RpcAddr(), "POST", "/broadcast_tx_sync", form);
      auto doc = support::ParseJson(r.body);
      if (r.status == 200 && doc) {
        const support::JsonValue* code = doc->Find("result") ? doc->Find("result")->Find("code") : nullptr;
        if (code != nullptr && (code->text() == "0" || code->text() == "3")) return;
      }
      if (r.body.find("already") != std::string::npos) return;
      std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "transaction never admitted: nonce " << tx->Nonce();
  }

  // Stops both programs and checks the stored chain: every transaction of
  // the list exactly once, in nonce order; the head at corvane-dev's height
  // with its application hash.
  void CheckChain(const std::vector<core::types::TransactionPtr>& txs, const support::JsonValue& status) {
    const uint64_t height = std::stoull(status.Find("latest_block_height")->text());
    const std::string app_hash = status.Find("latest_app_hash")->text();
    engine_->Signal(SIGTERM);
    app_->Signal(SIGTERM);
    auto db = tarncore::ethdb::LDBDatabase::Open((dir_ / "app" / "chaindata").string(), 16, 16);
    ASSERT_TRUE(db) << db.error().Text();
    const tarncore::common::Hash head = core::GetHeadBlockHash(**db);
    EXPECT_EQ(core::GetBlockNumber(**db, head), height);
    std::string want = support::HexEncode(head);
    for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(app_hash, want);
    std::map<tarncore::common::Hash, int> seen;
    for (uint64_t n = 1; n <= height; ++n) {
      const auto hash = core::GetCanonicalHash(**db, n);
      auto body = core::GetBody(**db, hash, n);
      ASSERT_TRUE(body) << "no body at " << n;
      for (const auto& tx : body->Txs) ++seen[tx->Hash()];
    }
    EXPECT_EQ(seen.size(), txs.size());
    for (const auto& tx : txs) EXPECT_EQ(seen[tx->Hash()], 1) << "nonce " << tx->Nonce();
  }

  ChainFixture keys_;  // the accounts, and signing
  fs::path dir_;
  std::unique_ptr<Process> app_, engine_;
};

TEST_F(EndToEndTest, BroadcastTransactionsAreCommitted) {
  StartApp();
  StartEngine();
  std::vector<core::types::TransactionPtr> txs;
  for (uint64_t i = 0; i < 20; ++i) txs.push_back(keys_.Transfer(0, i, keys_.Addr(1), BigInt(1)));
  txs.push_back(keys_.Create(1, 0, {0x60, 0x00, 0x60, 0x00, 0xf3}, 80000));
  for (const auto& tx : txs) Broadcast(tx);
  support::JsonValue status;
  for (int i = 0; i < 300; ++i) {
    status = Status();
    if (status.Find("mempool_size")->text() == "0" && Height() >= 2) break;
    std::this_thread::sleep_for(50ms);
  }
  status = Status();
  CheckChain(txs, status);
}

TEST_F(EndToEndTest, KilledApplicationLosesAndRepeatsNothing) {
  StartApp();
  StartEngine();
  std::mt19937_64 rng(std::random_device{}());
  std::vector<core::types::TransactionPtr> txs;
  uint64_t nonce = 0;
  for (int round = 0; round < 10; ++round) {
    // Transactions keep arriving while the application runs; the kill comes
    // at a random point of its work.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150 + rng() % 500);
    while (std::chrono::steady_clock::now() < until) {
      txs.push_back(keys_.Transfer(0, nonce++, keys_.Addr(1), BigInt(1)));
      Broadcast(txs.back());
    }
    app_->Signal(SIGKILL);
    StartApp();
  }
  support::JsonValue status;
  for (int i = 0; i < 400; ++i) {
    status = Status();
    if (status.Find("mempool_size")->text() == "0" && status.Find("catching_up")->bool_value() == false) break;
    std::this_thread::sleep_for(50ms);
  }
  // One more block, so the last broadcast is surely decided and committed.
  const uint64_t h = Height();
  for (int i = 0; i < 200 && Height() <= h; ++i) std::this_thread::sleep_for(20ms);
  status = Status();
  CheckChain(txs, status);
}

}  // namespace
