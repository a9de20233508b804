/*
 * Runs URIClient against a FakeEndpoint and checks both ends: the raw HTTP text the endpoint
 * recorded, and the result or error text the client hands back. The tests follow a call from the
 * form-encoded POST, over TCP and unix sockets, through the decoding of the reply to the reuse of
 * connections. Failures fall into two groups that callers must tell apart: a call that got no
 * reply matches ErrNoReply, while a reply that is malformed or carries an error does not.
 */
#include "corvane/rpc/lib/client/uri_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "corvane/rpc/lib/client/testutil_endpoint.h"

namespace corvane::rpc::lib::client {
namespace {

using namespace std::chrono_literals;

using testutil::FakeEndpoint;
constexpr auto Body = testutil::RequestBody;

// Building a client does not dial, so even an unreachable remote gets through here and fails
// later, in Call. EXPECT is used because gtest's ASSERT macros need a function that returns void.
URIClient MustClient(const std::string& remote, URIClientOptions options = {}) {
  auto client = NewURIClient(remote, options);
  EXPECT_TRUE(client) << client.error().Text();
  return *client;
}

TEST(URIClient, PostsAnEmptyFormToTheMethodPathOverTcp) {
  FakeEndpoint endpoint;
  auto result = MustClient(endpoint.remote()).Call("status", {});
  ASSERT_TRUE(result) << result.error().Text();

  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& req = requests[0];
  EXPECT_TRUE(req.starts_with("POST /status HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("\r\nHost: " + endpoint.remote().substr(6) + "\r\n"), std::string::npos) << req;
  EXPECT_NE(req.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos) << req;
  EXPECT_EQ(Body(req), "");
}

TEST(URIClient, SendsBytesAsUpperCaseHexOverAUnixSocket) {
  // The process id keeps test processes that run at the same time from sharing a socket path.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("uri-client-" + std::to_string(getpid()) + ".sock")).string();
  FakeEndpoint endpoint(path);
  const URIClient client = MustClient("unix://" + path);
  std::string dotted = path;
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  EXPECT_EQ(client.address(), "http://" + dotted);

  // The call goes through a copy, which must reach the same socket as the client it was copied
  // from.
  URIClient caller = client;
  // The byte vector goes out as unquoted hex after 0x, while JsonParam sends JSON text: the quotes
  // become %22, the space + and the equals sign %3D. "tx" is given first here but comes second in
  // the body.
  auto result = caller.Call("broadcast_tx_sync", {{"tx", std::vector<uint8_t>{0xf8, 0x6b, 0x01, 0xab}},
                                                  {"note", JsonParam(std::string("a b=c"))}});
  ASSERT_TRUE(result) << result.error().Text();

  const auto requests = endpoint.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("POST /broadcast_tx_sync HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find("\r\nHost: " + dotted + "\r\n"), std::string::npos) << requests[0];
  // Parameters sorted by name; the JSON text of a string is quoted, then
  // form-escaped.
  EXPECT_EQ(Body(requests[0]), "note=%22a+b%3Dc%22&tx=0xF86B01AB");
}

TEST(URIClient, ReadsTheReplyWhateverItsStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string result;  // serialized result on success
    std::string error;   // expected error text (prefix), empty for success
  };
  // The body alone decides the outcome: a 500 with a good body succeeds, and a 200 with a
  // non-empty "error" fails even though a result is present. A missing result reads as JSON null,
  // not as an error.
  const Case cases[] = {
      {"result", 200, R"({"jsonrpc":"2.0","id":"","result":{"height":3},"error":""})", R"({"height":3})", ""},
      {"error string wins over result", 200, R"({"jsonrpc":"2.0","id":"","result":{"height":3},"error":"boom"})",
       "", "Response error: boom"},
      {"error status with good JSON", 500, R"({"jsonrpc":"2.0","id":"","result":true,"error":""})", "true", ""},
      {"no result", 200, R"({"jsonrpc":"2.0","id":"","error":""})", "null", ""},
      {"not JSON", 200, "<html>bad gateway</html>", "", "Error unmarshalling rpc response: json: "},
      {"not an object", 200, "[]", "", "Error unmarshalling rpc response: json: cannot unmarshal array"},
      {"error of the wrong kind", 200, R"({"error":{"code":1}})", "",
       "Error unmarshalling rpc response: json: cannot unmarshal object into value of type string"},
  };
  FakeEndpoint endpoint;
  URIClient client = MustClient(endpoint.remote());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint.SetReply(c.status, c.body);
    auto result = client.Call("status", {});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().Text();
      EXPECT_EQ(result->Serialize(), c.result);
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().Text().starts_with(c.error)) << result.error().Text();
      // Even an unreadable body is a reply, so it must not look like a transport failure.
      EXPECT_FALSE(support::Is(result.error(), ErrNoReply));
    }
  }
}

TEST(URIClient, DecodesAResultIntoAType) {
  auto result = support::ParseJson(R"({"height":"three"})");
  ASSERT_TRUE(result);
  // The error names uint64, the type of the map's values, because decoding fails at the member and
  // not at the map. Its prefix says "response result", which sets it apart from a failure to read
  // the reply as a whole.
  std::map<std::string, uint64_t> status;
  EXPECT_EQ(DecodeResult(*result, status).Text(),
            "Error unmarshalling rpc response result: json: cannot unmarshal string into value of type uint64");
}

TEST(URIClient, NeedsAProtocolInTheRemoteAddress) {
  // The missing prefix is refused when the client is built, before any call.
  auto client = NewURIClient("127.0.0.1:46657");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(),
            "Expected fully formed listening address, including the tcp:// or unix:// prefix, given 127.0.0.1:46657");
}

// Successive calls share one connection while the server keeps it open; a
// call that finds it closed by the server goes out once more on a new one,
// and is sent only once.
TEST(URIClient, ReusesAConnectionAndRedialsWhenTheServerClosedIt) {
  FakeEndpoint endpoint;
  // Two replies per connection make five calls take three connections: 2 + 2 + 1.
  endpoint.SetKeepAlive(2);
  URIClient client = MustClient(endpoint.remote());
  for (int i = 0; i < 5; ++i) {
    auto result = client.Call("status", {});
    ASSERT_TRUE(result) << "call " << i << ": " << result.error().Text();
  }
  // Exactly five requests shows that a call repeated on a new connection did not reach the
  // endpoint twice.
  EXPECT_EQ(endpoint.requests().size(), 5u);
  EXPECT_EQ(endpoint.connections(), 3);
}

// CallEach writes every call before it reads the first reply: all go out
// on one connection and are answered in order; when the server closes it
// after some replies, the calls left fail as transport failures.
TEST(URIClient, CallEachSendsEveryCallAheadAndReadsTheRepliesInOrder) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("uri-client-each-" + std::to_string(getpid()) + ".sock")).string();
  FakeEndpoint endpoint(path);
  // The endpoint answers three of the five calls on the connection, then closes it.
  endpoint.SetKeepAlive(3);
  // Echoing the form body in the result ties each reply to its call: call 2 sends n=2 and must get
  // "n=2" back, so replies in the wrong order would show.
  endpoint.SetHandler([](const std::string& req) {
    return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","result":")" + Body(req) + R"(","error":""})"};
  });
  URIClient client = MustClient("unix://" + path);
  std::vector<Params> calls;
  for (int i = 0; i < 5; ++i) calls.push_back({{"n", JsonParam(i)}});
  const auto results = client.CallEach("echo", calls);

  ASSERT_EQ(results.size(), 5u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().Text();
    EXPECT_EQ(results[i]->text(), "n=" + std::to_string(i));
  }
  // Calls 3 and 4 were written but not answered. Unlike Call, CallEach does not send them again on
  // a new connection, hence the single connection and three recorded requests below.
  for (size_t i = 3; i < 5; ++i) {
    ASSERT_FALSE(results[i]);
    EXPECT_TRUE(support::Is(results[i].error(), ErrNoReply)) << results[i].error().Text();
  }
  EXPECT_EQ(endpoint.connections(), 1) << "all written on the first connection";
  EXPECT_EQ(endpoint.requests().size(), 3u);
}

TEST(URIClient, TransportFailuresAreNoReply) {
  // The endpoint is destroyed at the end of the inner scope, which leaves an address where nothing
  // listens any more.
  std::string closed_port;
  {
    FakeEndpoint gone;
    closed_port = gone.remote();
  }
  FakeEndpoint silent;
  silent.SetReply(200, "", /*silent=*/true);
  // The silent endpoint gives no reply, so reply_timeout is what ends that call; short limits keep
  // the test quick.
  const URIClientOptions quick{.connect_timeout = 500ms, .reply_timeout = 200ms};

  struct Case {
    std::string remote;
    std::string error_prefix;
  };
  // The prefixes stop where the system's own wording begins. An unknown network such as udp is
  // also reported by the call, as a dial error, and not when the client is built.
  const Case cases[] = {
      {closed_port, "Post http://" + closed_port.substr(6) + "/status: dial tcp " + closed_port.substr(6) + ": "},
      {"unix:///nonexistent/corvane.sock", "Post http://.nonexistent.corvane.sock/status: dial unix "},
      {"udp://127.0.0.1:1", "Post http://127.0.0.1:1/status: dial udp: unknown network udp"},
      {silent.remote(), "Post http://" + silent.remote().substr(6) + "/status: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    auto result = MustClient(c.remote, quick).Call("status", {});
    ASSERT_FALSE(result);
    EXPECT_TRUE(support::Is(result.error(), ErrNoReply));
    EXPECT_TRUE(result.error().Text().starts_with(c.error_prefix)) << result.error().Text();
  }
}

}  // namespace
}  // namespace corvane::rpc::lib::client
