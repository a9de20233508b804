/*
 * Implements the service that the RPC tests call, a transport that captures what a server writes,
 * and a server with the service registered as "test". Several methods return a fixed value or fail
 * in a fixed way, so tests can compare exact replies. Count and Forever share Produce, which gives
 * each subscription a thread of its own. That thread sends its numbers, then waits until the
 * subscription ends or the service is destroyed.
 */
#include "tarncore/rpc/testutil.h"

#include <condition_variable>
#include <stdexcept>

namespace tarncore::rpc::testing {

void ToJson(support::JsonWriter& w, const EchoResult& r) {
  w.BeginObject().Key("String").String(r.s).Key("Int").Int(r.n).Key("Extra");
  if (r.extra) {
    w.String(*r.extra);
  } else {
    w.Null();
  }
  w.EndObject();
}

void ToJson(support::JsonWriter& w, const HalfWritten&) {
  w.BeginObject().Key("partial");
  // The object is open and its key written when the exception leaves, so the writer holds
  // unfinished JSON.
  throw std::runtime_error("boom");
}

void TestService::RpcMethods(MethodTable<TestService>& t) {
  // Clients put the registered name in front and lower the first letter, so "NoArgs" is called as
  // test_noArgs.
  t.Method("Echo", &TestService::Echo)
      .Method("NoArgs", &TestService::NoArgs)
      .Method("Optional", &TestService::Optional)
      .Method("Fail", &TestService::Fail)
      .Method("Big", &TestService::Big)
      .Method("Html", &TestService::Html)
      .Method("Throws", &TestService::Throws)
      .Method("ThrowsWhileWritten", &TestService::ThrowsWhileWritten)
      .Method("Nothing", &TestService::Nothing)
      .Method("Block", &TestService::Block)
      .Method("Sleep", &TestService::Sleep)
      .Method("Count", &TestService::Count)
      .Method("Forever", &TestService::Forever)
      .Method("hidden", &TestService::NoArgs);  // not exported: skipped
}

TestService::~TestService() {
  std::vector<std::jthread> producers;
  {
    std::lock_guard lock(mu_);
    producers.swap(producers_);
  }
  // All threads are asked to stop before the local vector's destructor joins them one by one, so
  // they wind down together. The joins finish inside this destructor, while ended_ still exists.
  for (auto& t : producers) t.request_stop();
}

EchoResult TestService::Echo(std::string s, int64_t n, std::optional<std::string> extra) {
  return EchoResult{std::move(s), n, std::move(extra)};
}
int64_t TestService::NoArgs() { return 1; }
support::Result<int64_t> TestService::Optional(std::optional<int64_t> a, std::optional<std::string> b) {
  return (a ? 1 : 0) + (b ? 1 : 0);
}
support::Error TestService::Fail() { return support::Error::New("test error <&>"); }
support::BigInt TestService::Big() { return support::BigInt::FromUint64(255); }
std::string TestService::Html() { return "<b>&</b>"; }
int64_t TestService::Throws() { throw std::runtime_error("boom"); }
HalfWritten TestService::ThrowsWhileWritten() { return {}; }
void TestService::Nothing() {}
BlockNumber TestService::Block(BlockNumber n) { return n; }

bool TestService::Sleep(const Context& ctx, int64_t ms) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  // The predicate is never true, so wait_for returns false both after the full time and on a stop
  // request; the token tells the two apart.
  return !cv.wait_for(lock, ctx.stop_token(), std::chrono::milliseconds(ms), [] { return false; }) &&
         !ctx.stop_token().stop_requested();
}

support::Result<Subscription> TestService::Count(const Context& ctx, int64_t n) { return Produce(ctx, n); }
support::Result<Subscription> TestService::Forever(const Context& ctx) { return Produce(ctx, 0); }

// Forever passes n as 0, so its thread skips the send loop and goes straight to the wait.
support::Result<Subscription> TestService::Produce(const Context& ctx, int64_t n) {
  auto notifier = NotifierFromContext(ctx);
  if (!notifier) return support::Fail(ErrNotificationsUnsupported);
  Subscription sub = notifier->CreateSubscription();
  std::lock_guard lock(mu_);
  producers_.emplace_back([this, notifier, sub, n](std::stop_token self) {
    // Values sent before the subscription is active (its ID not yet sent)
    // would be dropped; the tests read them in order, so start after that.
    int64_t i = 0;
    std::mutex m;
    std::condition_variable_any cv;
    std::stop_token err = sub.Err();
    while (i < n && !err.stop_requested() && !self.stop_requested()) {
      if (!notifier->Active(sub.id)) {
        std::this_thread::yield();
        continue;
      }
      if (notifier->Notify(sub.id, i)) break;
      ++i;
    }
    std::unique_lock lock(m);
    std::stop_callback on_stop(self, [&] { cv.notify_all(); });
    cv.wait(lock, err, [&] { return self.stop_requested(); });
    // A stop of the thread alone leaves ended_ unchanged, so the service's own shutdown is not
    // mistaken for an ended subscription.
    if (err.stop_requested()) ended_.fetch_add(1);
  });
  return sub;
}

bool TestService::WaitEnded(int n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The count is checked before the deadline, so a number already reached succeeds even with a
  // timeout of zero.
  while (ended_.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

support::Error CapturingTransport::Write(std::string message) {
  if (!written_.TrySend(std::move(message))) return support::Error::New("closed");
  return {};
}

std::string CapturingTransport::Next() {
  auto m = written_.RecvFor(std::chrono::seconds(5));
  return m ? *m : std::string();
}

TestServer::TestServer(ServerConfig config) : server(NewServer(config)) {
  if (auto err = server->RegisterName("test", service)) throw std::runtime_error(err.Text());
}

}  // namespace tarncore::rpc::testing
