#include "corvane/rpc/lib/client/uri_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

namespace corvane::rpc::lib::client {
namespace {

using namespace std::chrono_literals;

// A stand-in for Corvane's endpoint: answers every connection with one canned
// reply and keeps the requests it read.
class FakeEndpoint {
 public:
  explicit FakeEndpoint(const std::string& unix_path = "") {
    if (unix_path.empty()) {
      fd_ = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      socklen_t len = sizeof sa;
      getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
      remote_ = "tcp://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    } else {
      fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      unix_path.copy(sa.sun_path, sizeof sa.sun_path - 1);
      EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
      remote_ = "unix://" + unix_path;
      unix_path_ = unix_path;
    }
    listen(fd_, 16);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeEndpoint() {
    shutdown(fd_, SHUT_RDWR);  // wakes accept
    thread_.join();
    close(fd_);
    if (!unix_path_.empty()) unlink(unix_path_.c_str());
  }

  const std::string& remote() const { return remote_; }
  // The reply to send from now on; silent: read the request, never answer.
  void SetReply(int status, std::string body, bool silent = false) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
    silent_ = silent;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve() {
    for (;;) {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      std::string req = ReadRequest(conn);
      std::unique_lock lock(mu_);
      requests_.push_back(std::move(req));
      if (silent_) {
        lock.unlock();
        char c;
        while (read(conn, &c, 1) > 0) {
        }  // until the client gives up
      } else {
        const std::string reply = "HTTP/1.1 " + std::to_string(status_) + " X\r\nContent-Length: " +
                                  std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
        lock.unlock();
        EXPECT_EQ(write(conn, reply.data(), reply.size()), static_cast<ssize_t>(reply.size()));
      }
      close(conn);
    }
  }

  // The head and the Content-Length bytes of body that follow it.
  static std::string ReadRequest(int conn) {
    std::string req;
    char buf[4096];
    size_t want = std::string::npos;
    while (req.size() < want) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) break;
      req.append(buf, static_cast<size_t>(n));
      const size_t head_end = req.find("\r\n\r\n");
      if (want == std::string::npos && head_end != std::string::npos) {
        size_t length = 0;
        if (const size_t at = req.find("Content-Length: "); at != std::string::npos && at < head_end) {
          length = std::stoul(req.substr(at + 16));
        }
        want = head_end + 4 + length;
      }
    }
    return req;
  }

  int fd_ = -1;
  std::string remote_;
  std::string unix_path_;
  std::thread thread_;
  mutable std::mutex mu_;
  int status_ = 200;
  std::string body_ = R"({"jsonrpc":"2.0","id":"","result":{},"error":""})";
  bool silent_ = false;
  std::vector<std::string> requests_;
};

std::string Body(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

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
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("uri-client-" + std::to_string(getpid()) + ".sock")).string();
  FakeEndpoint endpoint(path);
  const URIClient client = MustClient("unix://" + path);
  std::string dotted = path;
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  EXPECT_EQ(client.address(), "http://" + dotted);

  URIClient caller = client;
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
      EXPECT_FALSE(support::Is(result.error(), ErrNoReply));
    }
  }
}

TEST(URIClient, DecodesAResultIntoAType) {
  auto result = support::ParseJson(R"({"height":"three"})");
  ASSERT_TRUE(result);
  std::map<std::string, uint64_t> status;
  EXPECT_EQ(DecodeResult(*result, status).Text(),
            "Error unmarshalling rpc response result: json: cannot unmarshal string into value of type uint64");
}

TEST(URIClient, NeedsAProtocolInTheRemoteAddress) {
  auto client = NewURIClient("127.0.0.1:46657");
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().Text(),
            "Expected fully formed listening address, including the tcp:// or unix:// prefix, given 127.0.0.1:46657");
}

TEST(URIClient, TransportFailuresAreNoReply) {
  std::string closed_port;
  {
    FakeEndpoint gone;
    closed_port = gone.remote();
  }
  FakeEndpoint silent;
  silent.SetReply(200, "", /*silent=*/true);
  const URIClientOptions quick{.connect_timeout = 500ms, .reply_timeout = 200ms};

  struct Case {
    std::string remote;
    std::string error_prefix;
  };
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
