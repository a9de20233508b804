// The four transports end to end, against the test service.
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "support/metrics.h"
#include "support/testutil_child.h"
#include "tarncore/rpc/session_io.h"
#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/ipc.h"
#include "tarncore/rpc/json_stream.h"
#include "tarncore/rpc/testutil.h"

namespace tarncore::rpc {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using testing::TestServer;

const std::string kEchoRequest = R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":["<x>",5]})";
const std::string kEchoResponse = R"({"jsonrpc":"2.0","id":1,"result":{"String":"\u003cx\u003e","Int":5,"Extra":null}})" "\n";
// One call that succeeds, one to an unknown method and one that fails. The expected answer is a
// single array in request order, so a failing element neither stops the later ones nor turns the
// batch into one error. The elements carry no "jsonrpc" member, and the server answers them all
// the same.
const std::string kBatchRequest = R"([{"id":1,"method":"test_noArgs"},{"id":2,"method":"test_nope"},{"id":3,"method":"test_fail"}])";
const std::string kBatchResponse =
    R"([{"jsonrpc":"2.0","id":1,"result":1},)"
    R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"The method test_nope does not exist/is not available"}},)"
    R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"test error \u003c\u0026\u003e"}}])" "\n";

// ---- HTTP ----

struct HttpReply {
  unsigned status = 0;
  std::string body;
  // The whole response, kept beside the copied status and body so that tests can look at its
  // headers.
  http::response<http::string_body> res;
};

// Runs an HTTP endpoint over a TestServer on a loopback port picked by the system. SetUp starts it
// without CORS origins; a test that needs other origins calls Start again, which replaces the
// endpoint and its port, so clients must read endpoint_->port() afresh.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { Start({}); }

  void Start(std::vector<std::string> cors) {
    // The old endpoint is destroyed before its successor is created, so two of them never serve
    // ts_ at once.
    endpoint_.reset();
    HTTPConfig cfg;
    cfg.host = "127.0.0.1";
    // Port 0 lets the system choose a free port, so test processes can run side by side;
    // endpoint_->port() gives the real one.
    cfg.port = 0;
    cfg.cors = std::move(cors);
    cfg.threads = 2;
    auto ep = NewHTTPServer(*ts_.server, cfg);
    // A failed ASSERT leaves just this function. Under SetUp gtest then skips the test body, but a
    // test that calls Start itself goes on with a null endpoint_.
    ASSERT_TRUE(ep) << ep.error().Text();
    endpoint_ = std::move(*ep);
  }

  // One request on a fresh connection.
  HttpReply Do(http::verb verb, const std::string& body,
               std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), endpoint_->port()));
    http::request<http::string_body> req{verb, "/", 11};
    req.set(http::field::host, "localhost:" + std::to_string(endpoint_->port()));
    // set replaces a field of the same name, so a "Host" entry in headers overrides the default
    // Host above. OnlyJsonPostsAreServed depends on this order to send other host names.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = body;
    // Derives Content-Length from the body, so it has to come after the body is assigned.
    req.prepare_payload();
    http::write(stream, req);
    return Read(stream);
  }

  // The buffer lives for one call: bytes read past the end of this response would be lost. Callers
  // therefore read one response before they send the next request.
  static HttpReply Read(beast::tcp_stream& stream) {
    beast::flat_buffer buf;
    HttpReply reply;
    beast::error_code ec;
    http::read(stream, buf, reply.res, ec);
    reply.status = reply.res.result_int();
    reply.body = reply.res.body();
    return reply;
  }

  HttpReply Post(const std::string& body) { return Do(http::verb::post, body); }

  // Declared before endpoint_, so it is destroyed after it: the endpoint refers to the server
  // inside and must go first.
  TestServer ts_;
  std::unique_ptr<HTTPEndpoint> endpoint_;
};

// The queue bounds what waits behind the message being written: that one,
// and a single message waiting alone, may be of any size.
TEST(WriteQueue, BoundsWhatWaitsBehindTheMessageBeingWritten) {
  using Push = WriteQueue::Push;
  // With a bound of 100, the 500 bytes go straight to writing and do not count against it. The 300
  // bytes are over the bound but accepted because nothing else waits; with them waiting, a single
  // further byte is refused.
  WriteQueue q(100);
  EXPECT_EQ(q.Add(std::string(500, 'a')), Push::kStartWrite);  // being written
  EXPECT_EQ(q.Add(std::string(300, 'b')), Push::kQueued);      // alone behind it
  EXPECT_EQ(q.Add("c"), Push::kFull);
  EXPECT_TRUE(q.Pop());  // the 300 are written next
  // The 300 bytes have moved to being written, so the waiting part starts again from zero: 60 + 40
  // fills the bound of 100 exactly, and the next byte would make 101.
  EXPECT_EQ(q.Add(std::string(60, 'd')), Push::kQueued);
  EXPECT_EQ(q.Add(std::string(40, 'e')), Push::kQueued);
  EXPECT_EQ(q.Add("f"), Push::kFull);
  // Bytes counts the message being written as well as the waiting ones: 300 + 60 + 40. The 500
  // bytes left the count with Pop.
  EXPECT_EQ(q.Bytes(), 400u);
  q.Close();
  // The queue was at its bound a moment ago, yet the answer is kClosed and not kFull: a caller can
  // tell a closed connection from a slow one.
  EXPECT_EQ(q.Add("g"), Push::kClosed);
}

// Errors at the JSON-RPC level still travel with HTTP status 200, as do an empty batch and an
// empty body. A subscription is refused as an ordinary error answer, since a plain HTTP exchange
// has no way to carry later notifications. A request without an id gets an error that has no id
// member either.
TEST_F(HttpTest, AnswersCallsAndBatches) {
  struct {
    std::string request, response;
  } cases[] = {
      {kEchoRequest, kEchoResponse},
      {kBatchRequest, kBatchResponse},
      {"[]", "[]\n"},
      {"", ""},
      {R"({"id":1,"method":"test_subscribe","params":["count",1]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"notifications not supported"}})" "\n"},
      {R"({"method":"test_noArgs"})", R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"missing request id"}})" "\n"},
  };
  for (const auto& c : cases) {
    HttpReply r = Post(c.request);
    EXPECT_EQ(r.status, 200u) << c.request;
    EXPECT_EQ(r.body, c.response) << c.request;
    EXPECT_EQ(r.res[http::field::content_type], "application/json");
  }
  HttpReply bad = Post(R"({"id":1,"method")");
  EXPECT_EQ(bad.status, 200u);
  // rfind with position 0 tests for a prefix. The text after "json: " comes from the parser and is
  // left out of the comparison, so a change in its wording does not break the test.
  EXPECT_EQ(bad.body.rfind(R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"json: )", 0), 0u) << bad.body;
}

// Version 11 is HTTP/1.1, where a connection persists unless a side says otherwise. All three
// rounds use the same stream, so a server that closed after an answer would fail the second one.
// The charset parameter also shows that the media type is matched without its parameters.
TEST_F(HttpTest, KeepAliveServesManyRequestsOnOneConnection) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), endpoint_->port()));
  for (int i = 0; i < 3; ++i) {
    http::request<http::string_body> req{http::verb::post, "/", 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::content_type, "application/json; charset=utf-8");
    req.body() = kEchoRequest;
    req.prepare_payload();
    http::write(stream, req);
    EXPECT_EQ(Read(stream).body, kEchoResponse);
  }
}

TEST_F(HttpTest, RefusesOversizedBodies) {
  // A body of exactly the limit is read and answered; one byte more is not.
  std::string at_limit = R"({"id":1,"method":"test_noArgs","pad":")";
  // Pads the request to the limit exactly; the 2 leaves room for the closing quote and brace added
  // next. The opening text is 38 bytes, so 131072 - 38 - 2 = 131032 filler bytes are added. The
  // unknown "pad" member does not disturb the call.
  at_limit.append(kMaxHTTPRequestContentLength - at_limit.size() - 2, 'x');
  at_limit.append("\"}");
  ASSERT_EQ(at_limit.size(), kMaxHTTPRequestContentLength);
  HttpReply ok = Post(at_limit);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, R"({"jsonrpc":"2.0","id":1,"result":1})" "\n");

  // A trailing space keeps the JSON valid, so the length is the sole ground for refusal.
  // Content-Length announces 131073 bytes, and the refusal quotes that number.
  HttpReply big = Post(at_limit + " ");
  EXPECT_EQ(big.status, 413u);
  EXPECT_EQ(big.body, "content length too large (131073>131072)\n");

  // Without a declared length (chunked), reading stops at the same limit.
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), endpoint_->port()));
  http::request<http::string_body> req{http::verb::post, "/", 11};
  req.set(http::field::host, "localhost");
  req.set(http::field::content_type, "application/json");
  req.body() = at_limit + " ";
  // Used in place of prepare_payload: a chunked request declares no length, so the server learns
  // that the body is too long while reading it. Hence the different error text, which names the
  // limit but not the size.
  req.chunked(true);
  http::write(stream, req);
  HttpReply chunked = Read(stream);
  EXPECT_EQ(chunked.status, 413u);
  EXPECT_EQ(chunked.body, "request body too large (limit 131072 bytes)\n");
}

// The method is checked even when the content type is right (405), then the content type (415).
// The type is compared without regard to case, and spaces and parameters after it are accepted.
// The Host rows replace the default host: an IP literal passes with any of the ports tried, while
// a foreign name gets 403 although the rest of the request is in order.
TEST_F(HttpTest, OnlyJsonPostsAreServed) {
  struct {
    http::verb verb;
    std::vector<std::pair<std::string, std::string>> headers;
    unsigned status;
  } cases[] = {
      {http::verb::get, {{"Content-Type", "application/json"}}, 405},
      {http::verb::put, {{"Content-Type", "application/json"}}, 405},
      {http::verb::post, {{"Content-Type", "application/x-www-form-urlencoded"}}, 415},
      {http::verb::post, {{"Content-Type", "text/plain"}}, 415},
      {http::verb::post, {{"Content-Type", "multipart/form-data; boundary=x"}}, 415},
      {http::verb::post, {}, 415},
      {http::verb::post, {{"Content-Type", "Application/JSON ; charset=utf-8"}}, 200},
      {http::verb::post, {{"Content-Type", "application/json"}, {"Host", "evil.example:8545"}}, 403},
      {http::verb::post, {{"Content-Type", "application/json"}, {"Host", "127.0.0.1:1"}}, 200},
      {http::verb::post, {{"Content-Type", "application/json"}, {"Host", "[::1]:8545"}}, 200},
  };
  for (const auto& c : cases) {
    // Names the failing row by its method and first header value; the row without headers needs
    // the empty check before headers[0] is read.
    EXPECT_EQ(Do(c.verb, kEchoRequest, c.headers).status, c.status) << http::to_string(c.verb) << " "
                                                                     << (c.headers.empty() ? "" : c.headers[0].second);
  }
}

TEST_F(HttpTest, CorsHeadersOnlyForAllowedOrigins) {
  // Without configured origins there are no CORS headers at all.
  HttpReply plain = Do(http::verb::post, kEchoRequest, {{"Content-Type", "application/json"}, {"Origin", "http://a.example"}});
  EXPECT_EQ(plain.res.count(http::field::access_control_allow_origin), 0u);

  Start({"http://a.example"});
  // A preflight carries no Content-Type and is still answered with 200, while a POST without one
  // gets 415: CORS is handled ahead of that check. The requested header name is confirmed in the
  // answer, and the browser may reuse the result for 600 seconds.
  HttpReply preflight = Do(http::verb::options, "",
                           {{"Origin", "http://a.example"},
                            {"Access-Control-Request-Method", "POST"},
                            {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(preflight.status, 200u);
  EXPECT_EQ(preflight.res[http::field::access_control_allow_origin], "http://a.example");
  EXPECT_EQ(preflight.res[http::field::access_control_allow_headers], "content-type");
  EXPECT_EQ(preflight.res[http::field::access_control_max_age], "600");

  HttpReply allowed = Do(http::verb::post, kEchoRequest, {{"Content-Type", "application/json"}, {"Origin", "http://a.example"}});
  EXPECT_EQ(allowed.res[http::field::access_control_allow_origin], "http://a.example");
  EXPECT_EQ(allowed.body, kEchoResponse);

  HttpReply other = Do(http::verb::post, kEchoRequest, {{"Content-Type", "application/json"}, {"Origin", "http://b.example"}});
  // Refusal shows in the missing header. It is the browser that then withholds the answer from the
  // page, so nothing is asserted here about the status or body.
  EXPECT_EQ(other.res.count(http::field::access_control_allow_origin), 0u);

  // A port wildcard: any port of that scheme and host, nothing else.
  Start({"http://localhost:*"});
  // The refused rows differ from the pattern in one respect each: no port at all, an empty port, a
  // port that is not a number, a longer host name and another scheme. The host compares without
  // regard to case, so LOCALHOST matches.
  for (const auto& [origin, allowed] : std::vector<std::pair<std::string, bool>>{
           {"http://localhost:5173", true}, {"http://LOCALHOST:3000", true}, {"http://localhost", false},
           {"http://localhost:", false}, {"http://localhost:80x", false}, {"http://localhost.evil:80", false},
           {"https://localhost:443", false}}) {
    HttpReply r = Do(http::verb::post, kEchoRequest, {{"Content-Type", "application/json"}, {"Origin", origin}});
    EXPECT_EQ(r.res.count(http::field::access_control_allow_origin), allowed ? 1u : 0u) << origin;
    if (allowed) {
      // The header repeats the origin as the client spelled it, upper case included, and not the
      // configured pattern, which a browser would not accept as a match.
      EXPECT_EQ(r.res[http::field::access_control_allow_origin], origin);
    }
  }

  Start({"*"});
  HttpReply any = Do(http::verb::post, kEchoRequest, {{"Content-Type", "application/json"}, {"Origin", "http://b.example"}});
  // With "*" configured the answer is a literal "*", not the caller's origin.
  EXPECT_EQ(any.res[http::field::access_control_allow_origin], "*");
}

TEST_F(HttpTest, SlowMethodLeavesOtherConnectionsServed) {
  // A method holding an I/O thread for two seconds: another connection is
  // answered before it finishes.
  std::atomic<bool> slow_done{false};
  // Post opens its own connection and io_context per call, so it can run on this thread beside the
  // main one. The endpoint has two I/O threads: the sleep holds one and the other must answer the
  // echo. slow_done is declared before the thread object, so the thread is joined before the flag
  // goes away.
  std::jthread slow([&] {
    EXPECT_EQ(Post(R"({"id":1,"method":"test_sleep","params":[2000]})").body,
              R"({"jsonrpc":"2.0","id":1,"result":true})" "\n");
    slow_done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it start
  EXPECT_EQ(Post(kEchoRequest).body, kEchoResponse);
  // Still false after the echo returned, which proves that the answer did not wait for the
  // two-second call.
  EXPECT_FALSE(slow_done);
}

// ---- stream transports (WebSocket and IPC) ----

class StreamClient {
 public:
  // Tests hold clients by this base type and disconnect by destroying them, so the destructor must
  // reach the derived class and close its socket.
  virtual ~StreamClient() = default;
  // Reports no failure: the implementations drop the error, and a dead connection shows up as ""
  // from the following Recv.
  virtual void Send(const std::string& text) = 0;
  // The next message, "" when the connection has ended.
  virtual std::string Recv() = 0;
};

// A blocking WebSocket client. The constructor connects and performs the upgrade, after which Send
// and Recv move one whole message per call; fd gives tests the socket under the WebSocket layer.
class WsClient final : public StreamClient {
 public:
  // Connects with the given Origin; *refused is set when the handshake fails.
  WsClient(uint16_t port, const std::string& origin, bool* refused = nullptr) : ws_(ioc_) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    beast::get_lowest_layer(ws_).connect(ep);
    // Adds the Origin header to the upgrade request. An empty origin sends no header at all, which
    // the server treats as a case of its own (see OriginCheck).
    ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    beast::error_code ec;
    // Taking the error code keeps a refused upgrade from throwing, so a test can expect one.
    // Callers that pass no refused pointer are not told about the failure here.
    ws_.handshake(handshake_res_, "localhost", "/", ec);
    if (refused) *refused = static_cast<bool>(ec);
    ws_.text(true);
  }
  void Send(const std::string& text) override {
    beast::error_code ec;
    ws_.write(asio::buffer(text), ec);
  }
  // A read returns a complete message, however many frames it came in. An end of the connection,
  // orderly or not, becomes "", which cannot be taken for an answer because those end with a line
  // feed.
  std::string Recv() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    ws_.read(buf, ec);
    if (ec) return "";
    return beast::buffers_to_string(buf.data());
  }
  // Drops the TCP connection without the WebSocket closing handshake, as a client that disappears
  // would.
  void Close() { beast::get_lowest_layer(ws_).close(); }
  // The stream keeps ownership: callers may send, receive and set options on the descriptor but
  // must not close it.
  int fd() { return beast::get_lowest_layer(ws_).socket().native_handle(); }
  websocket::response_type handshake_res_;

 private:
  asio::io_context ioc_;
  // Built on ioc_ and declared after it, so it is also destroyed before it.
  websocket::stream<beast::tcp_stream> ws_;
};

// A client on a bare Unix socket. IPC is a byte stream without message boundaries, so the splitter
// cuts what arrives into JSON values.
class IpcRawClient final : public StreamClient {
 public:
  explicit IpcRawClient(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed and at most size - 1 bytes are copied, so the path stays null-terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // A failed connect is recorded and not reported; Recv on the unconnected socket then fails and
    // returns "".
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    // Reads give up after 10 seconds, so a missing answer fails the test instead of hanging it.
    // For this client "" therefore means either that the connection ended or that nothing came in
    // time.
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~IpcRawClient() override { close(fd_); }
  // MSG_NOSIGNAL: the server may have closed the socket (a refused connection).
  void Send(const std::string& text) override { (void)!send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  std::string Recv() override {
    for (;;) {
      // Values already split off are returned first: one read may bring several messages, and
      // reading again before handing them out could block although an answer is at hand. The line
      // feed is put back so that the same expected texts fit every transport.
      if (auto v = splitter_.Next()) return *v + "\n";
      char buf[65536];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return "";
      splitter_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }
  // Ends both directions but leaves the descriptor open, since the destructor closes it; closing
  // here as well would close the number twice.
  void Close() { shutdown(fd_, SHUT_RDWR); }
  bool connected_ = false;

 private:
  int fd_ = -1;
  // Keeps the unfinished part of a message, and messages not yet asked for, from one Recv to the
  // next.
  JsonStreamSplitter splitter_;
};

enum class Kind { kWebSocket, kIPC };

// Runs each TEST_P once per transport. SetUp creates the endpoint that the parameter names, so one
// of ws_ and ipc_ stays null; tests go through Connect and need not know which.
class StreamTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    // The process ID keeps test processes that run at the same time out of each other's socket
    // files.
    dir_ = std::filesystem::temp_directory_path() / ("rpc-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    if (GetParam() == Kind::kWebSocket) {
      WSConfig cfg;
      cfg.host = "127.0.0.1";
      cfg.port = 0;
      // Small enough for OversizedMessageClosesTheConnection to pass it with 5000 filler bytes,
      // and ample for the other requests of this fixture. Both transports get the same limit.
      cfg.max_message_size = 4096;
      auto ep = NewWSServer(*ts_.server, cfg);
      ASSERT_TRUE(ep) << ep.error().Text();
      ws_ = std::move(*ep);
    } else {
      IPCConfig cfg;
      cfg.path = (dir_ / "test.ipc").string();
      cfg.max_message_size = 4096;
      auto ep = NewIPCServer(*ts_.server, cfg);
      ASSERT_TRUE(ep) << ep.error().Text();
      ipc_ = std::move(*ep);
    }
  }
  // The endpoints go first: the IPC socket file lies in dir_, and both endpoints use ts_, which
  // outlives this function.
  void TearDown() override {
    ws_.reset();
    ipc_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<StreamClient> Connect() {
    if (GetParam() == Kind::kWebSocket) return std::make_unique<WsClient>(ws_->port(), "http://localhost");
    return std::make_unique<IpcRawClient>(ipc_->path());
  }

  TestServer ts_;
  std::filesystem::path dir_;
  std::unique_ptr<HTTPEndpoint> ws_;
  std::unique_ptr<IPCEndpoint> ipc_;
};

// Each answer is read before the next request goes out, so the order of answers is not at stake
// here; SlowRequestDoesNotHoldBackLaterOnes covers overlapping requests.
TEST_P(StreamTest, AnswersCallsAndBatches) {
  auto c = Connect();
  c->Send(kEchoRequest);
  EXPECT_EQ(c->Recv(), kEchoResponse);
  c->Send(kBatchRequest);
  EXPECT_EQ(c->Recv(), kBatchResponse);
  c->Send("[]");
  EXPECT_EQ(c->Recv(), "[]\n");
  // A protocol error leaves the connection open.
  c->Send(R"({"method":"test_noArgs"})");
  EXPECT_EQ(c->Recv(), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"missing request id"}})" "\n");
  c->Send(kEchoRequest);
  EXPECT_EQ(c->Recv(), kEchoResponse);
}

// Both requests go out before anything is read, and both carry id 1, so the answers are told apart
// by their content. The echo, sent second, must arrive first.
TEST_P(StreamTest, SlowRequestDoesNotHoldBackLaterOnes) {
  auto c = Connect();
  c->Send(R"({"id":1,"method":"test_sleep","params":[2000]})");
  c->Send(kEchoRequest);
  EXPECT_EQ(c->Recv(), kEchoResponse);
  EXPECT_EQ(c->Recv(), R"({"jsonrpc":"2.0","id":1,"result":true})" "\n");
}

// The first message has to be the answer with the ID, as the expected notifications are built from
// it. The 50 values must then arrive as 0 to 49 with nothing in between.
TEST_P(StreamTest, SubscriptionDeliversInOrderAndEndsWithTheConnection) {
  auto c = Connect();
  c->Send(R"({"id":"s","method":"test_subscribe","params":["count",50]})");
  const std::string answer_text = c->Recv();
  auto answer = support::ParseJson(answer_text);
  ASSERT_TRUE(answer);
  const std::string id = answer->Find("result")->text();
  ASSERT_EQ(id.rfind("0x", 0), 0u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(c->Recv(), R"({"jsonrpc":"2.0","method":"test_subscription","params":{"subscription":")" + id +
                             R"(","result":)" + std::to_string(i) + "}}\n");
  }
  c->Send(R"({"id":2,"method":"test_subscribe","params":["forever"]})");
  // Reading the answer makes sure that the second subscription exists before the disconnect;
  // otherwise a count of two ended subscriptions would not be certain.
  c->Recv();
  // The counting subscription waits after its last value instead of ending, so both are still open
  // here and the disconnect has to end both.
  EXPECT_EQ(ts_.service->ended(), 0);
  c.reset();  // disconnect
  EXPECT_TRUE(ts_.service->WaitEnded(2, std::chrono::seconds(5)));
}

// Unlike a request without an id, text that is not JSON ends its connection, after one error
// answer. The good connection is opened beforehand and used afterwards, which shows that the close
// does not spread.
TEST_P(StreamTest, MalformedJsonClosesOnlyThatConnection) {
  auto good = Connect();
  auto bad = Connect();
  bad->Send(R"({"id":1,"method":}")");
  const std::string answer = bad->Recv();
  EXPECT_EQ(answer.rfind(R"({"jsonrpc":"2.0","error":{"code":-32600,"message":"json: )", 0), 0u) << answer;
  EXPECT_EQ(bad->Recv(), "");  // closed
  good->Send(kEchoRequest);
  EXPECT_EQ(good->Recv(), kEchoResponse);
}

TEST_P(StreamTest, OversizedMessageClosesTheConnection) {
  auto c = Connect();
  // 38 bytes of opening text, 5000 of filler and 2 to close make 5040, over the limit of 4096. The
  // JSON itself is valid, so size is the reason for the close.
  std::string big = R"({"id":1,"method":"test_noArgs","pad":")" + std::string(5000, 'x') + "\"}";
  c->Send(big);
  // IPC explains why; a WebSocket peer sees the close.
  std::string first = c->Recv();
  // Follows what arrived rather than the transport: if there is an explanation it must name the
  // size, and the connection must end right after it.
  if (!first.empty()) {
    EXPECT_NE(first.find("message too large"), std::string::npos) << first;
    EXPECT_EQ(c->Recv(), "");
  }
}

TEST_P(StreamTest, StopClosesConnections) {
  auto c = Connect();
  // A full exchange first, so the server has surely taken in the connection when Stop runs. The
  // endpoint object is still alive at that point; Stop alone must end the connection.
  c->Send(kEchoRequest);
  EXPECT_EQ(c->Recv(), kEchoResponse);
  ts_.server->Stop();
  EXPECT_EQ(c->Recv(), "");
}

// The lambda gives the runs readable names, such as
// Transports/StreamTest.StopClosesConnections/IPC, in place of an index.
INSTANTIATE_TEST_SUITE_P(Transports, StreamTest, ::testing::Values(Kind::kWebSocket, Kind::kIPC),
                         [](const auto& info) { return info.param == Kind::kWebSocket ? "WebSocket" : "IPC"; });

TEST(WebSocketTest, OriginCheck) {
  TestServer ts;
  struct {
    std::vector<std::string> allowed;
    std::string origin;
    bool refused;
  } cases[] = {
      {{}, "http://localhost", false},
      {{}, "http://evil.example", true},
      {{}, "", true},
      {{"http://A.example"}, "http://a.EXAMPLE", false},
      {{"http://a.example"}, "http://localhost", true},
      {{"*"}, "http://anything.example", false},
  };
  for (const auto& c : cases) {
    WSConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = 0;
    cfg.origins = c.allowed;
    // Origins are set when an endpoint is created, so each row gets its own; they share the one
    // server.
    auto ep = NewWSServer(*ts.server, cfg);
    ASSERT_TRUE(ep);
    bool refused = false;
    WsClient client((*ep)->port(), c.origin, &refused);
    EXPECT_EQ(refused, c.refused) << c.origin;
    if (!refused) {
      client.Send(kEchoRequest);
      EXPECT_EQ(client.Recv(), kEchoResponse);
    }
  }
}

// Keep-alive HTTP: each Send is one POST on the same connection.
class HttpKeepAliveClient final : public StreamClient {
 public:
  explicit HttpKeepAliveClient(uint16_t port) : stream_(ioc_) {
    beast::error_code ec;
    // The error is taken and dropped so that a refused connection does not throw; it shows as ""
    // from Recv, as with the other clients.
    stream_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  }
  void Send(const std::string& text) override {
    http::request<http::string_body> req{http::verb::post, "/", 11};
    req.set(http::field::host, "localhost");
    req.set(http::field::content_type, "application/json");
    req.body() = text;
    req.prepare_payload();
    beast::error_code ec;
    http::write(stream_, req, ec);
  }
  std::string Recv() override {
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    stream_.expires_after(std::chrono::seconds(10));
    http::read(stream_, buf, res, ec);
    return ec ? "" : res.body();
  }

 private:
  asio::io_context ioc_;
  beast::tcp_stream stream_;
};

// At the cap a new connection takes the place of the one idle the longest:
// idle clients cannot lock others out.
TEST(EndpointLimitTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  TestServer ts;
  const auto dir = std::filesystem::temp_directory_path() / ("rpc-cap-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  HTTPConfig http_cfg;
  http_cfg.host = "127.0.0.1";
  http_cfg.port = 0;
  http_cfg.threads = 2;
  // A cap of two, the same for all three endpoints: clients a and b fill it, and the third one
  // forces a choice.
  http_cfg.max_connections = 2;
  auto http_ep = NewHTTPServer(*ts.server, http_cfg);
  ASSERT_TRUE(http_ep) << http_ep.error().Text();
  WSConfig ws_cfg;
  ws_cfg.host = "127.0.0.1";
  ws_cfg.port = 0;
  ws_cfg.threads = 2;
  ws_cfg.max_connections = 2;
  auto ws_ep = NewWSServer(*ts.server, ws_cfg);
  ASSERT_TRUE(ws_ep) << ws_ep.error().Text();
  IPCConfig ipc_cfg{.path = (dir / "cap.ipc").string(), .max_connections = 2};
  auto ipc_ep = NewIPCServer(*ts.server, ipc_cfg);
  ASSERT_TRUE(ipc_ep) << ipc_ep.error().Text();

  // One row per endpoint: the steps below are the same for all and differ just in how a client
  // connects.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<StreamClient>()> connect;
  };
  const Case cases[] = {
      {"http", [&] { return std::make_unique<HttpKeepAliveClient>((*http_ep)->port()); }},
      {"ws", [&] { return std::make_unique<WsClient>((*ws_ep)->port(), "http://localhost"); }},
      {"ipc", [&] { return std::make_unique<IpcRawClient>((*ipc_ep)->path()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto echo = [](StreamClient& client) {
      client.Send(kEchoRequest);
      return client.Recv();
    };
    auto a = c.connect();
    ASSERT_EQ(echo(*a), kEchoResponse);
    // The pauses put the idle times clearly apart. When the third client arrives, a has been idle
    // for at least 40 ms and b for at least 20 ms, so a is the one to go.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto b = c.connect();
    ASSERT_EQ(echo(*b), kEchoResponse);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto next = c.connect();
    EXPECT_EQ(echo(*next), kEchoResponse) << "refused at the cap";
    EXPECT_EQ(echo(*a), "") << "the longest idle was not closed";
    // b was idle as well and must have survived: one newcomer costs one connection, not all the
    // idle ones.
    EXPECT_EQ(echo(*b), kEchoResponse);
  }
  std::filesystem::remove_all(dir);
}

// Whether the peer closes fd within wait; what it sends first (pings) is
// skipped.
bool ClosedByPeerWithin(int fd, std::chrono::milliseconds wait) {
  // Reads and discards until the peer's close comes through or the time is up. It leaves a short
  // receive timeout on fd, which later reads on the same socket will meet.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // 100,000 microseconds, or 0.1 seconds: recv returns that often even when nothing arrives, so
  // the deadline is checked. The function may overrun wait by about that much.
  timeval tv{0, 100'000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  while (std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    // 0 is an orderly close. A timeout or an interrupted call means that the connection is still
    // there; other errors, such as a reset, count as closed.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return true;
  }
  return false;
}

// A WebSocket upgrade request as a raw client writes it.
const std::string kUpgradeRequest =
    "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: http://localhost\r\n\r\n";

// A client's text frame (masked, mask 0), its length in the fewest bytes.
std::string MaskedTextFrame(const std::string& text) {
  std::string f("\x81", 1);
  const size_t n = text.size();
  // The number of extra length bytes. The 64 bytes of kEchoRequest need none, the length fitting
  // into the second byte; 300 bytes would take 2; the 256 KiB requests further down exceed 65535
  // and take 8.
  const int bytes = n < 126 ? 0 : n <= 0xffff ? 2 : 8;
  f += static_cast<char>(0x80 | (bytes == 0 ? n : bytes == 2 ? 126 : 127));
  // Writes the length with the highest byte first: 300 is 0x012c, so shifts 8 and 0 give 0x01 and
  // 0x2c. With no extra bytes the shift starts at -8 and the loop does not run.
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) f += static_cast<char>((n >> shift) & 0xff);
  f += std::string(4, '\0');
  return f + text;
}

// Frames sent in the same write as the upgrade request are read as the
// connection's first messages, however large the request's header.
TEST(WebSocketTest, FramesPipelinedBehindTheUpgradeAreAnswered) {
  TestServer ts;
  WSConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = 0;
  auto ep = NewWSServer(*ts.server, cfg);
  ASSERT_TRUE(ep) << ep.error().Text();
  const std::string big_header = "X-Padding: " + std::string(6000, 'p') + "\r\n";
  // The second request gets a 6000-byte header: the final line break, which ends the header block,
  // is cut off, the padding line goes in, and the line break is put back. The frames thus start at
  // a very different offset in what the server reads.
  for (const std::string& upgrade : {kUpgradeRequest, kUpgradeRequest.substr(0, kUpgradeRequest.size() - 2) +
                                                          big_header + "\r\n"}) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons((*ep)->port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // One buffer and one send, so the frames can reach the server in the same read as the request
    // that upgrades the connection.
    const std::string all = upgrade + MaskedTextFrame(kEchoRequest) + MaskedTextFrame(kBatchRequest);
    ASSERT_EQ(send(fd, all.data(), all.size(), MSG_NOSIGNAL), static_cast<ssize_t>(all.size()));

    // The upgrade's answer, then two unmasked text frames.
    std::string in;
    // Reads until in holds at least n bytes. False means that the peer closed or was silent for 10
    // seconds, which fails the ASSERT around the call instead of looping on.
    auto fill = [&](size_t n) {
      char buf[4096];
      while (in.size() < n) {
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0) return false;
        in.append(buf, static_cast<size_t>(got));
      }
      return true;
    };
    size_t head_end;
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) ASSERT_TRUE(fill(in.size() + 1));
    EXPECT_TRUE(in.starts_with("HTTP/1.1 101")) << in;
    // Removes the header alone: bytes behind it already belong to the first frame and must be
    // kept.
    in.erase(0, head_end + 4);
    std::vector<std::string> answers;
    while (answers.size() < 2) {
      ASSERT_TRUE(fill(2));
      ASSERT_EQ(static_cast<uint8_t>(in[0]), 0x81);
      // The low seven bits hold the length, and the payload starts at offset 2 as server frames
      // carry no mask. The echo answer, 82 bytes, fits this form; the batch answer is longer than
      // 125 bytes and uses 126 with a two-byte length, which moves the payload to offset 4.
      size_t len = static_cast<uint8_t>(in[1]) & 0x7f, at = 2;
      ASSERT_NE(len, 127u);  // the answers are short
      if (len == 126) {
        ASSERT_TRUE(fill(4));
        len = (static_cast<size_t>(static_cast<uint8_t>(in[2])) << 8) | static_cast<uint8_t>(in[3]);
        at = 4;
      }
      ASSERT_TRUE(fill(at + len));
      answers.push_back(in.substr(at, len));
      in.erase(0, at + len);
    }
    std::sort(answers.begin(), answers.end());  // requests may be answered in either order
    // The batch comes first because '[' sorts before '{'.
    EXPECT_EQ(answers, (std::vector<std::string>{kBatchResponse, kEchoResponse}));
    close(fd);
  }
}

// A peer that goes silent (answering no ping) is closed after the idle
// timeout; one that stops half-way through a frame after the message
// timeout, however long the idle timeout.
TEST(WebSocketTest, SilentPeersAndHalfSentFramesAreClosed) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    milliseconds idle, message;
    std::string send;  // raw bytes after the handshake
  };
  // A masked text frame announcing 100 bytes, of which 10 arrive.
  const std::string half_frame = std::string("\x81\xE4\x01\x02\x03\x04", 6) + std::string(10, 'x');
  // In each row the timeout under test is 300 ms and the other 60 seconds. The test waits 5
  // seconds, so a close within that time must come from the short one.
  const Case cases[] = {
      {"silent", milliseconds(300), milliseconds(60000), ""},
      {"half frame", milliseconds(60000), milliseconds(300), half_frame},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer ts;
    WSConfig cfg;
    cfg.host = "127.0.0.1";
    cfg.port = 0;
    cfg.threads = 2;
    cfg.idle_timeout = c.idle;
    cfg.message_timeout = c.message;
    auto ep = NewWSServer(*ts.server, cfg);
    ASSERT_TRUE(ep) << ep.error().Text();
    WsClient client((*ep)->port(), "http://localhost");
    if (!c.send.empty()) {
      // Goes to the socket directly, past the WebSocket layer, which would complete the frame.
      ASSERT_EQ(send(client.fd(), c.send.data(), c.send.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.send.size()));
    }
    // Reads the raw socket too: no WebSocket read is running, so the server's pings are discarded
    // and stay unanswered, which is what makes the peer silent.
    EXPECT_TRUE(ClosedByPeerWithin(client.fd(), milliseconds(5000)));
  }
}

// Peers that ask for large answers and never read them: each connection
// is closed once its unsent answers stay over the bound past the unsent
// timeout, and gives its slot back, so a new peer is served at the cap.
TEST(EndpointLimitTest, PeersThatDoNotReadAreClosedAndGiveTheirSlotsBack) {
  constexpr size_t kPeers = 50;
  // The endpoints' open connections are read from their gauges.
  support::metrics::Enable(true);
  // Switches metrics off again even when an ASSERT returns early. Being declared before the server
  // and the endpoints, it is destroyed after them.
  struct Restore {
    ~Restore() { support::metrics::Enable(false); }
  } restore;
  auto open = [](std::string_view endpoint) {
    return support::metrics::NewRegisteredGauge(support::metrics::Labelled("rpc/connections", {{"endpoint", endpoint}}))
        ->Value();
  };
  TestServer ts;
  const auto dir = std::filesystem::temp_directory_path() / ("rpc-unsent-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  WSConfig ws_cfg;
  ws_cfg.host = "127.0.0.1";
  ws_cfg.port = 0;
  ws_cfg.threads = 2;
  ws_cfg.max_connections = kPeers;
  // 1 MiB, well above the requests of 256 KiB, so a peer is closed for the answers it leaves
  // unread and not for the size of what it sends.
  ws_cfg.max_message_size = 1 << 20;
  ws_cfg.max_unsent = 64 * 1024;
  ws_cfg.unsent_timeout = std::chrono::milliseconds(300);
  auto ws_ep = NewWSServer(*ts.server, ws_cfg);
  ASSERT_TRUE(ws_ep) << ws_ep.error().Text();
  IPCConfig ipc_cfg{.path = (dir / "unsent.ipc").string(),
                    .max_message_size = 1 << 20,
                    .max_connections = kPeers,
                    .max_unsent = 64 * 1024,
                    .unsent_timeout = std::chrono::milliseconds(300)};
  auto ipc_ep = NewIPCServer(*ts.server, ipc_cfg);
  ASSERT_TRUE(ipc_ep) << ipc_ep.error().Text();

  // Echo answers of 256 KiB each, 2 MiB a peer: more than the socket
  // buffers and the bound take.
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[")" + std::string(256 * 1024, 'x') + R"(",1]})";
  struct Case {
    // Also the endpoint label under which open finds the connection gauge, so it has to match the
    // name that the endpoint registers.
    const char* name;
    std::function<int()> open;  // a connected socket that will not read
    std::function<std::string(const std::string&)> frame;
    std::function<std::unique_ptr<StreamClient>()> connect;
  };
  const Case cases[] = {
      {"ws",
       [&] {
         const int fd = socket(AF_INET, SOCK_STREAM, 0);
         // A small receive buffer, set before connecting so that it holds from the start. The
         // kernel then takes in little of the unread answers, and they pile up at the server
         // instead.
         const int small = 4096;
         setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
         sockaddr_in addr{};
         addr.sin_family = AF_INET;
         addr.sin_port = htons((*ws_ep)->port());
         addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
         EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         (void)!send(fd, kUpgradeRequest.data(), kUpgradeRequest.size(), MSG_NOSIGNAL);
         std::string head;
         // One byte at a time, so that reading stops right at the end of the header and the peer
         // takes nothing beyond it.
         char c;
         while (!head.ends_with("\r\n\r\n") && recv(fd, &c, 1, 0) == 1) head += c;  // the upgrade's answer only
         EXPECT_TRUE(head.starts_with("HTTP/1.1 101")) << head;
         return fd;
       },
       MaskedTextFrame,
       [&] { return std::make_unique<WsClient>((*ws_ep)->port(), "http://localhost"); }},
      {"ipc",
       [&] {
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         std::strncpy(addr.sun_path, ipc_cfg.path.c_str(), sizeof addr.sun_path - 1);
         EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         return fd;
       },
       [](const std::string& text) { return text + "\n"; },
       [&] { return std::make_unique<IpcRawClient>(ipc_cfg.path); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string message = c.frame(request);
    std::vector<int> peers;
    for (size_t i = 0; i < kPeers; ++i) {
      const int fd = c.open();
      // Every message must arrive for the answers to pass the bound; a send
      // blocks only until the server reads on, or closes the peer.
      timeval tv{20, 0};
      setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      // The result is ignored: a peer opened early may be closed while it is still sending.
      // MSG_NOSIGNAL turns that into an error instead of a signal that would end the test process.
      for (int m = 0; m < 8; ++m) (void)!send(fd, message.data(), message.size(), MSG_NOSIGNAL);
      peers.push_back(fd);
    }
    // Every slot is taken by a peer that reads nothing; once they are
    // closed a new peer is served.
    std::string answer;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         answer.empty() && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // A new connection per try, because one that was turned away or closed cannot be used again.
      // An empty answer means that no slot was free yet, and the loop tries again for up to 10
      // seconds.
      auto fresh = c.connect();
      fresh->Send(kEchoRequest);
      answer = fresh->Recv();
    }
    EXPECT_EQ(answer, kEchoResponse) << "the peers that do not read kept their slots";
    // Closed while their answers are still unread, and gone.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         open(c.name) != 0 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The fresh client was destroyed at the end of its round, so it must be gone from the gauge
    // too; zero means that all 50 slots came back. The peers' own descriptors are still open here,
    // so it was the server that ended the connections.
    EXPECT_EQ(open(c.name), 0) << "connections left";
    for (int fd : peers) {
      // The kernel may still hold answers that were sent before the close, so these are read and
      // dropped first until the end of the stream shows.
      EXPECT_TRUE(ClosedByPeerWithin(fd, std::chrono::milliseconds(5000)));
      close(fd);
    }
  }
  std::filesystem::remove_all(dir);
}

TEST(IPCTest, SocketFileIsPrivateAndReplacedWhenStale) {
  TestServer ts;
  const auto dir = std::filesystem::temp_directory_path() / ("rpc-ipc-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "node.ipc").string();

  // A leftover socket file with no listener behind it.
  {
    // bind creates the file, and close does not remove it. As the socket never listens, this
    // leaves what a process that ended abruptly would.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  auto ep = NewIPCServer(*ts.server, IPCConfig{path});
  ASSERT_TRUE(ep) << ep.error().Text();
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // Masks out the file type and compares the permission bits: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A live endpoint is not taken over.
  auto second = NewIPCServer(*ts.server, IPCConfig{path});
  ASSERT_FALSE(second);
  // The same path was taken over a moment ago when nobody listened behind it. With a listener
  // there the second endpoint must fail, and the error must say why.
  EXPECT_NE(second.error().Text().find("in use"), std::string::npos) << second.error().Text();

  // The typed client works over it.
  auto client = DialIPC(path);
  ASSERT_TRUE(client) << client.error().Text();
  int64_t one = 0;
  // Call returns an error object that is false on success, so EXPECT_FALSE here means that the
  // call worked.
  EXPECT_FALSE((*client)->Call(&one, "test_noArgs"));
  EXPECT_EQ(one, 1);
  (*client)->Close();

  (*ep)->Stop();
  // Stopping the endpoint removes its socket file, which also frees the path for the regular file
  // written next.
  EXPECT_FALSE(std::filesystem::exists(path));

  // A regular file is never removed.
  std::ofstream(path) << "data";
  auto refused = NewIPCServer(*ts.server, IPCConfig{path});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), path + " exists and is not a socket");
  EXPECT_TRUE(std::filesystem::exists(path));
  std::filesystem::remove_all(dir);
}

// ---- in process ----

TEST(InProcTest, TypedCallsAndErrors) {
  TestServer ts;
  auto client = DialInProc(*ts.server);
  std::map<std::string, std::string> echo;
  support::JsonValue result;
  EXPECT_FALSE(client->Call(&result, "test_echo", "a", 7));
  EXPECT_EQ(result.Serialize(), R"({"String":"a","Int":7,"Extra":null})");
  std::string big;
  EXPECT_FALSE(client->Call(&big, "test_big"));
  EXPECT_EQ(big, "0xff");

  support::Error err = client->Call(&result, "test_fail");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "test error <&>");
  // As gives null when the error is of another type, so this has to stop the test before the
  // pointer is used.
  ASSERT_NE(err.As<RpcError>(), nullptr);
  EXPECT_EQ(err.As<RpcError>()->code(), kCallbackErrorCode);

  // One number where the method takes a string and a number: the failure comes from the
  // parameters, with a code of its own, and not from the method.
  err = client->Call(&result, "test_echo", 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.As<RpcError>()->code(), kInvalidParamsCode);

  auto modules = client->SupportedModules();
  ASSERT_TRUE(modules);
  EXPECT_EQ(*modules, (std::map<std::string, std::string>{{"rpc", "1.0"}, {"test", "1.0"}}));

  // Builds one batch element; args is the parameter list as JSON text, brackets included.
  auto elem = [](std::string method, std::string args) {
    BatchElem e;
    e.method = std::move(method);
    e.args = std::move(args);
    return e;
  };
  std::vector<BatchElem> batch = {elem("test_noArgs", "[]"), elem("test_nope", "[]"), elem("test_echo", R"(["b",2])")};
  // The batch as a whole succeeds although its second call fails: that error is stored in its own
  // element, and the results land in the elements in the order given.
  EXPECT_FALSE(client->BatchCall(batch));
  EXPECT_EQ(batch[0].result.text, "1");
  EXPECT_EQ(batch[1].error.Text(), "The method test_nope does not exist/is not available");
  EXPECT_EQ(batch[2].result.text, R"({"String":"b","Int":2,"Extra":null})");
}

TEST(InProcTest, ConcurrentCallsGetTheirOwnAnswers) {
  TestServer ts;
  auto client = DialInProc(*ts.server);
  std::vector<std::jthread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        support::JsonValue r;
        // Each call sends a number of its own: i stays below 1000, so call 7 of thread 3 sends
        // 3007 and no other call does. An answer handed to the wrong caller therefore shows. The
        // result is looked at after a successful call, since || stops at an error.
        if (client->Call(&r, "test_echo", "t", t * 1000 + i) || r.Find("Int")->text() != std::to_string(t * 1000 + i)) {
          ++wrong;
        }
      }
    });
  }
  // Destroying the threads joins them, so the counter is final when it is read.
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(InProcTest, SubscriptionAndClose) {
  TestServer ts;
  auto client = DialInProc(*ts.server);
  // Room for 100 values while 10 are sent, so the channel cannot fill up before the loop reads it.
  auto ch = std::make_shared<support::Chan<support::RawJson>>(100);
  auto sub = client->Subscribe("test", ch, "count", 10);
  ASSERT_TRUE(sub) << sub.error().Text();
  for (int i = 0; i < 10; ++i) {
    auto v = ch->RecvFor(std::chrono::seconds(5));
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, std::to_string(i));
  }
  EXPECT_FALSE((*sub)->Unsubscribe());
  // The values have all arrived, but the subscription lasts until the client gives it up; the
  // service must see that within the time limit.
  EXPECT_TRUE(ts.service->WaitEnded(1, std::chrono::seconds(5)));

  auto forever = client->Subscribe("test", std::make_shared<support::Chan<support::RawJson>>(1), "forever");
  ASSERT_TRUE(forever);
  // The second subscription is left open on purpose: closing the client must end it as well, which
  // brings the count to two. Calls made afterwards fail with ErrClientQuit.
  client->Close();
  EXPECT_TRUE(ts.service->WaitEnded(2, std::chrono::seconds(5)));
  int64_t n = 0;
  EXPECT_EQ(client->Call(&n, "test_noArgs"), ErrClientQuit);
}

TEST(InProcTest, CallContextGivesUpWhenCancelled) {
  TestServer ts;
  auto client = DialInProc(*ts.server);
  std::stop_source stop;
  // Cancels from another thread after 50 ms, while the call below is waiting on a method that
  // would sleep for 10 seconds. The thread is declared after stop and is joined before stop is
  // destroyed.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  bool slept = false;
  EXPECT_EQ(client->CallContext(stop.get_token(), &slept, "test_sleep", 10000).Text(), "context canceled");
}

}  // namespace
}  // namespace tarncore::rpc

namespace tarncore::rpc {
namespace {

// With every descriptor in use, a waiting client makes accept fail again and
// again: the endpoint waits between tries instead of spinning and logging
// failure_msg at full speed, and serves the client once descriptors are
// free. client is a socket not yet connected to addr; request goes out once
// it is accepted and the answer must hold want. Lowers the process's
// open-files limit, so it runs in a child process of its own.
void ExpectAcceptBacksOff(std::string_view failure_msg, int client, const sockaddr* addr, socklen_t addr_len,
                          const std::string& request, const std::string& want) {
  // Atomic because the log handler may run on the endpoint's threads while this thread reads the
  // count.
  std::atomic<int> failures{0};
  const log::HandlerPtr saved = log::Root().GetHandler();
  log::Root().SetHandler(log::FuncHandler([&](log::Record& rec) {
    // Counts the endpoint's own accept failures by their exact message. Records are not passed on
    // to the saved handler, so other log output is swallowed meanwhile.
    if (rec.Msg == failure_msg) ++failures;
    return support::Error();
  }));
  const int seen = support::testutil::FailuresWithoutDescriptors(client, addr, addr_len, [&] { return failures.load(); });
  // At least one failure proves that accept really ran out of descriptors; without it the upper
  // bound would hold even if nothing had happened. The upper bound is what tells waiting from
  // spinning.
  EXPECT_GE(seen, 1);
  EXPECT_LE(seen, 20) << "accept retried without waiting";

  // Accepted on the next try: the answer comes back.
  ASSERT_EQ(write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  timeval tv{10, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  char buf[4096];
  // Searches for want anywhere in what has arrived, because an HTTP answer has its header in front
  // and may come in several pieces. The loop ends at a match, at the end of the stream or after 10
  // seconds without data.
  for (ssize_t n; answer.find(want) == std::string::npos && (n = read(client, buf, sizeof buf)) > 0;) {
    answer.append(buf, static_cast<size_t>(n));
  }
  log::Root().SetHandler(saved);
  EXPECT_NE(answer.find(want), std::string::npos) << answer;
  // The function takes over the descriptor passed in, so callers do not close it.
  close(client);
}

TEST(DescriptorChild, IPC) {
  // In an ordinary run of the test program this test skips itself.
  // IPCTest.AcceptBacksOffWhenOutOfDescriptors starts it by name in a child process, so the
  // lowered limit does not touch other tests.
  if (!support::testutil::IsTestChild(support::testutil::kDescriptorChild)) GTEST_SKIP() << "run by IPCTest.AcceptBacksOffWhenOutOfDescriptors";
  TestServer ts;
  const auto dir = std::filesystem::temp_directory_path() / ("rpc-emfile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "node.ipc").string();
  auto ep = NewIPCServer(*ts.server, IPCConfig{path});
  ASSERT_TRUE(ep) << ep.error().Text();
  {
    IpcRawClient first(path);  // served before the descriptors run out
    first.Send(kEchoRequest);
    EXPECT_EQ(first.Recv(), kEchoResponse);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Created now, while descriptors are still free, and left unconnected as ExpectAcceptBacksOff
  // requires.
  const int client = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  ExpectAcceptBacksOff("IPC accept failed", client, reinterpret_cast<sockaddr*>(&addr), sizeof addr, kEchoRequest,
                       kEchoResponse);
  (*ep)->Stop();
  std::filesystem::remove_all(dir);
}

// The HTTP and WebSocket endpoints share their accept loop.
TEST(DescriptorChild, HTTP) {
  if (!support::testutil::IsTestChild(support::testutil::kDescriptorChild)) GTEST_SKIP() << "run by HttpTest.AcceptBacksOffWhenOutOfDescriptors";
  TestServer ts;
  HTTPConfig cfg;
  cfg.host = "127.0.0.1";
  cfg.port = 0;
  cfg.threads = 2;
  auto ep = NewHTTPServer(*ts.server, cfg);
  ASSERT_TRUE(ep) << ep.error().Text();
  // Written by hand for use on a bare socket, so the Content-Length must be worked out here: the
  // 64 bytes of kEchoRequest. Connection: close makes the server end the connection after its
  // answer.
  const std::string request = "POST / HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(kEchoRequest.size()) + "\r\nConnection: close\r\n\r\n" + kEchoRequest;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons((*ep)->port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  {
    const int first = socket(AF_INET, SOCK_STREAM, 0);  // served before the descriptors run out
    ASSERT_EQ(connect(first, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(write(first, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char buf[4096];
    // Any bytes will do: it matters that the endpoint has accepted and served a connection once,
    // not what it said.
    EXPECT_GT(read(first, buf, sizeof buf), 0);
    close(first);
  }
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  ExpectAcceptBacksOff("RPC accept failed", client, reinterpret_cast<sockaddr*>(&addr), sizeof addr, request,
                       kEchoResponse);
  (*ep)->Stop();
}

TEST(IPCTest, AcceptBacksOffWhenOutOfDescriptors) {
  if (support::testutil::kSanitized) GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
  // 0 is the child's exit code when its test passed. The name must match the DescriptorChild test
  // above, and the second argument is the mark that the child checks for before it runs.
  EXPECT_EQ(support::testutil::RunTestInChild("DescriptorChild.IPC", support::testutil::kDescriptorChild), 0);
}

TEST(HttpEndpointTest, AcceptBacksOffWhenOutOfDescriptors) {
  if (support::testutil::kSanitized) GTEST_SKIP() << "the sanitizer runtime needs free descriptors of its own";
  EXPECT_EQ(support::testutil::RunTestInChild("DescriptorChild.HTTP", support::testutil::kDescriptorChild), 0);
}

}  // namespace
}  // namespace tarncore::rpc
