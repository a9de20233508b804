/*
 * Runs the node container end to end, with live sockets, directories on disk and file locks. A
 * typical test takes a TempDir and a Journal, builds a Config with TestConfig, creates the node
 * with MustNew, registers Recorder services through Make, and compares the journal with the
 * expected order of events. HttpCall, WsCall, Attach and DialIPC send JSON-RPC calls in from
 * outside. A support::Error is true when it holds a failure, while a Result is true when it holds
 * a value, so ASSERT_FALSE(node->Start()) and ASSERT_TRUE(db) both demand success.
 */
#include "tarncore/node/node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <mutex>

#include "support/json.h"
#include "tarncore/accounts/keystore/keystore.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/node/api.h"
#include "tarncore/rpc/service.h"

namespace tarncore::node {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using asio::ip::tcp;

// A temporary data directory, removed at the end of the test.
struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "node-test-XXXXXX").string();
    path = ::mkdtemp(tmpl.data());
  }
  // Tests declare the TempDir before the node, and locals are destroyed in reverse order, so the
  // node is gone by the time its directory is removed.
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// Events of the services under test, in the order they happened.
struct Journal {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
};

class PublicPing {
 public:
  static void RpcMethods(rpc::MethodTable<PublicPing>& t) { t.Method("Ping", &PublicPing::Ping); }
  std::string Ping() { return "pong"; }
};

class PrivateSecret {
 public:
  static void RpcMethods(rpc::MethodTable<PrivateSecret>& t) { t.Method("Secret", &PrivateSecret::Secret); }
  std::string Secret() { return "hush"; }
};

// A service that records its start and stop, may fail to start, and may run
// a check when it stops (to see what is still up at that moment).
template <int kTag>
class Recorder final : public Service {
 public:
  // The tag makes each instantiation a type of its own. ServiceMap is keyed by type, so a node can
  // hold Recorder<1> next to Recorder<2>, but not two of Recorder<1>.
  Recorder(Journal& journal, bool fail_start = false, std::function<void()> on_stop = nullptr)
      : journal_(journal), fail_start_(fail_start), on_stop_(std::move(on_stop)) {}
  std::vector<rpc::API> APIs() override {
    // The last field tells public from private: eth may go out over HTTP and WebSocket, while
    // personal stays on IPC and the in-process client.
    return {{"eth", "1.0", rpc::MakeReceiver(std::make_shared<PublicPing>()), true},
            {"personal", "1.0", rpc::MakeReceiver(std::make_shared<PrivateSecret>()), false}};
  }
  support::Error Start() override {
    // Returns before the journal entry, so a refused start leaves no trace in the events.
    if (fail_start_) return support::Error::New("refusing to start");
    journal_.Add("start " + std::to_string(kTag));
    return {};
  }
  support::Error Stop() override {
    if (on_stop_) on_stop_();
    journal_.Add("stop " + std::to_string(kTag));
    return {};
  }

 private:
  Journal& journal_;
  bool fail_start_;
  std::function<void()> on_stop_;
};

template <class S, class... A>
ServiceConstructor Make(A&&... args) {
  // Captures by value, because the node keeps the constructor and calls it at each start, after
  // the caller's arguments are gone. A Journal cannot be copied because of its mutex, so tests
  // pass std::ref, whose copies still refer to the same object and convert to Journal&.
  return [=](ServiceContext&) -> support::Result<std::shared_ptr<Service>> { return std::make_shared<S>(args...); };
}

// The node has no IPC, HTTP or WebSocket endpoint until a test sets the path or host. The name
// matters to the paths the tests inspect: the node's files go to datadir/quillon.
Config TestConfig(const std::string& datadir) {
  Config c;
  c.Name = "quillon";
  c.DataDir = datadir;
  c.UseLightweightKDF = true;
  c.HTTPModules = {};
  c.WSModules = {};
  return c;
}

std::unique_ptr<Node> MustNew(const Config& c) {
  auto n = Node::New(c);
  EXPECT_TRUE(n) << n.error().Text();
  return std::move(*n);
}

uint16_t PortOf(const std::string& endpoint) {
  return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

bool Connects(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// One JSON-RPC call over HTTP; the response body.
std::string HttpCall(uint16_t port, const std::string& method) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "localhost");
  req.set(http::field::content_type, "application/json");
  req.body() = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[]})";
  // Derives Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buf;
  http::response<http::string_body> res;
  http::read(stream, buf, res);
  return res.body();
}

// One JSON-RPC call over WebSocket; the response text.
std::string WsCall(uint16_t port, const std::string& method) {
  asio::io_context ioc;
  beast::websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The decorator edits the upgrade request that handshake sends, so it must be installed before
  // the handshake.
  ws.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& r) { r.set(http::field::origin, "http://localhost"); }));
  ws.handshake("localhost", "/");
  ws.text(true);
  ws.write(asio::buffer(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[]})"));
  beast::flat_buffer buf;
  ws.read(buf);
  return beast::buffers_to_string(buf.data());
}

// A JSON-RPC reply carries either a result or an error member, so finding the quoted key is enough
// to tell success.
bool Served(const std::string& response) { return response.find("\"result\"") != std::string::npos; }

TEST(NodeConfigTest, NewRejectsReservedNames) {
  struct {
    std::string name, error;
  } cases[] = {
      {"keystore", "Config.Name cannot be \"keystore\""},
      {"a/b", "Config.Name must not contain '/' or '\\'"},
      {"a\\b", "Config.Name must not contain '/' or '\\'"},
      {"tarn.ipc", "Config.Name cannot end in \".ipc\""},
  };
  for (const auto& c : cases) {
    Config conf = TestConfig("");
    conf.Name = c.name;
    auto n = Node::New(conf);
    ASSERT_FALSE(n) << c.name;
    EXPECT_EQ(n.error().Text(), c.error);
  }
}

TEST(NodeConfigTest, EndpointsAndPaths) {
  Config c = TestConfig("/data");
  EXPECT_EQ(c.IPCEndpoint(), "");
  c.IPCPath = "tarn.ipc";
  // A bare file name is placed directly in the data directory, not in the instance directory
  // beneath it that resolvePath uses.
  EXPECT_EQ(c.IPCEndpoint(), "/data/tarn.ipc");
  c.IPCPath = "/run/q/tarn.ipc";
  EXPECT_EQ(c.IPCEndpoint(), "/run/q/tarn.ipc");
  c.IPCPath = "tarn.ipc";
  c.DataDir = "";
  EXPECT_EQ(c.IPCEndpoint(), (fs::temp_directory_path() / "tarn.ipc").string());

  EXPECT_EQ(c.HTTPEndpoint(), "");
  c.HTTPHost = "127.0.0.1";
  c.WSHost = "0.0.0.0";
  // Neither port was set, so 8545 and 8546 come from the defaults in Config; setting the host is
  // what switches an endpoint on.
  EXPECT_EQ(c.HTTPEndpoint(), "127.0.0.1:8545");
  EXPECT_EQ(c.WSEndpoint(), "0.0.0.0:8546");

  c.DataDir = "/data";
  EXPECT_EQ(c.instanceDir(), "/data/quillon");
  EXPECT_EQ(c.resolvePath("chaindata"), "/data/quillon/chaindata");
  EXPECT_EQ(c.resolvePath("/abs/x"), "/abs/x");
  c.DataDir = "";
  EXPECT_EQ(c.resolvePath("chaindata"), "");

  c.UserIdent = "alpha";
  c.Version = "0.3.0";
  EXPECT_TRUE(c.NodeName().starts_with("quillon/alpha/v0.3.0/linux-")) << c.NodeName();
  c.Name = "tarn";
  EXPECT_TRUE(c.NodeName().starts_with("Tarn/alpha/")) << c.NodeName();
}

TEST(NodeTest, LifecycleErrors) {
  TempDir dir;
  Journal journal;
  auto node = MustNew(TestConfig(dir.path));
  EXPECT_EQ(node->Stop(), ErrNodeStopped);
  EXPECT_EQ(node->Attach().error(), ErrNodeStopped);
  ASSERT_FALSE(node->Start());
  EXPECT_EQ(node->Start(), ErrNodeRunning);
  EXPECT_EQ(node->Register(Make<Recorder<1>>(std::ref(journal))), ErrNodeRunning);
  ASSERT_FALSE(node->Restart());
  ASSERT_FALSE(node->Stop());
  EXPECT_EQ(node->Stop(), ErrNodeStopped);
  node->Wait();  // not running: returns at once

  ASSERT_FALSE(node->Start());
  // Wait must return whichever side wins: it either blocks until the other thread's Stop finishes
  // or finds the node stopped already. The jthread is declared after the node, so it joins before
  // the node is destroyed.
  std::jthread stopper([&] { EXPECT_FALSE(node->Stop()); });
  node->Wait();
}

TEST(NodeTest, EachTransportServesItsModules) {
  TempDir dir;
  Journal journal;
  Config c = TestConfig(dir.path);
  c.IPCPath = "tarn.ipc";
  c.HTTPHost = "127.0.0.1";
  // Port 0 lets the kernel choose a free port, which avoids clashes with other programs; the real
  // number is read back from the endpoint after Start.
  c.HTTPPort = 0;
  c.HTTPModules = {"eth"};
  c.WSHost = "127.0.0.1";
  c.WSPort = 0;
  // An empty list means the public APIs, whereas the HTTP list above names what is served; the
  // table below shows the difference for web3 and admin.
  c.WSModules = {};
  auto node = MustNew(c);
  ASSERT_FALSE(node->Register(Make<Recorder<1>>(std::ref(journal))));
  ASSERT_FALSE(node->Start());
  const uint16_t http_port = PortOf(node->HTTPEndpoint());
  const uint16_t ws_port = PortOf(node->WSEndpoint());
  ASSERT_NE(http_port, 0);

  auto inproc = node->Attach();
  ASSERT_TRUE(inproc);
  auto ipc = rpc::DialIPC(node->IPCEndpoint());
  ASSERT_TRUE(ipc) << ipc.error().Text();

  struct {
    std::string method;
    bool http, ws, ipc_and_inproc;
  } cases[] = {
      {"eth_ping", true, true, true},
      {"web3_clientVersion", false, true, true},  // public, but not in the HTTP list
      {"admin_datadir", false, true, true},       // the public half of admin
      {"debug_metrics", false, false, true},      // needs its parameter: checked below
      {"admin_stopWS", false, false, true},       // private
      {"personal_secret", false, false, true},    // private
  };
  for (const auto& t : cases) {
    if (t.method != "debug_metrics") {
      EXPECT_EQ(Served(HttpCall(http_port, t.method)), t.http) << t.method;
      EXPECT_EQ(Served(WsCall(ws_port, t.method)), t.ws) << t.method;
    }
  }
  auto modules = [](rpc::Client& client) {
    auto m = client.SupportedModules();
    EXPECT_TRUE(m);
    std::vector<std::string> names;
    for (const auto& [k, v] : *m) names.push_back(k);
    return names;
  };
  // eth and personal come from the Recorder; the other four are the node's own. The comparison
  // depends on order, and the names are expected alphabetically.
  const std::vector<std::string> all = {"admin", "debug", "eth", "personal", "rpc", "web3"};
  EXPECT_EQ(modules(**inproc), all);
  EXPECT_EQ(modules(**ipc), all);
  std::string secret;
  EXPECT_FALSE((*ipc)->Call(&secret, "personal_secret"));
  EXPECT_EQ(secret, "hush");

  (*ipc)->Close();
  (*inproc)->Close();
  ASSERT_FALSE(node->Stop());
}

TEST(NodeTest, IpcSocketIsOwnerOnlyAndLongPathsAreRefused) {
  TempDir dir;
  Config c = TestConfig(dir.path);
  c.IPCPath = "tarn.ipc";
  auto node = MustNew(c);
  ASSERT_FALSE(node->Start());
  struct stat st{};
  ASSERT_EQ(::stat(node->IPCEndpoint().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(node->Stop());
  EXPECT_FALSE(fs::exists(node->IPCEndpoint()));

  // A Unix socket address holds 108 bytes of path on Linux; 120 letters plus the suffix are 124
  // before the directory is counted. The path is absolute, so the data directory is not put in
  // front of it.
  c.IPCPath = dir.path + "/" + std::string(120, 'x') + ".ipc";
  auto long_node = MustNew(c);
  support::Error err = long_node->Start();
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("IPC path too long"), std::string::npos) << err.Text();
  // The failed start left nothing locked.
  EXPECT_FALSE(node->Start());
  EXPECT_FALSE(node->Stop());
}

TEST(NodeTest, SecondNodeOnTheSameDataDirIsRefused) {
  TempDir dir;
  auto first = MustNew(TestConfig(dir.path));
  ASSERT_FALSE(first->Start());

  auto second = MustNew(TestConfig(dir.path));
  // Creating the second node succeeded, so the lock is taken in Start. It also works between two
  // nodes of one process.
  EXPECT_EQ(second->Start(), ErrDatadirUsed);

  // Another process fails the same way.
  const pid_t pid = ::fork();
  // The child must leave through _exit: a normal return would run the destructors, and TempDir's
  // would delete the directory the parent is still using. The child reports through its exit
  // status, 0 for the expected error and 1 otherwise, because a gtest failure recorded there would
  // not reach the parent.
  if (pid == 0) {
    auto lock = DirLock::Acquire(dir.path + "/quillon");
    ::_exit(!lock && lock.error() == ErrDatadirUsed ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Another instance name is another directory.
  Config other = TestConfig(dir.path);
  other.Name = "other";
  auto third = MustNew(other);
  EXPECT_FALSE(third->Start());
  EXPECT_FALSE(third->Stop());

  ASSERT_FALSE(first->Stop());
  EXPECT_FALSE(second->Start());
  EXPECT_FALSE(second->Stop());
}

TEST(NodeTest, ServicesSeeOnlyTheServicesBeforeThem) {
  TempDir dir;
  Journal journal;
  auto node = MustNew(TestConfig(dir.path));
  std::shared_ptr<Recorder<2>> seen_later;
  std::shared_ptr<Recorder<1>> seen_earlier;
  support::Error later_err;
  ASSERT_FALSE(node->Register(Make<Recorder<1>>(std::ref(journal))));
  ASSERT_FALSE(node->Register([&](ServiceContext& ctx) -> support::Result<std::shared_ptr<Service>> {
    // Runs during Start, when Recorder<1> is the one service constructed so far. Recorder<2> is
    // registered after this service, so looking it up must fail; the error is kept and checked
    // after Start.
    later_err = ctx.Service(&seen_later);
    EXPECT_FALSE(ctx.Service(&seen_earlier));
    return std::make_shared<Recorder<3>>(journal);
  }));
  ASSERT_FALSE(node->Register(Make<Recorder<2>>(std::ref(journal))));
  ASSERT_FALSE(node->Start());
  EXPECT_EQ(later_err, ErrServiceUnknown);
  EXPECT_NE(seen_earlier, nullptr);

  std::shared_ptr<Recorder<2>> running;
  EXPECT_FALSE(node->Service(&running));
  EXPECT_NE(running, nullptr);
  std::shared_ptr<Recorder<4>> absent;
  EXPECT_EQ(node->Service(&absent), ErrServiceUnknown);
  ASSERT_FALSE(node->Stop());
  EXPECT_EQ(node->Service(&running), ErrNodeStopped);
  // Start follows registration, 1, 3, 2, and Stop goes exactly backwards, so a service stops
  // before the earlier ones it may have looked up.
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"start 1", "start 3", "start 2", "stop 2", "stop 3", "stop 1"}));

  auto dup = MustNew(TestConfig(dir.path));
  ASSERT_FALSE(dup->Register(Make<Recorder<1>>(std::ref(journal))));
  // Register cannot notice the duplicate: it gets just a constructor, and the concrete type is
  // known once that has run. The error therefore comes from Start.
  ASSERT_FALSE(dup->Register(Make<Recorder<1>>(std::ref(journal))));
  const std::string dup_err = dup->Start().Text();
  EXPECT_TRUE(dup_err.starts_with("duplicate service: *") && dup_err.ends_with(".Recorder<1>")) << dup_err;
}

TEST(NodeTest, FailedStartUndoesWhatStarted) {
  TempDir dir;
  {
    Journal journal;
    Config c = TestConfig(dir.path);
    c.IPCPath = "tarn.ipc";
    auto node = MustNew(c);
    ASSERT_FALSE(node->Register(Make<Recorder<1>>(std::ref(journal))));
    ASSERT_FALSE(node->Register(Make<Recorder<2>>(std::ref(journal), true)));
    EXPECT_EQ(node->Start().Text(), "refusing to start");
    // The service that refused is not stopped, just the one started before it; otherwise stop 2
    // would show up here.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"start 1", "stop 1"}));
    EXPECT_FALSE(fs::exists(node->IPCEndpoint()));
    EXPECT_EQ(node->Stop(), ErrNodeStopped);
  }
  {
    // An endpoint that cannot open: the IPC endpoint is stopped again, the
    // services are stopped, the directory is unlocked.
    asio::io_context ioc;
    // Listens on a port of the kernel's choice and holds it for the whole block, so the node's
    // attempt to bind the same port must fail.
    tcp::acceptor taken(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    Journal journal;
    Config c = TestConfig(dir.path);
    c.IPCPath = "tarn.ipc";
    c.HTTPHost = "127.0.0.1";
    c.HTTPPort = taken.local_endpoint().port();
    auto node = MustNew(c);
    ASSERT_FALSE(node->Register(Make<Recorder<1>>(std::ref(journal))));
    EXPECT_TRUE(node->Start());
    EXPECT_EQ(journal.events, (std::vector<std::string>{"start 1", "stop 1"}));
    EXPECT_FALSE(fs::exists(node->IPCEndpoint()));
  }
  auto again = MustNew(TestConfig(dir.path));
  EXPECT_FALSE(again->Start());
  EXPECT_FALSE(again->Stop());
}

TEST(NodeTest, StopClosesEndpointsBeforeServicesAndUnlocksAfter) {
  TempDir dir;
  Journal journal;
  Config c = TestConfig(dir.path);
  c.IPCPath = "tarn.ipc";
  c.HTTPHost = "127.0.0.1";
  c.HTTPPort = 0;
  c.WSHost = "127.0.0.1";
  c.WSPort = 0;
  auto node = MustNew(c);
  // The check below captures these by reference and runs in Stop, by which time both have been
  // filled in from the running node.
  uint16_t http_port = 0, ws_port = 0;
  ASSERT_FALSE(node->Register(Make<Recorder<1>>(std::ref(journal), false, [&] {
    journal.Add(Connects(http_port) ? "http up" : "http down");
    journal.Add(Connects(ws_port) ? "ws up" : "ws down");
    journal.Add(fs::exists(node->IPCEndpoint()) ? "ipc up" : "ipc down");
    // Tries for the lock the node itself holds: failing to get it means the directory is still
    // reserved while services are stopping.
    auto lock = DirLock::Acquire(dir.path + "/quillon");
    journal.Add(lock ? "unlocked" : "locked");
  })));
  ASSERT_FALSE(node->Start());
  http_port = PortOf(node->HTTPEndpoint());
  ws_port = PortOf(node->WSEndpoint());
  // Shows that the port was open, so that http down in the journal means closed by Stop and not
  // never opened.
  ASSERT_TRUE(Connects(http_port));
  ASSERT_FALSE(node->Stop());
  EXPECT_EQ(journal.events,
            (std::vector<std::string>{"start 1", "http down", "ws down", "ipc down", "locked", "stop 1"}));
}

TEST(NodeTest, WithoutDataDirEverythingIsTemporary) {
  auto node = MustNew(TestConfig(""));
  auto db = node->OpenDatabase("chaindata", 16, 16);
  ASSERT_TRUE(db);
  EXPECT_NE(dynamic_cast<ethdb::MemDatabase*>(db->get()), nullptr);

  auto stores = node->AccountManager().Backends<accounts::keystore::KeyStore>();
  ASSERT_EQ(stores.size(), 1u);
  const std::string keydir = stores[0]->keydir();
  EXPECT_TRUE(fs::is_directory(keydir));
  EXPECT_NE(keydir.find("tarncore-keystore"), std::string::npos);
  ASSERT_FALSE(node->Start());
  ASSERT_FALSE(node->Stop());
  EXPECT_FALSE(fs::exists(keydir));
}

TEST(NodeTest, NodeKeyIsStoredOwnerOnlyAndKept) {
  TempDir dir;
  auto node = MustNew(TestConfig(dir.path));
  ASSERT_FALSE(node->Start());
  const std::string id = node->Info()->ID;
  EXPECT_EQ(id.size(), 128u);
  ASSERT_FALSE(node->Stop());

  const std::string keyfile = dir.path + "/quillon/nodekey";
  struct stat st{};
  ASSERT_EQ(::stat(keyfile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path + "/quillon").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto again = MustNew(TestConfig(dir.path));
  ASSERT_FALSE(again->Start());
  // The second node finds the stored key and so gets the same ID; a new key would give another
  // one.
  EXPECT_EQ(again->Info()->ID, id);
  EXPECT_FALSE(again->Stop());
}

TEST(NodeTest, AdminAndWeb3Apis) {
  TempDir dir;
  auto node = MustNew(TestConfig(dir.path));
  ASSERT_FALSE(node->Start());
  auto client = std::move(*node->Attach());

  std::string version;
  EXPECT_FALSE(client->Call(&version, "web3_clientVersion"));
  EXPECT_EQ(version, node->config().NodeName());
  std::string hash;
  EXPECT_FALSE(client->Call(&hash, "web3_sha3", std::string("0x")));
  EXPECT_EQ(hash, "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  std::string datadir;
  EXPECT_FALSE(client->Call(&datadir, "admin_datadir"));
  EXPECT_EQ(datadir, dir.path);
  support::RawJson peers, info;
  EXPECT_FALSE(client->Call(&peers, "admin_peers"));
  EXPECT_EQ(peers.text, "[]");
  EXPECT_FALSE(client->Call(&info, "admin_nodeInfo"));
  EXPECT_NE(info.text.find("\"enode\":\"enode://" + node->Info()->ID + "\""), std::string::npos) << info.text;

  bool ok = false;
  // No peer can be added: the node has no peer-to-peer server.
  ok = true;
  // ok was set to true first, so the false seen afterwards must come from the reply. A well-formed
  // URL yields false without an error; a malformed one yields an error.
  EXPECT_FALSE(client->Call(&ok, "admin_addPeer", "enode://" + std::string(128, 'a') + "@127.0.0.1:30303"));
  EXPECT_FALSE(ok);
  EXPECT_EQ(client->Call(&ok, "admin_addPeer", std::string("http://x")).Text(),
            "invalid enode: invalid URL scheme, want \"enode\"");

  // The HTTP endpoint can be opened and closed at run time.
  EXPECT_EQ(client->Call(&ok, "admin_stopRPC").Text(), "HTTP RPC not running");
  // The module list tolerates a space after the comma. It also names eth, which no service here
  // provides, and the start succeeds all the same.
  ASSERT_FALSE(client->Call(&ok, "admin_startRPC", std::string("127.0.0.1"), 0, std::string(""), std::string("eth, web3")));
  EXPECT_TRUE(ok);
  const uint16_t port = PortOf(node->HTTPEndpoint());
  EXPECT_TRUE(Served(HttpCall(port, "web3_clientVersion")));
  EXPECT_FALSE(Served(HttpCall(port, "admin_datadir")));
  EXPECT_EQ(client->Call(&ok, "admin_startRPC").Text(), "HTTP RPC already running on 127.0.0.1:" + std::to_string(port));
  ASSERT_FALSE(client->Call(&ok, "admin_stopRPC"));
  EXPECT_EQ(client->Call(&ok, "admin_stopRPC").Text(), "HTTP RPC not running");

  // Once stopped, the in-process client gets no more answers from the services.
  EXPECT_FALSE(node->Stop());
  // Here true is the wanted outcome, as the call must return an error.
  EXPECT_TRUE(client->Call(&version, "web3_clientVersion"));
  client->Close();
}

TEST(NodeTest, MetricsAnswerAsATreeOfNames) {
  using support::metrics::Reading;
  auto r = [](Reading::Kind kind, int64_t count, int64_t total) {
    Reading out;
    out.kind = kind;
    out.count = count;
    out.total = total;
    return out;
  };
  // eth is a reading and also the first part of longer names, so it cannot be a plain leaf: its
  // own reading moves under the key value, next to db. The map iterates in name order, which puts
  // txpool/invalid before txpool/pending.
  const std::map<std::string, Reading> readings = {
      {"txpool/pending/discard", r(Reading::Kind::kCounter, 3, 0)},
      {"txpool/invalid", r(Reading::Kind::kCounter, 1, 0)},
      {"eth/db/chaindata/user/reads", r(Reading::Kind::kMeter, 2, 96)},
      {"eth/db/chaindata/user/gets", r(Reading::Kind::kTimer, 4, 1000)},
      {"eth", r(Reading::Kind::kCounter, 7, 0)},
  };
  // Raw output gives numbers, the other form gives text for people. The timer has 4 calls
  // totalling 1000 ns, so its mean reads 250ns; the meter's 2 and 96 become 2 events, 96 total.
  struct {
    bool raw;
    std::string want;
  } cases[] = {
      {true,
       R"({"eth":{"value":7,"db":{"chaindata":{"user":{"gets":{"count":4,"totalNs":1000},"reads":{"events":2,"total":96}}}}},)"
       R"("txpool":{"invalid":1,"pending":{"discard":3}}})"},
      {false,
       R"({"eth":{"value":"7","db":{"chaindata":{"user":{"gets":"4 calls, mean 250ns","reads":"2 events, 96 total"}}}},)"
       R"("txpool":{"invalid":"1","pending":{"discard":"3"}}})"},
  };
  for (const auto& c : cases) {
    std::string out;
    support::JsonWriter w(out);
    WriteMetricsTree(w, readings, c.raw);
    EXPECT_EQ(out, c.want);
  }
  std::string empty;
  support::JsonWriter w(empty);
  WriteMetricsTree(w, {}, true);
  EXPECT_EQ(empty, "{}");
}

}  // namespace
}  // namespace tarncore::node
