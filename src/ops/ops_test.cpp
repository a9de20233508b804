/*
 * Checks the health verdict on plain inputs and the HTTP server over real loopback sockets. The
 * routing and body limit tests start the server on a free port, learn the port from Addr, send raw
 * requests through Fetch and look at the answer's text. The handlers are small lambdas with
 * recognisable answers, which show the route that was taken.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "ops/health.h"
#include "ops/server.h"
#include "ops/status_page.h"

namespace ops {
namespace {

using std::chrono::milliseconds;

TEST(Health, FirstFailingReasonDecides) {
  const std::optional<size_t> unknown;
  const std::optional<milliseconds> none;
  // Corvane's connections, since the last block, since start, database error; at most 2 s without a block.
  const auto in = [](std::optional<size_t> conns, std::optional<milliseconds> since_block, milliseconds since_start,
                     std::string db_error = "") {
    HealthInputs h;
    h.corvane_connections = conns;
    h.since_block = since_block;
    h.since_start = since_start;
    h.max_block_age = milliseconds(2000);
    h.db_error = std::move(db_error);
    return h;
  };
  // The row "corvane gone" has a block only 10 ms old, so the connection count alone can fail it.
  // "database first" has zero connections as well and so proves the order of the reasons.
  // "starting" has no block either, but its 100 ms of uptime are within the 2000 ms allowed.
  struct Case {
    const char* name;
    HealthInputs in;
    int status;
    const char* reason;
  } cases[] = {
      {"fresh block", in(3, milliseconds(500), milliseconds(9000)), 200, ""},
      {"grpc: connections unknown", in(unknown, milliseconds(500), milliseconds(9000)), 200, ""},
      {"stale block", in(3, milliseconds(5000), milliseconds(9000)), 503, "no block for 5 s (at most 2 s)"},
      {"no block since start", in(3, none, milliseconds(3000)), 503, "no block for 3 s (at most 2 s)"},
      {"starting", in(3, none, milliseconds(100)), 200, ""},
      {"corvane gone", in(0, milliseconds(10), milliseconds(9000)), 503, "Corvane is not connected"},
      {"database first", in(0, milliseconds(10), milliseconds(9000), "IO error"), 503, "database error: IO error"},
  };
  for (const auto& c : cases) {
    const HealthAnswer a = EvaluateHealth(c.in);
    EXPECT_EQ(a.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_NE(a.body.find(R"("status":"ok")"), std::string::npos) << c.name << a.body;
    } else {
      EXPECT_NE(a.body.find(std::string(R"("reason":")") + c.reason + "\""), std::string::npos) << c.name << a.body;
    }
  }
}

// One request over a fresh connection; the whole answer.
std::string Fetch(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // An empty answer makes the callers' starts_with checks fail, so a refused connection shows up
  // as a test failure.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return "";
  }
  (void)!write(fd, request.data(), request.size());
  std::string out;
  char buf[4096];
  // Reads until the peer closes or read fails, which gathers headers and body however they are
  // split; a connection kept open would hold the loop here, hence the Connection: close that
  // RoutesEachPath sends.
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

TEST(Server, RoutesEachPath) {
  Handlers h;
  int samples = 0;
  h.sample = [&] { ++samples; };
  // 503 differs from a plain success, which shows that the handler's own status reaches the status
  // line.
  h.health = [] { return std::pair<int, std::string>(503, R"({"status":"unhealthy"})"); };
  h.rpc = [](std::string_view body) { return "echo:" + std::string(body); };
  // Port 0 lets the system choose a free port. The server is declared after samples and so is
  // destroyed before the counter its handler refers to.
  auto server = Server::Start({.addr = "127.0.0.1", .port = 0}, h);
  ASSERT_TRUE(server) << server.error().Text();
  const std::string addr = (*server)->Addr();
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  const auto get = [&](const std::string& method, const std::string& path, const std::string& body = "",
                       const std::string& type = "application/json") {
    return Fetch(port, method + " " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  };

  const std::string metrics = get("GET", "/metrics");
  EXPECT_TRUE(metrics.starts_with("HTTP/1.1 200")) << metrics;
  EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
  EXPECT_NE(metrics.find("# TYPE quillon_process_resident_memory_bytes gauge"), std::string::npos);
  // Checked before the HEAD request further down, which goes to the same path.
  EXPECT_EQ(samples, 1);

  const std::string health = get("GET", "/health");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 503")) << health;
  EXPECT_TRUE(health.ends_with(R"({"status":"unhealthy"})"));

  // The query string must not take part in the choice of route.
  const std::string page = get("GET", "/?x=1");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page;
  EXPECT_TRUE(page.ends_with(StatusPage()));

  EXPECT_TRUE(get("POST", "/rpc", "{}").ends_with("echo:{}"));
  // What a form or a plain fetch of another site's page could send.
  EXPECT_TRUE(get("POST", "/rpc", "{}", "text/plain").starts_with("HTTP/1.1 415"));
  // A known path with the wrong method is 405, an unknown path 404.
  EXPECT_TRUE(get("GET", "/rpc").starts_with("HTTP/1.1 405"));
  EXPECT_TRUE(get("POST", "/metrics").starts_with("HTTP/1.1 405"));
  EXPECT_TRUE(get("GET", "/nothing").starts_with("HTTP/1.1 404"));
  const std::string head = get("HEAD", "/metrics");
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n")) << "a HEAD answer has no body";
}

TEST(Server, RefusesAnOversizedBody) {
  Handlers h;
  h.rpc = [](std::string_view) { return std::string("called"); };
  // The limit of 16 is below the 64 bytes sent; the handler would answer "called" if the body got
  // through to it.
  auto server = Server::Start({.addr = "127.0.0.1", .port = 0, .max_body = 16}, h);
  ASSERT_TRUE(server);
  const std::string addr = (*server)->Addr();
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  const std::string body(64, 'x');
  const std::string answer =
      Fetch(port, "POST /rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 64\r\n\r\n" + body);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
}

TEST(Server, NamesTheAddressItCannotBind) {
  auto first = Server::Start({.addr = "127.0.0.1", .port = 0}, {});
  ASSERT_TRUE(first);
  const std::string addr = (*first)->Addr();
  const int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  // The first server still holds the port here, so the second bind has to fail, and its error must
  // name address and port.
  auto second = Server::Start({.addr = "127.0.0.1", .port = port}, {});
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().Text().find("127.0.0.1:" + std::to_string(port)), std::string::npos) << second.error().Text();
  EXPECT_FALSE(Server::Start({.addr = "not an address", .port = 0}, {}));
}

}  // namespace
}  // namespace ops
