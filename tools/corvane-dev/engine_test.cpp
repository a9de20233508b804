// End-to-end: the engine drives the key-value application through the OBRI
// servers, over both transports, across restarts of either side.
#include <unistd.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <filesystem>
#include <future>
#include <list>
#include <thread>

#include "corvane-dev/engine.h"
#include "corvane-dev/rpc_handler.h"
#include "corvane-dev/rpc_server.h"
#include "corvane-dev/testutil_kv_app.h"
#include "obri/server/net.h"
#include "obri/server/server.h"
#include "support/hex.h"

namespace corvane_dev {
namespace {

using namespace std::chrono_literals;

// A reply too short to hold a status line leaves status at 0, and a missing body leaves json as
// something other than an object, so callers check both.
struct HttpReply {
  int status = 0;
  rapidjson::Document json;
};

// One HTTP/1.1 exchange on a fresh connection.
HttpReply Http(const std::string& addr, std::string_view method, std::string_view target, std::string_view form = "") {
  auto conn = obri::server::Conn::Dial(*obri::server::SplitProtoAddr(addr));
  EXPECT_TRUE(conn) << conn.error().Text();
  // Connection: close makes the server end the connection after its reply, which is what ends the
  // read loop below.
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\nConnection: close\r\n";
  if (method == "POST") {
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) + "\r\n";
  }
  req += "\r\n" + std::string(form);
  EXPECT_FALSE((*conn)->Write(support::AsBytes(req)));
  std::string raw;
  uint8_t buf[4096];
  for (;;) {
    auto n = (*conn)->Read(buf);
    if (!n) break;
    raw.append(reinterpret_cast<const char*>(buf), *n);
  }
  HttpReply reply;
  // The prefix "HTTP/1.1 " is 9 characters long, so in "HTTP/1.1 200 OK" the code is the three
  // characters from index 9.
  reply.status = raw.size() > 12 ? std::stoi(raw.substr(9, 3)) : 0;
  // The body starts 4 characters further on, after the blank line that ends the headers.
  const size_t body = raw.find("\r\n\r\n");
  reply.json.Parse(body == std::string::npos ? "" : raw.c_str() + body + 4);
  return reply;
}

// Gives the bytes as hex, so "12" becomes tx=0x3132. The result serves as a POST body and as a
// query string alike.
std::string TxForm(std::string_view tx) { return "tx=0x" + support::HexEncode(support::AsBytes(tx)); }

// One form POST as it goes on the wire; the last of a pipelined run asks
// the server to close once it has answered.
std::string PostRequest(std::string_view target, std::string_view form, bool last = false) {
  // With several requests on one connection, Content-Length is what tells the server where one
  // form ends and the next request begins.
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n" + (last ? "Connection: close\r\n" : "") +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
         "\r\n\r\n" + std::string(form);
}

// Drops every message and reports success, to keep the test output short.
class SilentLogger final : public cvlibs::log::Logger {
 public:
  support::Error Debug(std::string_view, cvlibs::log::KeyVals) override { return {}; }
  support::Error Error(std::string_view, cvlibs::log::KeyVals) override { return {}; }
  support::Error Info(std::string_view, cvlibs::log::KeyVals) override { return {}; }
  std::shared_ptr<Logger> With(cvlibs::log::KeyVals) override { return std::make_shared<SilentLogger>(); }
};

// Runs an application server, an engine and an RPC server in a directory of their own, over the
// transport given as the test parameter. Tests start the application first, then the engine.
// Changes to options_ must come before StartEngine, because the engine takes a copy.
class EngineTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // The process id separates test processes running at once, the counter separates tests within
    // one process.
    dir_ = std::filesystem::temp_directory_path() /
           ("corvane-dev-" + std::to_string(getpid()) + "-" + std::to_string(counter_++));
    // A log left by an earlier process with the same id would otherwise be replayed into this
    // test.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    options_.app_addr = "unix://" + (dir_ / "app.sock").string();
    options_.transport = GetParam();
    options_.data_dir = (dir_ / "engine").string();
    // Far shorter than a second, while block times are whole seconds, so NextBlock has to push the
    // times ahead of the clock for them to keep increasing.
    options_.block_interval = 40ms;
    options_.reconnect_interval = 40ms;
  }
  void TearDown() override {
    // Torn down from the outside in: the RPC server was built on the engine, and the engine talks
    // to the application server.
    rpc_.reset();
    engine_.reset();
    server_.reset();
    std::filesystem::remove_all(dir_);
  }

  void StartApp(KvApp& app) {
    // Uses the same address and transport as the engine's options, so a server started later is
    // found by the engine's own reconnection.
    auto server = obri::server::NewServer(options_.app_addr, GetParam(), app);
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    ASSERT_TRUE(server_->Start());
  }
  void StopApp() {
    // Only the server goes away; the KvApp keeps its state and height, and StartApp can serve it
    // again.
    server_->Stop();
    server_.reset();
  }
  void StartEngine() {
    // A new engine opens the log in the same data_dir, so StopEngine followed by StartEngine acts
    // as a restart.
    engine_ = std::make_unique<Engine>(options_, std::make_shared<SilentLogger>());
    ASSERT_FALSE(engine_->Start());
    rpc_ = std::make_unique<RpcServer>(*engine_, std::make_shared<SilentLogger>());
    // Port 0 lets the system choose a free port; requests then ask ListenAddr for the real one.
    ASSERT_FALSE(rpc_->Start("tcp://127.0.0.1:0"));
    // Polls for up to 10 s. connected turns true only after the handshake, so any replay is
    // finished by then.
    for (int i = 0; i < 1000 && !engine_->status().connected; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(engine_->status().connected);
  }
  void StopEngine() {
    // Goes first, because it was given a reference to the engine.
    rpc_.reset();
    engine_->Stop();
    engine_.reset();
  }
  // Waits until the app has committed height (and the engine knows it).
  void WaitForHeight(const KvApp& app, uint64_t height) {
    // An ASSERT in a helper leaves only the helper; the test itself carries on with the failure
    // recorded.
    ASSERT_TRUE(engine_->WaitForHeight(height, 10s)) << "engine stuck at " << engine_->status().height;
    for (int i = 0; i < 500 && app.height() < height; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_GE(app.height(), height);
  }
  // A connection to the RPC endpoint for raw HTTP.
  std::unique_ptr<obri::server::Conn> DialRpc() {
    auto conn = obri::server::Conn::Dial(*obri::server::SplitProtoAddr(rpc_->ListenAddr()));
    EXPECT_TRUE(conn) << conn.error().Text();
    return conn ? std::move(*conn) : nullptr;
  }
  // Retries while the engine is between connections to the application.
  void Broadcast(std::string_view tx, int want_code = 0) {
    HttpReply r = Http(rpc_->ListenAddr(), "POST", "/broadcast_tx_sync", TxForm(tx));
    // Status 500 is the answer while no application is connected. 200 tries with 20 ms pauses give
    // the engine about 4 s to reconnect; any other status ends the loop at once.
    for (int i = 0; i < 200 && r.status == 500; ++i) {
      std::this_thread::sleep_for(20ms);
      r = Http(rpc_->ListenAddr(), "POST", "/broadcast_tx_sync", TxForm(tx));
    }
    ASSERT_EQ(r.status, 200) << tx;
    ASSERT_TRUE(r.json.IsObject()) << tx;
    // A transaction the application refuses still gets status 200 and an empty error; the refusal
    // shows only in result.code.
    EXPECT_STREQ(r.json["error"].GetString(), "") << tx;
    EXPECT_EQ(r.json["result"]["code"].GetInt(), want_code) << tx;
  }
  // Heights 1..n each delivered, in order, with strictly increasing times.
  static void ExpectChain(const std::vector<obri::types::Header>& headers) {
    for (size_t i = 0; i < headers.size(); ++i) {
      // Ties position to height, so a block skipped, repeated or out of order fails here.
      EXPECT_EQ(headers[i].Height, i + 1);
      if (i > 0) {
        EXPECT_GT(headers[i].Time, headers[i - 1].Time) << "at height " << headers[i].Height;
      }
    }
  }

  // The applications outlive the servers and the engine that call them.
  KvApp& NewApp() { return apps_.emplace_back(); }

  static inline int counter_ = 0;
  std::filesystem::path dir_;
  EngineOptions options_;
  // A list keeps the references from NewApp valid when another application is added. Declared
  // before server_ and engine_, it is also destroyed after them.
  std::list<KvApp> apps_;
  std::unique_ptr<cvlibs::common::Service> server_;
  std::unique_ptr<Engine> engine_;
  std::unique_ptr<RpcServer> rpc_;
};

// Covers the whole path once: transactions by POST and GET, blocks, the status reply, an unknown
// method, and the RPC server on a unix socket.
TEST_P(EngineTest, DrivesTheApplicationThroughBlocks) {
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  Broadcast("a=1");
  // Refused by the application for not being key=value, which the sum of NumTxs below confirms.
  Broadcast("not a pair", 2);
  HttpReply get = Http(rpc_->ListenAddr(), "GET", "/broadcast_tx_sync?" + TxForm("b=2"));
  ASSERT_EQ(get.status, 200);
  EXPECT_EQ(get.json["result"]["code"].GetInt(), 0);
  WaitForHeight(app, 4);
  EXPECT_EQ(app.state(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  const auto headers = app.headers();
  ExpectChain(headers);
  uint64_t txs = 0;
  for (const auto& h : headers) txs += h.NumTxs;
  EXPECT_EQ(txs, 2u);  // the rejected one was never kept

  HttpReply status = Http(rpc_->ListenAddr(), "GET", "/status");
  ASSERT_EQ(status.status, 200);
  EXPECT_STREQ(status.json["jsonrpc"].GetString(), "2.0");
  EXPECT_STREQ(status.json["error"].GetString(), "");
  EXPECT_GE(status.json["result"]["latest_block_height"].GetUint64(), 4u);
  EXPECT_FALSE(status.json["result"]["catching_up"].GetBool());

  HttpReply unknown = Http(rpc_->ListenAddr(), "POST", "/dial_seeds", "");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_STREQ(unknown.json["error"].GetString(), "Method not found: dial_seeds");
  EXPECT_FALSE(unknown.json.HasMember("result"));

  // A second RPC server on the same engine. Being local, it is gone before TearDown destroys the
  // engine.
  RpcServer local(*engine_, std::make_shared<SilentLogger>());
  ASSERT_FALSE(local.Start("unix://" + (dir_ / "rpc.sock").string()));
  HttpReply over_unix = Http(local.ListenAddr(), "POST", "/status", "");
  ASSERT_EQ(over_unix.status, 200);
  EXPECT_GE(over_unix.json["result"]["latest_block_height"].GetUint64(), 4u);
}

// A block holds no more of the gas the admitted transactions want than the
// application lets it: the rest wait for later blocks, none is refused.
TEST_P(EngineTest, BlocksHoldNoMoreGasThanTheApplicationAllows) {
  KvApp& app = NewApp();
  // Each transaction wants 10 and a block may hold 35, so three fit (30) and a fourth (40) does
  // not.
  app.SetGas(10, 35);
  StartApp(app);
  options_.block_interval = 100ms;
  StartEngine();
  std::vector<std::string> txs;
  for (int i = 0; i < 10; ++i) txs.push_back("k" + std::to_string(i) + "=v");
  for (const auto& r : engine_->BroadcastTxs(txs)) ASSERT_TRUE(r && r->IsOK());
  // Ten transactions at three a block need at least four blocks, so about 400 ms; the loop allows
  // 5 s.
  for (int i = 0; i < 500 && app.state().size() < txs.size(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.state().size(), txs.size());
  uint64_t delivered = 0;
  for (const auto& h : app.headers()) {
    EXPECT_LE(h.NumTxs, 3u) << "block " << h.Height;
    delivered += h.NumTxs;
  }
  // Together with the state size, shows that none was lost and none delivered twice.
  EXPECT_EQ(delivered, txs.size());
}

// Replaces the application under a running engine, first with its state kept and then with none,
// so the handshake runs once with little or nothing to replay and once from block 1.
TEST_P(EngineTest, SurvivesApplicationRestarts) {
  KvApp& first = NewApp();
  StartApp(first);
  StartEngine();
  Broadcast("a=1");
  WaitForHeight(first, 3);

  // The same application (state kept) comes back at the same address.
  StopApp();
  StartApp(first);
  Broadcast("b=2");
  WaitForHeight(first, first.height() + 3);
  ASSERT_EQ(first.state().count("b"), 1u);

  // A new application that lost everything: every decided block is
  // delivered to it again.
  StopApp();
  // Read after the server has stopped, so the height can no longer move.
  const uint64_t reached = first.height();
  KvApp& second = NewApp();
  StartApp(second);
  // One past the old height can be reached only after blocks 1 to reached were delivered to the
  // empty application.
  WaitForHeight(second, reached + 1);
  // No transaction was sent in between, so the replayed blocks alone must rebuild the state.
  EXPECT_EQ(second.state(), first.state());
  ExpectChain(second.headers());
  StopEngine();
}

TEST_P(EngineTest, RestartLosesNoDecidedBlock) {
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  Broadcast("a=1");
  WaitForHeight(app, 3);
  StopEngine();
  const uint64_t height = app.height();

  StartEngine();
  // The handshake takes the height from the log, so a restarted engine reports it without
  // producing a block.
  ASSERT_TRUE(engine_->WaitForHeight(height, 5s));
  Broadcast("b=2");
  WaitForHeight(app, height + 3);
  StopEngine();

  // Blocks decided but never delivered (the engine stopped between writing
  // them and delivering them) reach the application on the next start.
  {
    // Opened directly, which is possible because the engine has stopped. The enclosing scope
    // closes the log before StartEngine opens it again.
    auto log = BlockLog::Open(options_.data_dir + "/blocks.log");
    ASSERT_TRUE(log);
    // Stop lets a block being delivered finish, so the log and the application end at the same
    // height.
    ASSERT_EQ((*log)->last_height(), app.height());
    // A copy of the application gives the hashes each block records.
    KvApp copy;
    // Repeats the steps that shape the application hash: the block's transactions in order, then
    // Commit.
    auto run = [&](const Block& b) {
      for (const auto& tx : b.txs) copy.DeliverTx(support::AsBytes(tx));
      copy.Commit();
    };
    for (uint64_t h = 1; h <= (*log)->last_height(); ++h) run(*(*log)->Read(h));
    Block last = *(*log)->Read((*log)->last_height());
    // With the application at height 9 this adds blocks 10 and 11. The handshake checks its hash
    // against block 10, delivers 10, checks the new hash against block 11, then delivers 11.
    for (int i = 1; i <= 2; ++i) {
      Block next;
      next.chain_id = last.chain_id;
      next.height = last.height + 1;
      next.time = last.time + 1;
      next.last_block_hash = last.ComputeHash();
      // Has to be the true hash after the previous block, or the replay would stop with a fatal
      // error.
      next.app_hash = copy.Info().LastBlockAppHash;
      next.txs = {"late" + std::to_string(i) + "=x"};
      ASSERT_FALSE((*log)->Append(next));
      // Advances the copy, so the second block records the hash that the first one leads to.
      run(next);
      last = next;
    }
  }
  const uint64_t decided = app.height() + 2;
  StartEngine();
  WaitForHeight(app, decided);
  // Each count is 0 or 1, so a sum of 2 means both keys arrived.
  EXPECT_EQ(app.state().count("late1") + app.state().count("late2"), 2u);
  ExpectChain(app.headers());
}

// Checks that no block appears without a transaction, neither before the first one nor after it
// was committed.
TEST_P(EngineTest, WaitsForTransactionsWhenAsked) {
  options_.wait_for_txs = true;
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  // With 40 ms between blocks, an engine that did not wait would have made about six by now.
  std::this_thread::sleep_for(250ms);  // several intervals
  EXPECT_EQ(app.height(), 0u);
  Broadcast("a=1");
  WaitForHeight(app, 1);
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(app.height(), 1u);
  ASSERT_EQ(app.headers().size(), 1u);
  EXPECT_EQ(app.headers()[0].NumTxs, 1u);

  // After the application restarts, the first transaction wakes the engine,
  // which connects again.
  StopApp();
  StartApp(app);
  // Broadcast repeats the request on a 500, which carries it over the time in which the engine
  // notices the lost connection and dials again.
  Broadcast("b=2");
  WaitForHeight(app, 2);
  EXPECT_EQ(app.state().at("b"), "2");
}

// While Commit fails, the engine keeps the block in its log, reconnects and delivers it again;
// neither the height nor the hash it reports may move.
TEST_P(EngineTest, FailedCommitIsRetriedNotRecorded) {
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  Broadcast("a=1");
  WaitForHeight(app, 2);
  app.FailCommits(true);
  const uint64_t stuck = app.height();
  std::this_thread::sleep_for(300ms);  // several intervals and reconnections
  EXPECT_EQ(app.height(), stuck);
  EXPECT_EQ(engine_->status().height, stuck);
  // The failed Commit comes with a hash of its own, which must not reach the status, since
  // NextBlock would copy it into the next block.
  EXPECT_NE(engine_->status().app_hash, KvApp::kFailedCommitHash);

  app.FailCommits(false);
  Broadcast("b=2");
  // Block stuck + 1 is the one delivered again; the two after it show that production goes on.
  WaitForHeight(app, stuck + 3);
  EXPECT_FALSE(engine_->fatal());
  EXPECT_EQ(app.state(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  for (const auto& h : app.headers()) {
    EXPECT_NE(h.AppHash, KvApp::kFailedCommitHash) << "at height " << h.Height;
  }
  // Every later block follows the one the application finally committed.
  const auto headers = app.headers();
  // Retried deliveries may show a height more than once. With stuck at 4, headers such as 4, 5, 5,
  // 5, 6, 7 pass, because only heights above 5 must follow their predecessor directly.
  for (size_t i = 1; i < headers.size(); ++i) {
    if (headers[i].Height > stuck + 1) {
      EXPECT_EQ(headers[i].Height, headers[i - 1].Height + 1);
    }
  }
}

// Replays a log into an application that computes other hashes, and expects the engine to stop for
// good instead of trying again.
TEST_P(EngineTest, ReplayStopsWhenTheApplicationHashDiffers) {
  KvApp& first = NewApp();
  StartApp(first);
  StartEngine();
  Broadcast("a=1");
  WaitForHeight(first, 3);
  StopEngine();
  StopApp();

  // Same blocks, different answers: the log's record of block 2 holds
  // first's hash after block 1.
  KvApp& other = NewApp();
  other.SetHashSalt("other");
  StartApp(other);
  // Built by hand because StartEngine asserts that the engine gets connected, which does not
  // happen here.
  engine_ = std::make_unique<Engine>(options_, std::make_shared<SilentLogger>());
  ASSERT_FALSE(engine_->Start());
  for (int i = 0; i < 1000 && !engine_->fatal(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(engine_->fatal());
  EXPECT_NE(engine_->fatal().Text().find("the application's hash after block 1 is"), std::string::npos)
      << engine_->fatal().Text();
  // The check against block 1 passes, as the hashes agree before any block. Block 1 is then
  // delivered, its hash differs from the one in block 2, and block 2 is not sent.
  EXPECT_EQ(other.height(), 1u);  // nothing after the mismatch
}

// Holds one CheckTx inside the application and shows that status() and a second broadcast still
// return meanwhile.
TEST_P(EngineTest, SlowCheckTxHoldsUpNeitherStatusNorTheMempool) {
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  app.HoldCheckTx(true);
  // Starts as an error, so the check after the join fails unless the sender has stored a real
  // answer.
  support::Result<obri::types::Result> first = support::Fail(ErrNoApplication);
  std::thread sender([&] { first = engine_->BroadcastTx("a=1"); });
  // Ends the wait if a call below blocks behind the held CheckTx.
  std::jthread watchdog([&](std::stop_token stop) {
    // A mutex and condition variable of its own make a sleep that the stop token can cut short.
    // Releasing the hold a second time changes nothing.
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    (void)cv.wait_for(lock, stop, 10s, [] { return false; });
    app.HoldCheckTx(false);
  });
  // Waits until the first check has reached the application; otherwise the second broadcast could
  // be the one that is held.
  for (int i = 0; i < 500 && app.checks_waiting() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(app.checks_waiting(), 1);

  EXPECT_TRUE(engine_->status().connected);
  EXPECT_EQ(engine_->BroadcastTx("a=1").error(), ErrTxInMempool);  // already being checked
  // The first check is still held, so the duplicate was refused without waiting for it and before
  // the watchdog stepped in.
  EXPECT_EQ(app.checks_waiting(), 1) << "returned only after the application answered";

  app.HoldCheckTx(false);
  // The join has to come before first is read, as the sender thread writes it.
  sender.join();
  watchdog.request_stop();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->IsOK());
  for (int i = 0; i < 500 && app.state().count("a") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.state().count("a"), 1u);
}

// Requests a client sends without waiting for the replies are answered in
// order, a run of broadcasts in between checked as one batch.
TEST_P(EngineTest, PipelinedRequestsAreAnsweredInOrder) {
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  auto conn = DialRpc();
  ASSERT_TRUE(conn);
  // The third request repeats the first, and /status splits the broadcasts into a run of three and
  // a run of one.
  const std::string reqs = PostRequest("/broadcast_tx_sync", TxForm("a=1")) +
                           PostRequest("/broadcast_tx_sync", TxForm("junk")) +
                           PostRequest("/broadcast_tx_sync", TxForm("a=1")) + PostRequest("/status", "") +
                           PostRequest("/broadcast_tx_sync", TxForm("b=2"), true);
  ASSERT_FALSE(conn->Write(support::AsBytes(reqs)));
  std::string raw;
  uint8_t buf[4096];
  while (auto n = conn->Read(buf)) raw.append(reinterpret_cast<const char*>(buf), *n);

  std::vector<std::string> bodies;
  // Each round finds the end of one header block, reads its length and jumps past the body. With a
  // length of 20, the search moves on by 24, to the start of the next reply.
  for (size_t at = raw.find("\r\n\r\n"); at != std::string::npos; at = raw.find("\r\n\r\n", at)) {
    const size_t head = raw.rfind("HTTP/1.1 ", at);
    const size_t length_at = raw.find("Content-Length: ", head);
    // "Content-Length: " is 16 characters long, and stoul stops at the line break after the
    // digits.
    const size_t length = std::stoul(raw.substr(length_at + 16));
    bodies.push_back(raw.substr(at + 4, length));
    at += 4 + length;
  }
  ASSERT_EQ(bodies.size(), 5u) << raw;
  // Returns the number inside result for "code"; for other members the string itself, or the word
  // "object" when the member is one.
  auto field = [&](size_t i, const char* member) {
    rapidjson::Document d;
    d.Parse(bodies[i].c_str());
    if (!d.IsObject()) return std::string("not an object: ") + bodies[i];
    if (std::string_view(member) == "code") return std::to_string(d["result"]["code"].GetInt());
    return std::string(d[member].IsString() ? d[member].GetString() : d[member].IsObject() ? "object" : "?");
  };
  EXPECT_EQ(field(0, "code"), "0");
  EXPECT_EQ(field(1, "code"), "2") << "rejected by the application";
  EXPECT_EQ(field(2, "error"), "Tx already exists in cache");
  EXPECT_EQ(field(3, "result"), "object") << "the status";
  EXPECT_EQ(field(4, "code"), "0");
  for (int i = 0; i < 500 && app.state().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.state(), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
}

// A run longer than one read of the server, written in pieces that cut
// requests apart: every request is answered, in order.
TEST_P(EngineTest, LongPipelinedRunIsAnsweredInOrder) {
  KvApp& app = NewApp();
  StartApp(app);
  StartEngine();
  auto conn = DialRpc();
  ASSERT_TRUE(conn);
  constexpr int kRequests = 1500;  // about 200 KB
  std::string reqs;
  for (int i = 0; i < kRequests; ++i) {
    // Every third one is refused by the application: the codes show the order.
    reqs += PostRequest("/broadcast_tx_sync",
                        TxForm(i % 3 == 2 ? "junk" + std::to_string(i) : "k" + std::to_string(i) + "=v"),
                        i == kRequests - 1);
  }
  // Writes from a second thread while this one reads. Sending everything first could fill the
  // buffers in both directions and leave client and server waiting for each other.
  std::thread writer([&] {
    const auto bytes = support::AsBytes(reqs);
    // Pieces of 7001 bytes do not line up with the requests, so the server has to join requests
    // cut in two.
    for (size_t at = 0; at < bytes.size(); at += 7001) {
      ASSERT_FALSE(conn->Write(bytes.subspan(at, std::min<size_t>(7001, bytes.size() - at))));
      // Since 7001 leaves a remainder of 1 when divided by 5, this pauses after every fifth piece.
      if (at % 5 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::string raw;
  uint8_t buf[4096];
  while (auto n = conn->Read(buf)) raw.append(reinterpret_cast<const char*>(buf), *n);
  writer.join();

  std::vector<int> codes;
  // Each reply carries one "code" member, and the key with its quotes and colon is 7 characters
  // long.
  for (size_t at = raw.find("\"code\":"); at != std::string::npos; at = raw.find("\"code\":", at + 1)) {
    codes.push_back(std::stoi(raw.substr(at + 7)));
  }
  ASSERT_EQ(codes.size(), static_cast<size_t>(kRequests));
  for (int i = 0; i < kRequests; ++i) ASSERT_EQ(codes[i], i % 3 == 2 ? 2 : 0) << "reply " << i;
  // Of 1500 requests, 500 are junk; the other 1000 have distinct keys.
  for (int i = 0; i < 500 && app.state().size() < 1000; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(app.state().size(), 1000u);
}

// Runs each TEST_P above once per transport.
INSTANTIATE_TEST_SUITE_P(Transports, EngineTest, ::testing::Values("socket", "grpc"));

// Uses the mempool without an engine, so its limits, order and answers can be checked exactly,
// with no block taking transactions away.
TEST(Mempool, RejectsDuplicatesAndKeepsArrivalOrder) {
  KvApp app;
  const auto dir = std::filesystem::temp_directory_path() / ("mempool-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string addr = "unix://" + (dir / "app.sock").string();
  auto server = obri::server::NewServer(addr, "socket", app);
  ASSERT_TRUE(server);
  ASSERT_TRUE((*server)->Start());
  auto client = obri::server::DialClient(addr, "socket");
  ASSERT_TRUE(client);
  // Room for 3 transactions of at most 5 bytes each; "c=333" just fits.
  Mempool pool(3, 5, std::make_shared<SilentLogger>());
  EXPECT_EQ(pool.CheckTx("a=1").error(), ErrNoApplication);
  pool.SetClient(std::move(*client));
  for (const char* tx : {"c=333", "a=1", "b=2"}) EXPECT_TRUE(pool.CheckTx(tx)->IsOK());
  // The pool is full by now, yet a duplicate is reported as such and, below, an oversized one as
  // too large: both checks come before the one for room.
  EXPECT_EQ(pool.CheckTx("a=1").error(), ErrTxInMempool);
  EXPECT_EQ(pool.CheckTx("d=4").error(), ErrMempoolFull);
  EXPECT_EQ(pool.CheckTx("e=4444").error(), ErrTxTooLarge);
  EXPECT_EQ(pool.Reap(2, 100), (std::vector<std::string>{"c=333", "a=1"}));
  // "c=333" takes 5 of the 7 bytes, and "a=1" would make 8.
  EXPECT_EQ(pool.Reap(10, 7), (std::vector<std::string>{"c=333"}));  // whole transactions within the bytes
  // The first transaction does not fit and ends the reaping; "a=1" would fit but is not taken
  // ahead of it.
  EXPECT_EQ(pool.Reap(10, 4), (std::vector<std::string>{}));
  pool.Update({"a=1"}, true);
  EXPECT_EQ(pool.Reap(10, 100), (std::vector<std::string>{"c=333", "b=2"}));
  auto rejected = pool.CheckTx("junk");
  // The call itself succeeded: a refusal by the application comes back as a result with a code,
  // not as an error.
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->Log, "Encoding error;expected key=value");
  EXPECT_EQ(pool.size(), 2u);

  // Batches: checked in order, duplicates and rejected ones not kept, and
  // once the room is gone none of the rest gets in (a transaction being
  // checked holds its place meanwhile).
  auto answers = pool.CheckTxs(std::vector<std::string>{"junk", "d=4", "d=4"});
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[0]);
  EXPECT_EQ(answers[0]->Code, obri::types::CodeType::EncodingError);
  // The pool holds 2 of 3, and "junk" occupies the last place while it is checked, so "d=4" finds
  // no room.
  EXPECT_EQ(answers[1].error(), ErrMempoolFull);
  EXPECT_EQ(answers[2].error(), ErrMempoolFull);
  answers = pool.CheckTxs(std::vector<std::string>{"d=4", "d=4", "e=5"});
  ASSERT_EQ(answers.size(), 3u);
  // Here "d=4" gets the last place, its twin is a duplicate, and "e=5" finds the pool full.
  EXPECT_TRUE(answers[0] && answers[0]->IsOK());
  EXPECT_EQ(answers[1].error(), ErrTxInMempool);
  EXPECT_EQ(answers[2].error(), ErrMempoolFull);
  EXPECT_EQ(pool.Reap(10, 100), (std::vector<std::string>{"c=333", "b=2", "d=4"}));

  // Without a re-check the committed ones leave and the application is not asked.
  app.HoldCheckTx(true);
  // Runs apart from the test thread, because an Update that did ask the application would hang on
  // the held check.
  auto update = std::async(std::launch::async, [&] { pool.Update({"c=333"}, false); });
  const bool returned = update.wait_for(2s) == std::future_status::ready;
  // Released before the final wait, so the test ends even when Update was blocked.
  app.HoldCheckTx(false);
  update.wait();
  EXPECT_TRUE(returned) << "the application was asked";
  EXPECT_EQ(pool.Reap(10, 100), (std::vector<std::string>{"b=2", "d=4"}));
  (*server)->Stop();
  std::filesystem::remove_all(dir);
}

TEST(Rpc, FormsAndBadParameters) {
  // A plus sign becomes a space, %21 becomes an exclamation mark, and a name without "=" gets an
  // empty value.
  EXPECT_EQ(ParseForm("tx=0xAB&x=a+b%21&empty=&flag"),
            (std::map<std::string, std::string>{{"tx", "0xAB"}, {"x", "a b!"}, {"empty", ""}, {"flag", ""}}));
  Engine engine(EngineOptions{}, std::make_shared<SilentLogger>());  // not started: no application
  struct Case {
    std::string_view method;
    std::map<std::string, std::string> params;
    int status;
    std::string_view error;
  };
  // "0xabc" fails for its odd number of digits. The quoted value is accepted and decoded, so it
  // gets as far as the engine, which has no application and gives a 500.
  const Case cases[] = {
      {"broadcast_tx_sync", {}, 400, "missing required parameter \"tx\""},
      {"broadcast_tx_sync", {{"tx", "abcd"}}, 400, "invalid parameter \"tx\": expected 0x-prefixed hex bytes"},
      {"broadcast_tx_sync", {{"tx", "0xabc"}}, 400, "invalid parameter \"tx\": expected 0x-prefixed hex bytes"},
      {"broadcast_tx_sync", {{"tx", "\"0x6162\""}}, 500, "not connected to the application"},
      {"nope", {}, 404, "Method not found: nope"},
  };
  for (const Case& c : cases) {
    RpcReply r = HandleRpc(engine, c.method, c.params);
    EXPECT_EQ(r.status, c.status) << c.method;
    rapidjson::Document d;
    d.Parse(r.body.c_str());
    // Failures carry a JSON object too, with the message in error and an empty id.
    ASSERT_TRUE(d.IsObject()) << r.body;
    EXPECT_EQ(std::string(d["error"].GetString()), c.error);
    EXPECT_STREQ(d["id"].GetString(), "");
  }
}

}  // namespace
}  // namespace corvane_dev
