#include "ethereum/tx_forwarder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "corvane/rpc/lib/client/testutil_endpoint.h"
#include "corvane/rpc/lib/client/uri_client.h"
#include "support/hex.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/log/format.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace ethereum {
namespace {

using namespace std::chrono_literals;
using corvane::rpc::lib::client::testutil::FakeEndpoint;
using corvane::rpc::lib::client::testutil::RequestBody;
using tarncore::core::types::TransactionPtr;

TransactionPtr Tx(uint64_t nonce) {
  return tarncore::core::types::NewTransaction(nonce, tarncore::common::HexToAddress("0x01"), support::BigInt(1),
                                               support::BigInt(21000), support::BigInt(1), {});
}

// The form a transaction is forwarded with.
std::string TxForm(const TransactionPtr& tx) {
  std::string hex = support::HexEncode(*tarncore::rlp::EncodeToBytes(*tx));
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "tx=0x" + hex;
}

// The broadcast forms the endpoint received, in order.
std::vector<std::string> Broadcasts(const FakeEndpoint& endpoint) {
  std::vector<std::string> forms;
  for (const std::string& req : endpoint.requests()) {
    if (req.starts_with("POST /broadcast_tx_sync ")) forms.push_back(RequestBody(req));
  }
  return forms;
}

bool Eventually(const std::function<bool()>& done) {
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Keeps the root logger's records as "msg key=value ..." while it lives.
class LogLines {
 public:
  LogLines() : saved_(tarncore::log::Root().GetHandler()) {
    tarncore::log::Root().SetHandler(tarncore::log::FuncHandler([this](tarncore::log::Record& r) {
      std::string line = r.Msg;
      for (size_t i = 0; i + 1 < r.Ctx.size(); i += 2) {
        const support::LogValue& v = r.Ctx[i + 1];
        line += " " + r.Ctx[i].text() + "=" +
                (v.kind() == support::LogValue::Kind::kString ? v.text() : tarncore::log::FormatLogfmtValue(v, false));
      }
      std::lock_guard lock(mu_);
      lines_.push_back(std::move(line));
      return support::Error();
    }));
  }
  ~LogLines() { tarncore::log::Root().SetHandler(saved_); }
  std::vector<std::string> Matching(std::string_view prefix) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
      if (l.starts_with(prefix)) out.push_back(l);
    }
    return out;
  }

 private:
  tarncore::log::HandlerPtr saved_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class TxForwarderTest : public ::testing::Test {
 protected:
  TxForwarderTest()
      : path_((std::filesystem::temp_directory_path() / ("tx-forwarder-" + std::to_string(getpid()) + ".sock"))
                  .string()),
        client_(*corvane::rpc::lib::client::NewURIClient(
            "unix://" + path_, {.connect_timeout = 500ms, .reply_timeout = 300ms})) {}

  void Post(const TransactionPtr& tx) { ASSERT_FALSE(mux_.Post(tarncore::core::TxPreEvent{tx})); }

  const std::string path_;
  corvane::rpc::lib::client::URIClient client_;
  LogLines logs_;
  tarncore::event::TypeMux mux_;
};

TEST_F(TxForwarderTest, ForwardsInOrderAcrossOutages) {
  TxForwarder forwarder(client_, {.retry_interval = 20ms});
  forwarder.Start(mux_);
  std::vector<TransactionPtr> txs;
  for (uint64_t n = 0; n < 8; ++n) txs.push_back(Tx(n));
  std::vector<std::string> forms;
  for (const auto& tx : txs) forms.push_back(TxForm(tx));

  // Corvane is not there yet: announcing returns, the transactions wait.
  for (int i = 0; i < 4; ++i) Post(txs[i]);
  EXPECT_TRUE(Eventually([&] { return forwarder.queued() == 4; }));
  ASSERT_TRUE(Eventually(
      [&] { return !logs_.Matching("Waiting for corvane endpoint to start err=Post http://").empty(); }));
  auto endpoint = std::make_optional<FakeEndpoint>(path_);
  ASSERT_TRUE(Eventually([&] { return Broadcasts(*endpoint).size() == 4; }));
  EXPECT_EQ(Broadcasts(*endpoint), std::vector<std::string>(forms.begin(), forms.begin() + 4));
  EXPECT_TRUE(endpoint->requests().front().starts_with("POST /status ")) << "waits for the endpoint first";

  // Corvane goes away and comes back.
  endpoint.reset();
  for (int i = 4; i < 8; ++i) Post(txs[i]);
  endpoint.emplace(path_);
  ASSERT_TRUE(Eventually([&] { return Broadcasts(*endpoint).size() == 4; }));
  EXPECT_EQ(Broadcasts(*endpoint), std::vector<std::string>(forms.begin() + 4, forms.end()));
  EXPECT_EQ(forwarder.queued(), 0u);
  EXPECT_EQ(logs_.Matching("Broadcast error"), std::vector<std::string>{});
}

TEST_F(TxForwarderTest, FailedForwardingIsLoggedAndTheRestGoesOn) {
  const auto rejected = Tx(1), unanswered = Tx(2);
  FakeEndpoint endpoint(path_);
  endpoint.SetHandler([&](const std::string& req) {
    const std::string body = RequestBody(req);
    if (body == TxForm(rejected)) return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","error":"mempool is full"})"};
    if (body == TxForm(unanswered)) return FakeEndpoint::Reply{.silent = true};
    return FakeEndpoint::Reply{};
  });
  TxForwarder forwarder(client_, {.retry_interval = 20ms, .max_sends = 2});
  forwarder.Start(mux_);
  for (uint64_t n = 0; n < 4; ++n) Post(n == 1 ? rejected : n == 2 ? unanswered : Tx(n));

  ASSERT_TRUE(Eventually([&] { return Broadcasts(endpoint).size() == 5 && forwarder.queued() == 0; }));
  EXPECT_EQ(Broadcasts(endpoint), (std::vector<std::string>{TxForm(Tx(0)), TxForm(rejected), TxForm(unanswered),
                                                            TxForm(unanswered), TxForm(Tx(3))}));
  const auto errors = logs_.Matching("Broadcast error");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], "Broadcast error hash=" + rejected->Hash().Hex() + " err=Response error: mempool is full");
  EXPECT_TRUE(errors[1].starts_with("Broadcast error hash=" + unanswered->Hash().Hex() + " err=Post http://"))
      << errors[1];
}

TEST_F(TxForwarderTest, FullQueueLogsWhatItCannotTake) {
  TxForwarder forwarder(client_, {.retry_interval = 20ms, .max_queued = 2});
  forwarder.Start(mux_);
  for (uint64_t n = 0; n < 3; ++n) Post(Tx(n));
  ASSERT_TRUE(Eventually([&] { return !logs_.Matching("Forwarding queue full").empty(); }));
  EXPECT_EQ(forwarder.queued(), 2u);
  EXPECT_EQ(logs_.Matching("Forwarding queue full"),
            std::vector<std::string>{"Forwarding queue full, transaction not forwarded hash=" + Tx(2)->Hash().Hex() +
                                     " queued=2"});
  forwarder.Stop();  // returns while the endpoint is still away
}

}  // namespace
}  // namespace ethereum
