// Test helpers: a service with one method per behaviour under test, and a
// raw connection that feeds a server message by message.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/big_int.h"
#include "support/chan.h"
#include "tarncore/rpc/server.h"

namespace tarncore::rpc::testing {

struct EchoResult {
  std::string s;
  int64_t n = 0;
  std::optional<std::string> extra;
};
void ToJson(support::JsonWriter& w, const EchoResult& r);

// A result whose writing fails halfway through.
struct HalfWritten {};
void ToJson(support::JsonWriter& w, const HalfWritten&);

class TestService {
 public:
  static void RpcMethods(MethodTable<TestService>& t);
  ~TestService();

  EchoResult Echo(std::string s, int64_t n, std::optional<std::string> extra);
  int64_t NoArgs();
  support::Result<int64_t> Optional(std::optional<int64_t> a, std::optional<std::string> b);
  support::Error Fail();
  support::BigInt Big();
  std::string Html();
  int64_t Throws();
  HalfWritten ThrowsWhileWritten();
  void Nothing();
  BlockNumber Block(BlockNumber n);
  // Sleeps for ms unless the connection closes first; returns whether it slept fully.
  bool Sleep(const Context& ctx, int64_t ms);

  // Subscriptions: Count sends 0..n-1 then waits; Forever sends nothing.
  support::Result<Subscription> Count(const Context& ctx, int64_t n);
  support::Result<Subscription> Forever(const Context& ctx);

  // Subscriptions whose Err() fired.
  int ended() const { return ended_.load(); }
  // Blocks until `n` subscriptions ended or the timeout passed.
  bool WaitEnded(int n, std::chrono::milliseconds timeout) const;

 private:
  support::Result<Subscription> Produce(const Context& ctx, int64_t n);

  std::mutex mu_;
  std::vector<std::jthread> producers_;  // guarded by mu_
  std::atomic<int> ended_{0};
};

// A Transport that keeps what the server writes, for feeding a ServerConn
// directly.
class CapturingTransport final : public Transport {
 public:
  support::Error Write(std::string message) override;
  // Only records the close, so tests can still read what was written after it.
  void Close() override { closed_.store(true); }

  // The next written message, waiting up to 5 seconds; "" when none came.
  std::string Next();
  bool closed() const { return closed_.load(); }

 private:
  support::Chan<std::string> written_{1024};
  std::atomic<bool> closed_{false};
};

// A server with TestService registered as "test" (and a second receiver
// merged into "test2" for registration tests).
struct TestServer {
  explicit TestServer(ServerConfig config = {});
  std::shared_ptr<TestService> service = std::make_shared<TestService>();
  std::unique_ptr<Server> server;
};

}  // namespace tarncore::rpc::testing
