/*
 * Tests the server over real loopback and Unix sockets, with a scripted application and a logger
 * that keeps its records. Tests that hold for both transports run once for each through the common
 * client; the socket server's own rules on framing, flushing, limits, eviction and descriptor
 * shortage are driven with raw bytes where the client would be too well behaved. Server threads
 * act on their own time, so tests wait on a condition, a future or a bounded poll, and use plain
 * sleeps only to let a state build up. The descriptor test lowers a process-wide limit and
 * therefore runs in a child process.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "obri/server/client.h"
#include "obri/server/grpc_server.h"
#include "obri/server/net.h"
#include "obri/server/server.h"
#include "obri/server/socket_server.h"
#include "obri/types/framing.h"
#include "pellet/buffered.h"
#include "support/hex.h"
#include "support/testutil_child.h"

namespace obri::server {
namespace {

using namespace std::chrono_literals;
using types::CodeType;

// Answers with recognisable values and notices two calls at once.
class TestApp final : public types::Application {
 public:
  types::ResponseInfo Info() override {
    Enter guard(*this);
    return types::ResponseInfo{"test", "v1", height, {0xAA}};
  }
  std::string SetOption(const std::string& k, const std::string& v) override {
    Enter guard(*this);
    return k + "=" + v;
  }
  types::Result DeliverTx(std::span<const uint8_t> tx) override {
    Enter guard(*this);
    ++delivered;
    // A transaction starting with 'x' is the scripted failure. Its text is appended to the error's
    // own log, giving "Encoding error;bad tx".
    if (!tx.empty() && tx[0] == 'x') return types::ErrEncodingError.AppendLog("bad tx");
    return types::NewResultOK(std::vector<uint8_t>(tx.begin(), tx.end()), "");
  }
  types::Result CheckTx(std::span<const uint8_t> tx) override {
    Enter guard(*this);
    ++checked;
    // "wait" is answered once the hint for "next" has come (or after 5 s).
    if (std::string_view(reinterpret_cast<const char*>(tx.data()), tx.size()) == "wait") {
      std::unique_lock lock(prepared_mu);
      // Waits while still counted as inside the application, so a test can use "wait" to keep it
      // busy. The result is false when the 5 s pass without the hint.
      saw_ahead = prepared_cv.wait_for(lock, 5s, [&] { return std::ranges::count(prepared, "next") > 0; });
    }
    return tx.empty() ? types::ErrEncodingError : types::OK;
  }
  // Takes no Enter guard: hints are meant to arrive while another call is running, and counting
  // them would report an overlap that is allowed.
  void PrepareTx(std::span<const uint8_t> tx) override {
    std::lock_guard lock(prepared_mu);
    prepared.emplace_back(tx.begin(), tx.end());
    prepared_cv.notify_all();
  }
  types::Result Commit() override {
    Enter guard(*this);
    ++height;
    return types::NewResultOK(std::vector<uint8_t>{1, 2, 3}, "");
  }
  types::ResponseQuery Query(const types::RequestQuery& q) override {
    // A Query served during another call sets overlapped, so a test that mixes the two cannot
    // assert on that flag.
    Enter guard(*this);
    return types::ResponseQuery{CodeType::OK, 0, q.Data, {'v'}, {}, height, ""};
  }
  void InitChain(const std::vector<types::Validator>&) override { Enter guard(*this); }
  void BeginBlock(std::span<const uint8_t>, const std::optional<types::Header>& h) override {
    Enter guard(*this);
    if (h) last_time = h->Time;
  }
  types::ResponseEndBlock EndBlock(uint64_t) override {
    Enter guard(*this);
    return {};
  }

  std::atomic<int> in_flight{0};
  // Set once and never cleared, so a single overlap at any moment of a test is still visible at
  // its end.
  std::atomic<bool> overlapped{false};
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> checked{0};
  uint64_t height = 0;
  uint64_t last_time = 0;
  std::mutex prepared_mu;
  std::condition_variable prepared_cv;
  std::vector<std::string> prepared;  // guarded by prepared_mu
  bool saw_ahead = false;             // guarded by prepared_mu

 private:
  // Counts a call in for as long as the guard lives. fetch_add returns the count before the
  // increment: the first caller gets 0, and one entering while the first is still inside gets 1
  // and records the overlap.
  struct Enter {
    explicit Enter(TestApp& a) : app(a) {
      if (app.in_flight.fetch_add(1) != 0) app.overlapped = true;
    }
    ~Enter() { app.in_flight.fetch_sub(1); }
    TestApp& app;
  };
};

// Keeps every record, so tests can look for the server's messages.
class RecordingLogger final : public cvlibs::log::Logger {
 public:
  support::Error Debug(std::string_view m, cvlibs::log::KeyVals kv) override { return Add(m, kv); }
  support::Error Error(std::string_view m, cvlibs::log::KeyVals kv) override { return Add(m, kv); }
  support::Error Info(std::string_view m, cvlibs::log::KeyVals kv) override { return Add(m, kv); }
  std::shared_ptr<Logger> With(cvlibs::log::KeyVals) override { return nullptr; }

  // Waits up to 5 s for a record whose text contains both parts.
  bool WaitFor(std::string_view msg, std::string_view detail = "") {
    std::unique_lock lock(mu_);
    // The records are searched again after each Add, and once before the first wait, so a message
    // logged before this call is found too.
    return cv_.wait_for(lock, 5s, [&] {
      for (const auto& r : records_) {
        if (r.find(msg) != std::string::npos && r.find(detail) != std::string::npos) return true;
      }
      return false;
    });
  }
  bool Has(std::string_view msg) { return Count(msg) > 0; }
  int Count(std::string_view msg) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& r : records_) n += r.find(msg) != std::string::npos;
    return n;
  }

 private:
  // Joins the message and the text of each key and value into one line, so tests can search for
  // either with a plain substring.
  support::Error Add(std::string_view m, const cvlibs::log::KeyVals& kv) {
    std::string line(m);
    for (const auto& v : kv) line += " " + v.text();
    std::lock_guard lock(mu_);
    records_.push_back(line);
    cv_.notify_all();
    return {};
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> records_;
};

::types::Request Deliver(std::string tx) {
  ::types::Request r;
  r.mutable_deliver_tx()->set_tx(std::move(tx));
  return r;
}

::types::Request Check(std::string tx) {
  ::types::Request r;
  r.mutable_check_tx()->set_tx(std::move(tx));
  return r;
}

::types::Request EchoReq(std::string msg) {
  ::types::Request r;
  r.mutable_echo()->set_message(std::move(msg));
  return r;
}

// A raw connection for feeding the socket server arbitrary bytes.
struct RawConn {
  // The reader is built on *conn, which relies on conn being declared before it: members are
  // initialised in the order of declaration.
  explicit RawConn(const std::string& addr) : conn(MustDial(addr)), reader(*conn) {}
  explicit RawConn(std::unique_ptr<Conn> c) : conn(std::move(c)), reader(*conn) {}
  static std::unique_ptr<Conn> MustDial(const std::string& addr) {
    auto c = Conn::Dial(*SplitProtoAddr(addr));
    // Throws because the gtest ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    if (!c) throw std::runtime_error(c.error().Text());
    return std::move(*c);
  }
  // Writes the decoded bytes as they are, adding no frame, so a test can send broken or partial
  // ones. A failed ASSERT leaves only this function; the calling test goes on.
  void Send(std::string_view hex) { ASSERT_FALSE(conn->Write(*support::HexDecode(hex))); }
  void Send(const ::types::Request& r) {
    pellet::BufferedWriter w(*conn);
    ASSERT_FALSE(types::WriteMessage(r, w));
    // Empties the local buffer into the socket. It is not the protocol's flush request, which a
    // test must send as well to get its answers.
    ASSERT_FALSE(w.Flush());
  }
  support::Result<::types::Response> Recv() {
    ::types::Response res;
    if (support::Error err = types::ReadMessage(reader, res)) return support::Fail(err);
    return res;
  }
  // True when the server has closed the connection (reads end).
  bool ClosedByServer() {
    uint8_t b;
    // Blocks until a byte or the end arrives. It reads the socket directly, past the buffered
    // reader, so a test must first Recv the answers it expects: one still in the socket would make
    // this return false.
    auto n = conn->Read({&b, 1});
    return !n && n.error() == pellet::ErrEOF;
  }
  std::unique_ptr<Conn> conn;
  pellet::BufferedReader reader;
};

struct Transport {
  // Names the test instance; the other member is the kind passed to NewServer and DialClient.
  const char* name;
  const char* transport;
};

class ServerTest : public ::testing::TestWithParam<Transport> {};

TEST_P(ServerTest, AnswersEveryRequestKind) {
  TestApp app;
  auto server = NewServer("tcp://127.0.0.1:0", GetParam().transport, app);
  ASSERT_TRUE(server) << server.error().Text();
  ASSERT_TRUE((*server)->Start());
  // Port 0 lets the system choose a free port, so the address has to be asked for after Start.
  // NewServer returns the common Service type, hence the cast to the class that was requested.
  std::string addr = GetParam().transport == std::string("socket")
                         ? static_cast<SocketServer&>(**server).ListenAddr()
                         : static_cast<GRPCServer&>(**server).ListenAddr();
  auto client = DialClient(addr, GetParam().transport);
  ASSERT_TRUE(client) << client.error().Text();

  struct Case {
    std::function<void(::types::Request&)> build;
    std::string_view want;
  };
  // The cases run in order against one application. Commit comes last because it raises height:
  // while height is 0, the text form leaves the field out of the info and query answers. The hash
  // byte 0xAA prints as octal \252.
  const Case cases[] = {
      {[](auto& r) { r.mutable_echo()->set_message("hi"); }, "echo { message: \"hi\" }"},
      {[](auto& r) { r.mutable_flush(); }, "flush { }"},
      {[](auto& r) { r.mutable_info(); },
       "info { data: \"test\" version: \"v1\" last_block_app_hash: \"\\252\" }"},
      {[](auto& r) { r.mutable_set_option()->set_key("k"); }, "set_option { log: \"k=\" }"},
      {[](auto& r) { r.mutable_deliver_tx()->set_tx("ok"); }, "deliver_tx { data: \"ok\" }"},
      {[](auto& r) { r.mutable_deliver_tx()->set_tx("x1"); },
       "deliver_tx { code: EncodingError log: \"Encoding error;bad tx\" }"},
      {[](auto& r) { r.mutable_check_tx(); }, "check_tx { code: EncodingError log: \"Encoding error\" }"},
      {[](auto& r) { r.mutable_query()->set_data("key"); }, "query { key: \"key\" value: \"v\" }"},
      {[](auto& r) { r.mutable_init_chain(); }, "init_chain { }"},
      {[](auto& r) { r.mutable_begin_block()->mutable_header()->set_time(77); }, "begin_block { }"},
      {[](auto& r) { r.mutable_end_block()->set_height(1); }, "end_block { }"},
      {[](auto& r) { r.mutable_commit(); }, "commit { data: \"\\001\\002\\003\" }"},
  };
  for (const Case& c : cases) {
    ::types::Request req;
    c.build(req);
    auto res = (*client)->Call(req);
    ASSERT_TRUE(res) << c.want << ": " << res.error().Text();
    EXPECT_EQ(res->ShortDebugString(), c.want);
  }
  // The header's time reached the application through begin_block, and the one commit raised
  // height from 0 to 1.
  EXPECT_EQ(app.last_time, 77u);
  EXPECT_EQ(app.height, 1u);
  (*server)->Stop();
}

// Only the first client to make a consensus call may make them, until it
// leaves; any client may make the others.
TEST_P(ServerTest, ConsensusCallsAreReservedToOneClient) {
  TestApp app;
  auto log = std::make_shared<RecordingLogger>();
  auto server = NewServer("tcp://127.0.0.1:0", GetParam().transport, app);
  ASSERT_TRUE(server);
  (*server)->SetLogger(log);
  ASSERT_TRUE((*server)->Start());
  const std::string addr = GetParam().transport == std::string("socket")
                               ? static_cast<SocketServer&>(**server).ListenAddr()
                               : static_cast<GRPCServer&>(**server).ListenAddr();
  ::types::Request begin, commit, info;
  begin.mutable_begin_block()->mutable_header()->set_time(5);
  commit.mutable_commit();
  info.mutable_info();

  auto engine = DialClient(addr, GetParam().transport);
  ASSERT_TRUE(engine);
  // This first consensus call is what gives the engine the role; dialling alone claims nothing.
  ASSERT_TRUE((*engine)->Call(begin));
  auto intruder = DialClient(addr, GetParam().transport);
  ASSERT_TRUE(intruder);
  // Covers a block's start, a transaction and a commit, each of which must be refused with the
  // same text on both transports.
  for (const ::types::Request& req : {begin, Deliver("tx"), commit}) {
    auto res = (*intruder)->Call(req);
    ASSERT_FALSE(res) << req.ShortDebugString();
    EXPECT_NE(res.error().Text().find(kConsensusRoleTaken), std::string::npos) << res.error().Text();
    intruder = DialClient(addr, GetParam().transport);  // a failed client is unusable
    ASSERT_TRUE(intruder);
  }
  EXPECT_TRUE(log->WaitFor("Refused a consensus call from a second connection"));
  // Checks that the refusals happened before the application was reached, not only that the client
  // saw an error.
  EXPECT_EQ(app.delivered, 0u);
  EXPECT_EQ(app.height, 0u);
  auto answered = (*intruder)->Call(info);
  ASSERT_TRUE(answered) << answered.error().Text();
  EXPECT_EQ(answered->info().data(), "test");
  ASSERT_TRUE((*engine)->Call(commit));
  EXPECT_EQ(app.height, 1u);

  // Once the holder has gone, the next client to ask takes the role.
  engine->reset();
  bool taken = false;
  // The server learns of the closed connection in its own time, so early tries may still be
  // refused. The loop sleeps up to 100 times 50 ms, about 5 s, and dials anew each time because a
  // refused client cannot be used again.
  for (int i = 0; i < 100 && !taken; ++i) {
    auto next = DialClient(addr, GetParam().transport);
    ASSERT_TRUE(next);
    taken = static_cast<bool>((*next)->Call(commit));
    if (!taken) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(taken);
  // One commit from the engine and one from the client that took over; the refused tries added
  // nothing.
  EXPECT_EQ(app.height, 2u);
  (*server)->Stop();
}

INSTANTIATE_TEST_SUITE_P(Transports, ServerTest,
                         ::testing::Values(Transport{"socket", "socket"}, Transport{"grpc", "grpc"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NewServer, RejectsUnknownTransportAndBareAddress) {
  TestApp app;
  // The capital letter is deliberate: transport names are compared exactly.
  auto s = NewServer("tcp://127.0.0.1:0", "Socket", app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Text(), "Unknown server type Socket");
  auto bare = NewServer("127.0.0.1:46658", "socket", app);
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().Text().find("Expected fully formed listening address"), std::string::npos);
  EXPECT_EQ(kDefaultListenAddr, "tcp://127.0.0.1:46658");
}

TEST(NewServer, ListenFailureFailsStart) {
  TestApp app;
  SocketServer first("tcp://127.0.0.1:0", app);
  ASSERT_TRUE(first.Start());
  // The first server keeps its port bound. Building a second one on the same address succeeds, and
  // the conflict shows only when Start tries to bind, with the same "listen tcp" wording on both
  // transports.
  for (const char* transport : {"socket", "grpc"}) {
    auto second = NewServer(first.ListenAddr(), transport, app);
    ASSERT_TRUE(second);
    auto started = (*second)->Start();
    ASSERT_FALSE(started) << transport;
    EXPECT_NE(started.error().Text().find("listen tcp"), std::string::npos) << started.error().Text();
  }
}

class SocketServerTest : public ::testing::Test {
 protected:
  void Start(SocketServerOptions options = {}) {
    server_ = std::make_unique<SocketServer>("tcp://127.0.0.1:0", app_, options);
    // The logger is set before Start so that no early record is missed.
    server_->SetLogger(log_);
    ASSERT_TRUE(server_->Start());
  }
  std::string Addr() { return server_->ListenAddr(); }

  // The application and the logger are declared before the server, so they are destroyed after it.
  // The server needs this, as its threads may use the application until it has stopped.
  TestApp app_;
  std::shared_ptr<RecordingLogger> log_ = std::make_shared<RecordingLogger>();
  std::unique_ptr<SocketServer> server_;
};

TEST_F(SocketServerTest, EmptyFrameIsAnUnknownRequestAndTheConnectionStays) {
  Start();
  RawConn c(Addr());
  // A frame is one byte giving the size of the length, the length, then the message. "00" is thus
  // an empty message, and "01021200" is a one-byte length of 2 followed by the two bytes of a
  // flush request.
  c.Send("00" "01021200");  // a request with no member, then flush
  auto res = c.Recv();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->exception().error(), "Unknown request");
  ASSERT_TRUE(c.Recv()->has_flush());
  c.Send(EchoReq("still here"));
  c.Send("01021200");
  EXPECT_EQ(c.Recv()->echo().message(), "still here");
}

TEST_F(SocketServerTest, ResponsesWaitForFlushAndKeepRequestOrder) {
  Start();
  RawConn c(Addr());
  c.Send(EchoReq("first"));
  // Reads on another thread, because the answer must not arrive before the flush and a direct Recv
  // would block the test.
  auto pending = std::async(std::launch::async, [&] { return c.Recv(); });
  EXPECT_EQ(pending.wait_for(150ms), std::future_status::timeout);  // buffered, not sent
  for (int i = 0; i < 300; ++i) c.Send(Deliver(std::to_string(i)));
  c.Send("01021200");
  auto first = pending.get();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->echo().message(), "first");
  for (int i = 0; i < 300; ++i) {
    auto res = c.Recv();
    ASSERT_TRUE(res);
    // Each answer carries its transaction back, so a lost, repeated or reordered one shows at its
    // index.
    ASSERT_EQ(res->deliver_tx().data(), std::to_string(i));
  }
  EXPECT_TRUE(c.Recv()->has_flush());
}

TEST_F(SocketServerTest, ApplicationLockSerialisesConnections) {
  Start();
  std::vector<std::thread> clients;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    clients.emplace_back([&] {
      auto client = DialClient(Addr(), "socket");
      if (!client) {
        ++failures;
        return;
      }
      // Each of the 4 clients sends 20 batches of 50 checks, so 4000 calls compete for the
      // application and the final count shows that none was dropped.
      std::vector<::types::Request> batch(50, Check("tx"));
      for (int round = 0; round < 20; ++round) {
        if (!(*client)->Call(batch)) ++failures;
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(app_.checked, 4u * 20 * 50);
  EXPECT_FALSE(app_.overlapped);
}

// Each transaction reaches PrepareTx as soon as it is read, while the
// requests before it are still being answered.
TEST_F(SocketServerTest, PrepareTxSeesTransactionsAheadOfTheirTurn) {
  Start();
  auto client = DialClient(Addr(), "socket");
  ASSERT_TRUE(client);
  // The first check can finish early only if "next", two requests later, is hinted while that
  // check is still running. If hints came only at a request's turn, the check would wait its full
  // 5 s and saw_ahead would be false. The last, empty transaction must produce no hint.
  const std::vector<::types::Request> batch = {Check("wait"), EchoReq("e"), Deliver("next"), Check("")};
  auto res = (*client)->Call(batch);
  ASSERT_TRUE(res) << res.error().Text();
  ASSERT_EQ(res->size(), batch.size());
  EXPECT_EQ((*res)[0].check_tx().code(), 0u);
  EXPECT_EQ((*res)[2].deliver_tx().data(), "next");
  std::lock_guard lock(app_.prepared_mu);
  EXPECT_TRUE(app_.saw_ahead);
  // Each transaction is hinted once, in no promised order; an empty one is
  // no hint.
  std::ranges::sort(app_.prepared);
  EXPECT_EQ(app_.prepared, (std::vector<std::string>{"next", "wait"}));
}

TEST_F(SocketServerTest, LargeBatchWithLargeAnswersCompletes) {
  // Far more answer bytes than socket buffers hold: the client must read
  // while it writes, or both sides wait for ever.
  Start();
  auto client = DialClient(Addr(), "socket");
  ASSERT_TRUE(client);
  // 3000 echoes of 8192 bytes make about 24.5 MB in each direction.
  std::vector<::types::Request> batch(3000, EchoReq(std::string(8192, 'z')));
  auto done = std::async(std::launch::async, [&] { return (*client)->Call(batch); });
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  auto res = done.get();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->size(), batch.size());
}

TEST_F(SocketServerTest, BadInputEndsOnlyItsConnection) {
  struct Case {
    std::string_view name;
    std::string_view bytes;      // sent, then the connection stays open
    bool close_after;            // the client then closes its side
    std::string_view log;        // expected log record
    std::string_view detail;
  };
  // Traces of the prefixes: "0440000000" announces a 4-byte length of 0x40000000, or 1073741824;
  // "09" asks for a 9-byte length; "088000000000000000" has 8 length bytes but a value too large;
  // the high bits of "f1" mark a negative number; "0102ffff" is a well-formed frame around bytes
  // that are no message; "010512" promises 5 bytes and delivers 1.
  const Case cases[] = {
      {"frame over the limit", "0440000000", false, "Connection error",
       "Error reading message: frame of 1073741824 bytes exceeds the limit of 1048576 bytes"},
      {"overflowing varint", "09", false, "Connection error", "Error reading message: Varint overflow"},
      {"prefix past an int32", "088000000000000000", false, "Connection error",
       "Error reading message: Varint overflow"},
      {"negative length", "f105", false, "Connection error",
       "Error reading message: Error: binary read invalid length"},
      {"undecodable message", "0102ffff", false, "Connection error",
       "Error reading message: proto: cannot parse invalid wire-format data"},
      {"truncated frame", "010512", true, "Connection error", "Error reading message: unexpected EOF"},
      {"closed between frames", "01021200", true, "Connection was closed by client", ""},
  };
  SocketServerOptions options;
  // 1 << 20 is 1048576, the limit quoted in the first case's expected text.
  options.max_frame = 1 << 20;
  Start(options);
  // Opened before the bad connections and used after each of them, so it shows that a fault on one
  // connection leaves another working.
  auto healthy = DialClient(Addr(), "socket");
  ASSERT_TRUE(healthy);
  for (const Case& c : cases) {
    {
      RawConn bad(Addr());
      bad.Send(c.bytes);
      if (c.close_after) {
        // Ends the client's side, which the server meets either inside a frame or between two;
        // only the second counts as a normal close. In the other cases the client stays open and
        // the server has to do the closing.
        bad.conn->Shutdown();
      } else {
        EXPECT_TRUE(bad.ClosedByServer()) << c.name;
      }
    }
    EXPECT_TRUE(log_->WaitFor(c.log, c.detail)) << c.name;
    auto res = (*healthy)->Call(EchoReq(std::string(c.name)));
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->echo().message(), c.name);
  }
}

TEST_F(SocketServerTest, ClientThatStopsReadingDoesNotFreezeOthers) {
  SocketServerOptions options;
  // A short queue fills after a few requests, so the blocked state is reached quickly.
  options.request_queue = 4;
  Start(options);
  // The stuck client sends large echoes and never reads: its socket buffers
  // fill, its request thread waits on the write, then its reader on the
  // full request queue.
  RawConn stuck(Addr());
  // Runs on its own thread because its writes are expected to block. 400 requests of 256 KiB are
  // 100 MiB, far beyond what the sockets and a queue of 4 can take in.
  std::thread writer([&] {
    const ::types::Request big = EchoReq(std::string(256 * 1024, 'e'));
    pellet::BufferedWriter w(*stuck.conn);
    for (int i = 0; i < 400; ++i) {
      if (types::WriteMessage(big, w) || w.Flush()) return;  // fails once we shut it down
    }
  });
  // Gives the buffers and the queue time to fill before another client is tried.
  std::this_thread::sleep_for(300ms);
  // Run as a future so that a frozen server shows as a timeout after 5 s.
  auto other = std::async(std::launch::async, [&] {
    auto client = DialClient(Addr(), "socket");
    if (!client) return std::string("dial failed");
    ::types::Request info;
    info.mutable_info();
    auto res = (*client)->Call(info);
    return res ? res->info().data() : res.error().Text();
  });
  ASSERT_EQ(other.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(other.get(), "test");
  // Must come before the join: it is what makes the blocked write fail and lets the writer thread
  // end.
  stuck.conn->Shutdown();
  writer.join();
}

TEST_F(SocketServerTest, StopClosesOpenConnections) {
  Start();
  RawConn a(Addr());
  RawConn b(Addr());
  a.Send(EchoReq("x"));
  a.Send("01021200");
  ASSERT_TRUE(a.Recv());
  // A finished dial does not mean that the server has counted the connection yet, so the count is
  // polled for up to about 1 s.
  for (int i = 0; i < 100 && server_->NumConnections() < 2; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server_->NumConnections(), 2u);
  ASSERT_TRUE(server_->Stop());
  EXPECT_EQ(server_->NumConnections(), 0u);
  // The flush answer was sent before the stop and must still be readable. It also has to be taken
  // before ClosedByServer, which expects no more data.
  ASSERT_TRUE(a.Recv());  // the flush response
  EXPECT_TRUE(a.ClosedByServer());
  EXPECT_TRUE(b.ClosedByServer());
  // A requested stop also ends the blocked accept and the open reads, and neither may be logged as
  // a fault.
  EXPECT_FALSE(log_->Has("Failed to accept connection"));
  EXPECT_FALSE(log_->Has("Error in closing connection"));
}

// At the cap a new connection takes the place of the one idle the longest,
// never of the consensus connection: idle clients cannot lock the engine out.
TEST_F(SocketServerTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  SocketServerOptions options;
  options.max_connections = 2;
  Start(options);
  RawConn engine(Addr());
  ::types::Request begin;
  begin.mutable_begin_block();
  // BeginBlock gives this connection the consensus role, which is what exempts it from eviction
  // below.
  engine.Send(begin);
  engine.Send("01021200");
  ASSERT_TRUE(engine.Recv()->has_begin_block());
  ASSERT_TRUE(engine.Recv()->has_flush());
  RawConn idle(Addr());
  for (int i = 0; i < 100 && server_->NumConnections() < 2; ++i) std::this_thread::sleep_for(10ms);
  // The engine has by now been quiet for longer than the idle connection. Judged by silence alone
  // it would be the one to go, so closing the other shows that the role protects it.
  std::this_thread::sleep_for(20ms);
  RawConn next(Addr());
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(log_->WaitFor("Connection error", "closed to make room for a new connection"));
  // Uses both survivors, the engine first, so that next is again the more recently active of the
  // two when the cap is reached once more.
  for (RawConn* c : {&engine, &next}) {
    c->Send(EchoReq("still served"));
    c->Send("01021200");
    EXPECT_EQ(c->Recv()->echo().message(), "still served");
    EXPECT_TRUE(c->Recv()->has_flush());
  }
  // The next one at the cap takes the place of one trickling a frame, not
  // the engine's.
  next.Send("010512");  // 5 bytes announced, 1 sent
  std::this_thread::sleep_for(20ms);
  RawConn last(Addr());
  EXPECT_TRUE(next.ClosedByServer());
  // A second BeginBlock succeeds only if the engine kept its connection and its role through both
  // evictions.
  engine.Send(begin);
  engine.Send("01021200");
  EXPECT_TRUE(engine.Recv()->has_begin_block());
}

// A frame begun must be finished in time; between frames a connection may
// idle. Partial frames cannot hold slots for ever.
TEST_F(SocketServerTest, AnUnfinishedFrameClosesItsConnection) {
  SocketServerOptions options;
  options.frame_timeout = 200ms;
  // Room for the idle connection and the two partial ones, so a close can only come from the frame
  // timeout and not from the cap.
  options.max_connections = 3;
  Start(options);
  RawConn idle(Addr());
  std::vector<std::unique_ptr<RawConn>> partial;
  for (int i = 0; i < 2; ++i) {
    partial.push_back(std::make_unique<RawConn>(Addr()));
    partial.back()->Send("010512");  // 5 bytes announced, 1 sent
  }
  for (auto& p : partial) EXPECT_TRUE(p->ClosedByServer());
  EXPECT_TRUE(log_->WaitFor("Connection error", "frame not complete within 200ms"));
  // This connection was opened before the partial ones and has outlasted their 200 ms without
  // sending a byte: the clock runs only once a frame has begun.
  idle.Send(EchoReq("idle is fine"));
  idle.Send("01021200");
  EXPECT_EQ(idle.Recv()->echo().message(), "idle is fine");
}

// A client that sends without reading holds a bounded amount of memory,
// and is closed once its answers cannot be written.
TEST_F(SocketServerTest, ClientThatDoesNotReadHoldsBoundedMemory) {
  SocketServerOptions options;
  options.write_timeout = 300ms;
  Start(options);
  // The second number in statm is the resident size in pages. It covers the whole process, so the
  // client thread's own buffers are counted too, and the bound below has to leave room for them.
  const auto rss = [] {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  };
  const size_t before = rss();
  RawConn stuck(Addr());
  // Atomic because the failure message below may read it while the writer is still counting.
  std::atomic<size_t> sent{0};
  std::thread writer([&] {
    const ::types::Request big = EchoReq(std::string(256 * 1024, 'e'));
    pellet::BufferedWriter w(*stuck.conn);
    for (int i = 0; i < 1000; ++i) {
      if (types::WriteMessage(big, w) || w.Flush()) return;  // the server closed it
      ++sent;
    }
  });
  EXPECT_TRUE(log_->WaitFor("Connection error", "the peer does not read"));
  // The resident size may also shrink, and an unsigned difference would then wrap to a huge
  // number, so a shrink counts as 0.
  const size_t grown = rss() > before ? rss() - before : 0;
  // All 1000 requests would make 250 MiB, so a server that stored whatever it was sent would pass
  // 96 MiB.
  EXPECT_LT(grown, 96u << 20) << "after " << sent << " requests of 256 KiB";
  stuck.conn->Shutdown();
  writer.join();
  // The writer stopped before its last request, which shows that its writes began to fail.
  EXPECT_LT(sent.load(), 1000u);
}

// Query only reads: it is answered while another call holds the
// application.
TEST_F(SocketServerTest, QueryIsAnsweredWhileTheApplicationIsBusy) {
  Start();
  RawConn busy(Addr());
  busy.Send(Check("wait"));  // holds the application until "next" is hinted, or 5 s
  busy.Send("01021200");
  // Lets the check reach the application first; otherwise the query could be answered before there
  // was anything to wait behind.
  std::this_thread::sleep_for(50ms);
  auto query = std::async(std::launch::async, [&] {
    auto client = DialClient(Addr(), "socket");
    ::types::Request q;
    q.mutable_query()->set_data("key");
    auto res = client ? (*client)->Call(q) : support::Fail(client.error());
    return res ? res->query().key() : res.error().Text();
  });
  // The 2 s limit is shorter than the 5 s the check may hold the application, so a query queued
  // behind it would miss the limit.
  ASSERT_EQ(query.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(query.get(), "key");
  // Works although the check is still running, because the hint is given when the request is read
  // and not when its turn comes.
  busy.Send(Deliver("next"));  // lets the check finish
  busy.Send("01021200");
  EXPECT_TRUE(busy.Recv()->has_check_tx());
}

TEST(SocketServerUnix, ServesOnAPrivateSocketFile) {
  // The process id keeps runs that happen at the same time in separate directories.
  const auto dir = std::filesystem::temp_directory_path() / ("obri-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "app.sock").string();
  TestApp app;
  {
    // Lives in an inner scope so that its destructor has run, and removed the socket file, before
    // the check that the path is gone.
    SocketServer server("unix://" + path, app);
    ASSERT_TRUE(server.Start());
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask keeps only the permission bits: the owner may read and write, others have no
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto client = DialClient("unix://" + path, "socket");
    ASSERT_TRUE(client);
    auto res = (*client)->Call(EchoReq("over unix"));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->echo().message(), "over unix");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}


// With every descriptor in use, a waiting client makes accept fail again and
// again: the accept loop waits between tries instead of spinning and logging
// at full speed, and serves the client once descriptors are free. Lowers the
// process's open-files limit, so it runs in a child process of its own.
TEST(DescriptorChild, OBRI) {
  // In an ordinary run of the whole suite this body is skipped, so the lowered limit cannot
  // disturb the other tests.
  if (!support::testutil::IsTestChild(support::testutil::kDescriptorChild)) GTEST_SKIP() << "run by SocketServerUnix.AcceptBacksOffWhenOutOfDescriptors";
  const auto dir = std::filesystem::temp_directory_path() / ("obri-emfile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "app.sock").string();
  TestApp app;
  auto log = std::make_shared<RecordingLogger>();
  SocketServer server("unix://" + path, app);
  server.SetLogger(log);
  ASSERT_TRUE(server.Start());

  // The client's descriptor is created by hand while some are still free, since a dial made after
  // they run out could not open one.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  auto client = std::make_unique<Conn>(fd);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies at most one byte less than the array holds; the zeroed structure supplies the
  // terminator.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // The callback counts the failures logged so far, which lets the helper measure how often accept
  // was retried.
  const int seen = support::testutil::FailuresWithoutDescriptors(
      fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, [&] { return log->Count("Failed to accept connection"); });
  // At least one failure proves that the shortage was reached, and the upper bound tells a waiting
  // loop from a spinning one.
  EXPECT_GE(seen, 1);
  EXPECT_LE(seen, 20) << "accept retried without waiting";

  // Uses the same socket that waited through the shortage, so an answer shows that the pending
  // client was kept and finally accepted.
  RawConn c(std::move(client));
  c.Send(EchoReq("after"));
  c.Send("01021200");
  auto res = c.Recv();
  ASSERT_TRUE(res) << res.error().Text();
  EXPECT_EQ(res->echo().message(), "after");
  server.Stop();
  std::filesystem::remove_all(dir);
}

TEST(SocketServerUnix, AcceptBacksOffWhenOutOfDescriptors) {
  if (support::testutil::kSanitized) GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
  // The first argument is the gtest name of the test above and must change with it. Zero is the
  // result of a child that ran without failures.
  EXPECT_EQ(support::testutil::RunTestInChild("DescriptorChild.OBRI", support::testutil::kDescriptorChild), 0);
}

}  // namespace
}  // namespace obri::server
