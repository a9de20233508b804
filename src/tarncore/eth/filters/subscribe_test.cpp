// Push subscriptions over real WebSocket and IPC connections.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <filesystem>
#include <thread>

#include "support/json.h"
#include "tarncore/eth/filters/testutil.h"
#include "tarncore/rpc/http.h"
#include "tarncore/rpc/ipc.h"
#include "tarncore/rpc/json_stream.h"

namespace tarncore::eth::filters {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using testutil::Emit;
using testutil::kEmitterA;
using testutil::kEmitterB;
using testutil::LogChain;

// A client that reads only when asked. small_buffer shrinks its socket's
// receive buffer, so a client that stops reading backs the server up soon.
class StreamClient {
 public:
  virtual ~StreamClient() = default;
  virtual void Send(const std::string& text) = 0;
  // The next message; "" on a closed connection or after 10 s.
  virtual std::string Recv() = 0;

  // Sends a request and returns its answer's "result" (or "error"
  // message), skipping notifications, which go to on_note.
  std::string Call(int id, const std::string& method, const std::string& params,
                   const std::function<void(const support::JsonValue&)>& on_note = nullptr) {
    Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params + "}");
    for (;;) {
      const std::string text = Recv();
      if (text.empty()) return "CLOSED";
      auto v = support::ParseJson(text);
      if (!v) return "UNPARSABLE";
      if (const auto* got = v->Find("id"); got && got->raw() == std::to_string(id)) {
        if (const auto* err = v->Find("error")) return "ERROR: " + err->Find("message")->text();
        return std::string(v->Find("result")->raw());
      }
      if (on_note) on_note(*v);
    }
  }
};

class WsClient final : public StreamClient {
 public:
  WsClient(uint16_t port, bool small_buffer) : ws_(ioc_) {
    auto& sock = beast::get_lowest_layer(ws_).socket();
    sock.open(tcp::v4());
    if (small_buffer) sock.set_option(asio::socket_base::receive_buffer_size(4096));
    sock.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::request_type& req) { req.set(beast::http::field::origin, "http://localhost"); }));
    ws_.handshake("localhost", "/");
    ws_.text(true);
  }
  void Send(const std::string& text) override { ws_.write(asio::buffer(text)); }
  std::string Recv() override {
    beast::flat_buffer buf;
    beast::error_code ec;
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    ws_.read(buf, ec);
    return ec ? "" : beast::buffers_to_string(buf.data());
  }

 private:
  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
};

class IpcClient final : public StreamClient {
 public:
  IpcClient(const std::string& path, bool small_buffer) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (small_buffer) {
      int size = 4096;
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~IpcClient() override { ::close(fd_); }
  void Send(const std::string& text) override { (void)!::write(fd_, text.data(), text.size()); }
  std::string Recv() override {
    for (;;) {
      if (auto v = splitter_.Next()) return *v;
      char buf[65536];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return "";
      splitter_.Feed(std::string_view(buf, static_cast<size_t>(n)));
    }
  }

 private:
  int fd_ = -1;
  rpc::JsonStreamSplitter splitter_;
};

enum class Kind { kWebSocket, kIPC };

// The filter API on the genesis block alone (no import's events arrive
// late), served over one endpoint.
class SubscribeTest : public ::testing::TestWithParam<Kind> {
 protected:
  void Start(FilterConfig config = {}) {
    chain_ = std::make_unique<LogChain>(0, nullptr, std::move(config));
    if (GetParam() == Kind::kWebSocket) {
      rpc::WSConfig cfg;
      cfg.host = "127.0.0.1";
      cfg.port = 0;
      ws_ = std::move(*rpc::NewWSServer(chain_->server(), cfg));
    } else {
      dir_.emplace();
      ipc_ = std::move(*rpc::NewIPCServer(chain_->server(), rpc::IPCConfig{(dir_->path() / "t.ipc").string()}));
    }
  }
  // Stops the endpoints (idempotent; tests may run it early).
  void TearDown() override {
    if (ws_) ws_->Stop();
    if (ipc_) ipc_->Stop();
  }
  std::unique_ptr<StreamClient> Connect(bool small_buffer = false) {
    if (GetParam() == Kind::kWebSocket) return std::make_unique<WsClient>(ws_->port(), small_buffer);
    return std::make_unique<IpcClient>(ipc_->path(), small_buffer);
  }
  // Signed emitting transactions from nonce on, one block's worth each.
  std::vector<core::types::Transactions> Batches(uint64_t nonce, size_t total, size_t per_block) {
    std::vector<core::types::Transactions> out;
    for (size_t i = 0; i < total; ++i) {
      if (i % per_block == 0) out.emplace_back();
      out.back().push_back(chain_->EmitTx(nonce + i, {kEmitterA, 1, 2}));
    }
    return out;
  }

  std::unique_ptr<LogChain> chain_;
  std::optional<internal::ethapi::testutil::TempDir> dir_;
  std::unique_ptr<rpc::HTTPEndpoint> ws_;
  std::unique_ptr<rpc::IPCEndpoint> ipc_;
};

INSTANTIATE_TEST_SUITE_P(Transports, SubscribeTest, ::testing::Values(Kind::kWebSocket, Kind::kIPC),
                         [](const auto& info) { return info.param == Kind::kWebSocket ? "WebSocket" : "IPC"; });

TEST_P(SubscribeTest, HeadsTransactionsAndLogsArriveAsNotifications) {
  Start();
  auto client = Connect();
  const std::string heads = client->Call(1, "eth_subscribe", R"(["newHeads"])");
  const std::string txs = client->Call(2, "eth_subscribe", R"(["newPendingTransactions"])");
  const std::string logs =
      client->Call(3, "eth_subscribe", "[\"logs\",{\"address\":\"" + kEmitterA.Hex() + "\"}]");
  ASSERT_EQ(client->Call(4, "eth_subscribe", R"(["logs",{"fromBlock":"0xa","toBlock":"0x5"}])"),
            "ERROR: invalid from and to block combination: from > to");
  ASSERT_EQ(heads.front(), '"');
  const std::string syncing = client->Call(8, "eth_subscribe", R"(["syncing"])");

  auto tx = chain_->EmitTx(0, {kEmitterA, 1, 2});
  ASSERT_FALSE(chain_->backend().SendTx({}, tx));
  chain_->Extend(1, [&](size_t) { return std::vector<Emit>{{kEmitterA, 1, 2}, {kEmitterB, 1, 2}}; });
  const auto head = chain_->backend().chain().CurrentBlock();

  std::map<std::string, std::vector<std::string>> got;  // subscription -> results
  auto note = [&](const support::JsonValue& v) {
    const auto* params = v.Find("params");
    ASSERT_NE(params, nullptr);
    got[std::string(params->Find("subscription")->raw())].push_back(std::string(params->Find("result")->raw()));
  };
  ASSERT_TRUE(testutil::Eventually([&] {
    client->Call(5, "eth_blockNumber", "[]", note);  // any answer flushes the notifications before it
    return got[heads].size() == 1 && got[logs].size() == 1 && got[txs].size() == 1 && got[syncing].size() == 1;
  }));
  EXPECT_EQ(got[syncing][0], "false");  // blocks come from consensus, never from a download
  EXPECT_EQ(got[txs][0], "\"" + tx->Hash().Hex() + "\"");
  EXPECT_NE(got[heads][0].find("\"hash\":\"" + head->Hash().Hex() + "\""), std::string::npos) << got[heads][0];
  EXPECT_NE(got[logs][0].find(kEmitterA.Hex()), std::string::npos);
  EXPECT_NE(got[logs][0].find("\"removed\":false"), std::string::npos);

  EXPECT_EQ(client->Call(6, "eth_unsubscribe", "[" + heads + "]"), "true");
  EXPECT_EQ(client->Call(7, "eth_unsubscribe", "[" + heads + "]"), "ERROR: subscription not found");
}

TEST_P(SubscribeTest, ASubscriberThatStopsReadingLosesItsSubscriptionAndHoldsUpNothing) {
  // Small bounds, so that the kernel's socket buffers cannot absorb the
  // whole flood.
  FilterConfig config;
  config.subscription_queue = 256;
  config.max_backlog = 64 * 1024;
  Start(config);

  auto slow = Connect(/*small_buffer=*/true);
  const std::string slow_txs = slow->Call(1, "eth_subscribe", R"(["newPendingTransactions"])");
  ASSERT_EQ(slow_txs.front(), '"');
  ASSERT_EQ(slow->Call(2, "eth_subscribe", R"(["logs",{}])").front(), '"');

  auto fast = Connect();
  const std::string fast_txs = fast->Call(1, "eth_subscribe", R"(["newPendingTransactions"])");
  const std::string fast_heads = fast->Call(2, "eth_subscribe", R"(["newHeads"])");
  std::atomic<size_t> fast_tx_notes{0}, fast_head_notes{0};
  std::jthread reader([&] {
    for (std::string text; !(text = fast->Recv()).empty();) {
      auto v = support::ParseJson(text);
      const auto* params = v ? v->Find("params") : nullptr;
      if (!params) continue;
      const auto sub = params->Find("subscription")->raw();
      if (sub == fast_txs) ++fast_tx_notes;
      if (sub == fast_heads) ++fast_head_notes;
    }
  });
  // Destroyed before the reader: a failed assertion stops the endpoints
  // first, so the reader's Recv returns and joining it cannot hang.
  struct StopFirst {
    std::function<void()> stop;
    ~StopFirst() { stop(); }
  } stop_first{[this] { TearDown(); }};

  constexpr size_t kTxs = 10'000, kPerBlock = 250;
  const auto batches = Batches(0, kTxs, kPerBlock);
  const uint64_t start = chain_->backend().chain().CurrentBlock()->NumberU64();
  // Each batch waits for the reading client to have it: a reader that a busy
  // machine leaves unscheduled for a moment must not overflow its own queue
  // (it would rightly be closed too). The client that never reads is what
  // must hold up nothing: the loop cannot finish if it does.
  for (size_t i = 0; i < batches.size(); ++i) {
    for (const auto& tx : batches[i]) ASSERT_FALSE(chain_->backend().SendTx({}, tx));
    chain_->backend().Extend(1, [&](size_t, core::BlockGen& b) {
      for (const auto& tx : batches[i]) b.AddTx(tx);
    });
    ASSERT_TRUE(testutil::Eventually([&] { return fast_tx_notes == (i + 1) * kPerBlock && fast_head_notes == i + 1; }))
        << "batch " << i << ": " << fast_tx_notes << " " << fast_head_notes;
  }
  EXPECT_EQ(chain_->backend().chain().CurrentBlock()->NumberU64(), start + batches.size());

  // The slow client reads what reached it before the server ended its
  // subscription; the server no longer knows it.
  size_t slow_tx_notes = 0;
  const std::string answer = slow->Call(3, "eth_unsubscribe", "[" + slow_txs + "]", [&](const support::JsonValue& v) {
    if (v.Find("params")->Find("subscription")->raw() == slow_txs) ++slow_tx_notes;
  });
  EXPECT_EQ(answer, "ERROR: subscription not found");
  EXPECT_LT(slow_tx_notes, kTxs);
}

}  // namespace
}  // namespace tarncore::eth::filters
