#include "ethereum/tx_forwarder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <map>
#include <optional>

#include "corvane/rpc/lib/client/testutil_endpoint.h"
#include "corvane/rpc/lib/client/uri_client.h"
#include "support/hex.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/log/format.h"
#include "tarncore/log/logger.h"

namespace ethereum {
namespace {

using namespace std::chrono_literals;
using corvane::rpc::lib::client::testutil::FakeEndpoint;
using corvane::rpc::lib::client::testutil::RequestBody;
using tarncore::core::types::TransactionPtr;

// Legacy, access list and dynamic fee transactions in turn (EIP-2718).
TransactionPtr Tx(uint64_t nonce) {
  tarncore::core::types::TxData d;
  d.Type = static_cast<uint8_t>(nonce % 3);
  d.ChainID = support::BigInt(1);
  d.AccountNonce = nonce;
  d.Price = support::BigInt(1);
  d.GasLimit = support::BigInt(21000);
  d.Recipient = tarncore::common::HexToAddress("0x01");
  d.Amount = support::BigInt(1);
  return std::make_shared<const tarncore::core::types::Transaction>(std::move(d));
}

// The form a transaction is forwarded with: its binary form.
std::string TxForm(const TransactionPtr& tx) {
  std::string hex = support::HexEncode(tx->MarshalBinary());
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "tx=0x" + hex;
}

// The broadcast forms the endpoint received, in order.
std::vector<std::string> Broadcasts(const FakeEndpoint& endpoint) {
  std::vector<std::string> forms;
  for (const std::string& req : endpoint.requests()) {
    // Leaves out the "status" calls, whose number depends on timing. The space after the path
    // makes the match exact.
    if (req.starts_with("POST /broadcast_tx_sync ")) forms.push_back(RequestBody(req));
  }
  return forms;
}

// Polls every 5 ms for up to 20 s, so a passing test takes only as long as it needs. The last call
// after the deadline catches a condition that came true during the final sleep.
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
  // The old handler is saved before the new one goes in. The new one captures this, so the
  // destructor must put the old one back before lines_ and mu_ are gone. Records are not passed on
  // to the old handler meanwhile.
  LogLines() : saved_(tarncore::log::Root().GetHandler()) {
    tarncore::log::Root().SetHandler(tarncore::log::FuncHandler([this](tarncore::log::Record& r) {
      std::string line = r.Msg;
      // Ctx is a flat list of keys and values in turn; the bound i + 1 skips a last key that has
      // no value.
      for (size_t i = 0; i + 1 < r.Ctx.size(); i += 2) {
        // Text values are added as they are, without the formatter, so an expected line can spell
        // out "log=Error insufficient funds" directly.
        const support::LogValue& v = r.Ctx[i + 1];
        line += " " + r.Ctx[i].text() + "=" +
                (v.kind() == support::LogValue::Kind::kString ? v.text() : tarncore::log::FormatLogfmtValue(v, false));
      }
      // The forwarder's threads log while the test thread reads, so both sides take mu_. The line
      // is built before the lock.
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
  // The process id in the socket's name keeps test processes that run at the same time apart.
  // Nothing needs to listen on the path yet: some tests start their endpoint later or not at all.
  TxForwarderTest()
      : path_((std::filesystem::temp_directory_path() / ("tx-forwarder-" + std::to_string(getpid()) + ".sock"))
                  .string()),
        client_(*corvane::rpc::lib::client::NewURIClient("unix://" + path_,
                                                         {.connect_timeout = 5s, .reply_timeout = 5s})),
        impatient_client_(*corvane::rpc::lib::client::NewURIClient(
            "unix://" + path_, {.connect_timeout = 500ms, .reply_timeout = 300ms})) {}

  // ASSERT_FALSE returns from this helper only, so a failed post marks the test as failed but does
  // not end it.
  void Post(const TransactionPtr& tx) { ASSERT_FALSE(mux_.Post(tarncore::core::TxPreEvent{tx})); }

  // Must stay ahead of the clients: members are initialized in declaration order, and both clients
  // read it.
  const std::string path_;
  // Patient enough that a loaded machine never makes it send twice.
  corvane::rpc::lib::client::URIClient client_;
  // For a transaction that is never answered.
  corvane::rpc::lib::client::URIClient impatient_client_;
  LogLines logs_;
  tarncore::event::TypeMux mux_;
};

TEST_F(TxForwarderTest, ForwardsInOrderAcrossOutages) {
  // The sender starts in WaitForServer and pops nothing until "status" answers, so the count of
  // four below holds steady.
  TxForwarder forwarder(client_, {.retry_interval = 20ms});
  forwarder.Start(mux_);
  std::vector<TransactionPtr> txs;
  for (uint64_t n = 0; n < 8; ++n) txs.push_back(Tx(n));
  std::vector<std::string> forms;
  for (const auto& tx : txs) forms.push_back(TxForm(tx));

  // Corvane is not there yet: announcing returns, the transactions wait.
  for (int i = 0; i < 4; ++i) Post(txs[i]);
  EXPECT_TRUE(Eventually([&] { return forwarder.queued() == 4; }));
  // Makes sure that at least one "status" call has failed before the endpoint appears.
  ASSERT_TRUE(Eventually(
      [&] { return !logs_.Matching("Waiting for corvane endpoint to start err=Post http://").empty(); }));
  // Optional, so that the endpoint can be destroyed and built again on the same path in mid-test.
  auto endpoint = std::make_optional<FakeEndpoint>(path_);
  ASSERT_TRUE(Eventually([&] { return Broadcasts(*endpoint).size() == 4; }));
  EXPECT_EQ(Broadcasts(*endpoint), std::vector<std::string>(forms.begin(), forms.begin() + 4));
  // Sender calls WaitForServer before its first ForwardHead, so "status" precedes any broadcast.
  EXPECT_TRUE(endpoint->requests().front().starts_with("POST /status ")) << "waits for the endpoint first";

  // Corvane goes away and comes back.
  endpoint.reset();
  // A send that fails for want of an endpoint drops nothing: ForwardHead stops at the head, pops
  // none, finds "status" failing too and waits for the server with the queue intact.
  for (int i = 4; i < 8; ++i) Post(txs[i]);
  endpoint.emplace(path_);
  ASSERT_TRUE(Eventually([&] { return Broadcasts(*endpoint).size() == 4; }));
  // The new endpoint records only its own requests, so the first four forms would show up here
  // only if they were sent twice.
  EXPECT_EQ(Broadcasts(*endpoint), std::vector<std::string>(forms.begin() + 4, forms.end()));
  EXPECT_EQ(forwarder.queued(), 0u);
  EXPECT_EQ(logs_.Matching("Broadcast error"), std::vector<std::string>{});
}

// Each answer of Corvane's, and what becomes of the transaction: sent again
// until taken, or given up, logged as an error only where something is wrong.
TEST_F(TxForwarderTest, CorvanesAnswerDecidesWhetherATransactionIsSentAgain) {
  auto Result = [](int code, std::string_view log) {
    return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","result":{"code":)" + std::to_string(code) +
                                       R"(,"data":"","log":")" + std::string(log) + R"(","hash":""},"error":""})"};
  };
  // The client puts "Response error: " before this text, which is how "mempool is full" comes to
  // match the forwarder's kBusyErrors.
  auto Error = [](std::string_view error) {
    return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","error":")" + std::string(error) + R"("})"};
  };
  struct Case {
    std::string name;
    std::vector<FakeEndpoint::Reply> replies;  // the last one repeats
    int sends;
    std::string error_log;  // the start of the error logged, if any
  };
  // A case's index is also its transaction's nonce, so the cases are forwarded in this order. The
  // busy case takes three sends: two busy errors, then the code 0. The unanswered one takes two,
  // because max_sends is 2 below and "status" still answers: the count goes to 1, then to 2, and
  // the transaction is logged and dropped.
  const std::vector<Case> cases = {
      {"taken", {Result(0, "")}, 1, ""},
      {"busy, then taken", {Error("mempool is full"), Error("not connected to the application"), Result(0, "")}, 3, ""},
      {"already in the mempool", {Error("Tx already exists in cache")}, 1, ""},
      {"already included", {Result(3, "Error bad nonce Got: 0, Current: 1")}, 1, ""},
      {"rejected by the check", {Result(5, "Error insufficient funds")},
       1, "Corvane rejected a forwarded transaction hash=%s code=InsufficientFunds log=Error insufficient funds"},
      {"unanswered", {FakeEndpoint::Reply{.silent = true}}, 2, "Broadcast error hash=%s err=Post http://"},
      {"refused", {Error("tx is larger than a block may hold")}, 1,
       "Broadcast error hash=%s err=Response error: tx is larger than a block may hold"},
  };
  std::map<std::string, size_t> case_of;  // form -> case
  std::map<std::string, size_t> seen;     // form -> sends so far
  std::vector<TransactionPtr> txs;
  for (size_t i = 0; i < cases.size(); ++i) {
    txs.push_back(Tx(i));
    case_of[TxForm(txs.back())] = i;
  }
  FakeEndpoint endpoint(path_);
  // A request that is no known transaction, such as "status", gets the default reply. Otherwise
  // the nth send gets the nth reply and the last one repeats: with three replies, four sends get
  // indexes 0, 1, 2, 2.
  endpoint.SetHandler([&](const std::string& req) {
    auto it = case_of.find(RequestBody(req));
    if (it == case_of.end()) return FakeEndpoint::Reply{};
    const auto& replies = cases[it->second].replies;
    return replies[std::min(seen[it->first]++, replies.size() - 1)];
  });
  // The impatient client gives up on the silent reply after 300 ms instead of 5 s.
  TxForwarder forwarder(impatient_client_, {.retry_interval = 20ms, .max_sends = 2, .busy_interval = 5ms});
  forwarder.Start(mux_);
  for (const auto& tx : txs) Post(tx);

  std::vector<std::string> expected;
  // Each form stands as often in a row as its case is sent: 1 + 3 + 1 + 1 + 1 + 2 + 1 = 10
  // requests in all.
  for (size_t i = 0; i < cases.size(); ++i) expected.insert(expected.end(), cases[i].sends, TxForm(txs[i]));
  // Waits for the empty queue too, since the last request arrives before its answer takes the
  // transaction off. With >= a surplus request ends the wait and shows up in the comparison below.
  ASSERT_TRUE(Eventually([&] { return Broadcasts(endpoint).size() >= expected.size() && forwarder.queued() == 0; }));
  EXPECT_EQ(Broadcasts(endpoint), expected) << "sent again only while busy or unanswered, and in order";

  auto errors = logs_.Matching("Broadcast error");
  for (const auto& line : logs_.Matching("Corvane rejected")) errors.push_back(line);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string hash = txs[i]->Hash().Hex();
    // Log lines are matched to cases by hash, which is unique to each transaction.
    const auto mine = std::ranges::count_if(errors, [&](const std::string& l) { return l.find(hash) != std::string::npos; });
    if (cases[i].error_log.empty()) {
      EXPECT_EQ(mine, 0);
      continue;
    }
    std::string want = cases[i].error_log;
    // Every non-empty error_log holds "%s"; the 2 is its length.
    want.replace(want.find("%s"), 2, hash);
    EXPECT_EQ(std::ranges::count_if(errors, [&](const std::string& l) { return l.starts_with(want); }), 1) << want;
  }
  // The two busy replies follow each other, so the second finds busy_ already set and logs
  // nothing.
  EXPECT_EQ(logs_.Matching("Corvane cannot take transactions now").size(), 1u) << "logged once while busy";
}

// Several transactions go out at a time; when one of them must be sent
// again, so does every one behind it, even those Corvane answered: none
// overtakes it into the mempool.
TEST_F(TxForwarderTest, ATransactionSentAgainTakesTheOnesBehindItAlong) {
  std::vector<TransactionPtr> txs;
  for (uint64_t n = 0; n < 6; ++n) txs.push_back(Tx(n));
  FakeEndpoint endpoint(path_);
  // Lets one connection carry request after request, which the batch and the connection count at
  // the end depend on.
  endpoint.SetKeepAlive(1 << 20);
  int busy_left = 1;
  endpoint.SetHandler([&](const std::string& req) {
    // The form is compared first, so only sends of txs[2] use up busy_left: its first send is
    // refused, its second taken.
    if (RequestBody(req) == TxForm(txs[2]) && busy_left-- > 0) {
      return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","error":"mempool is full"})"};
    }
    return FakeEndpoint::Reply{};
  });
  TxForwarder forwarder(client_, {.retry_interval = 20ms, .busy_interval = 5ms, .max_in_flight = 4});
  // Queued before Start, so the sender's first batch is sure to find four waiting.
  for (const auto& tx : txs) forwarder.Enqueue(tx);  // the first batch holds four
  forwarder.Start(mux_);

  ASSERT_TRUE(Eventually([&] { return forwarder.queued() == 0; }));
  std::vector<std::string> expected;
  // The first batch is 0 to 3. Transactions 0 and 1 are taken and 2 is busy, so two are popped
  // although 3 was answered as well; the second batch is 2 to 5.
  for (size_t i : {0, 1, 2, 3, 2, 3, 4, 5}) expected.push_back(TxForm(txs[i]));
  EXPECT_EQ(Broadcasts(endpoint), expected);
  EXPECT_EQ(endpoint.connections(), 1) << "kept alive";
}

// A transaction Corvane took that reached no block: the account's lowest
// pending transaction stays the same from one look to the next, and the
// account's pending transactions are forwarded again, in order, until it
// moves.
TEST_F(TxForwarderTest, PendingTransactionsOfAStalledAccountAreForwardedAgain) {
  FakeEndpoint endpoint(path_);
  endpoint.SetKeepAlive(1 << 20);
  const auto tx0 = Tx(0), tx1 = Tx(1);
  // Serves only as the account's key in the pending map; the unsigned transactions do not yield
  // it.
  const auto sender = tarncore::common::HexToAddress("0x0a");
  std::mutex mu;
  tarncore::core::AccountTxs pending{{sender, {tx0, tx1}}};
  TxForwarder forwarder(client_, {.retry_interval = 20ms, .stall_interval = 20ms});
  // Called on the sender thread, hence the lock and the returned copy. mu and pending are declared
  // before the forwarder, so they outlive its threads.
  forwarder.Start(mux_, [&]() -> support::Result<tarncore::core::AccountTxs> {
    std::lock_guard lock(mu);
    return pending;
  });
  Post(tx0);
  Post(tx1);
  // The first look only records tx0 as the account's lowest; a later look that finds it unchanged
  // queues both again. This repeats while pending stays the same, so there may be more than four
  // sends, and only the first four are compared.
  ASSERT_TRUE(Eventually([&] { return Broadcasts(endpoint).size() >= 4; }));
  const auto sent = Broadcasts(endpoint);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 4),
            (std::vector<std::string>{TxForm(tx0), TxForm(tx1), TxForm(tx0), TxForm(tx1)}));
  EXPECT_FALSE(logs_.Matching("Forwarding again pending transactions that reached no block from=" + sender.Hex() +
                              " nonce=0 count=2")
                   .empty());

  // Included: nothing is stalled any more.
  {
    std::lock_guard lock(mu);
    pending.clear();
  }
  // A repeat queued before the map was cleared may still go out during the first window, so
  // Eventually tries again until one window stays quiet.
  const auto settled = [&] {
    const size_t before = Broadcasts(endpoint).size();
    std::this_thread::sleep_for(200ms);  // ten looks
    return Broadcasts(endpoint).size() == before;
  };
  EXPECT_TRUE(Eventually(settled));
}

// A transaction Corvane rejected leaves a gap in its sender's nonces: the
// sender's later transactions are held back, not sent to fail in blocks,
// while other senders' go on; the stall look sends the account again from
// its lowest nonce, which heals the gap.
TEST_F(TxForwarderTest, ARejectedTransactionHoldsBackItsSendersLaterOnes) {
  const auto signer = tarncore::core::types::NewLondonSigner(support::BigInt(1));
  auto Signed = [&](const std::string& key, uint64_t nonce) {
    auto priv = tarncore::crypto::HexToECDSA(key);
    auto tx = tarncore::core::types::SignTx(*Tx(nonce), *signer, *priv);
    if (!tx) ADD_FAILURE() << tx.error().Text();
    EXPECT_TRUE(tarncore::core::types::Sender(signer, **tx));  // recovered, as the pool does
    return *tx;
  };
  const std::string key_a(64, '1'), key_b(64, '2');
  const auto a0 = Signed(key_a, 0), a1 = Signed(key_a, 1), a2 = Signed(key_a, 2), b0 = Signed(key_b, 0);
  FakeEndpoint endpoint(path_);
  endpoint.SetKeepAlive(1 << 20);
  int rejections = 1;
  endpoint.SetHandler([&](const std::string& req) {
    if (RequestBody(req) == TxForm(a0) && rejections-- > 0) {
      return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","result":{"code":5,"data":"",)"
                                         R"("log":"Error insufficient funds","hash":""},"error":""})"};
    }
    return FakeEndpoint::Reply{};
  });
  std::mutex mu;
  tarncore::core::AccountTxs pending{{*a0->CachedSender(), {a0, a1, a2}}};
  TxForwarder forwarder(client_, {.retry_interval = 20ms, .max_in_flight = 1, .stall_interval = 20ms});
  for (const auto& tx : {a0, a1, b0, a2}) forwarder.Enqueue(tx);
  forwarder.Start(mux_, [&]() -> support::Result<tarncore::core::AccountTxs> {
    std::lock_guard lock(mu);
    return pending;
  });

  ASSERT_TRUE(Eventually([&] { return Broadcasts(endpoint).size() >= 5; }));
  {
    std::lock_guard lock(mu);
    pending.clear();  // included
  }
  const auto sent = Broadcasts(endpoint);
  EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + 5),
            (std::vector<std::string>{TxForm(a0), TxForm(b0), TxForm(a0), TxForm(a1), TxForm(a2)}));
  EXPECT_EQ(logs_.Matching("Holding back the sender's later transactions behind a rejected one"),
            std::vector<std::string>{"Holding back the sender's later transactions behind a rejected one from=" +
                                     a0->CachedSender()->Hex() + " nonce=0"});
}

// A transaction Corvane refused for its fee cap (the base fee had passed it)
// goes out again, with its sender's later ones it held back, as soon as the
// pool says it pays the base fee again, not at the next stall look.
TEST_F(TxForwarderTest, ATransactionPricedOutGoesAgainWhenItPaysTheBaseFeeAgain) {
  const auto signer = tarncore::core::types::NewLondonSigner(support::BigInt(1));
  auto Signed = [&](uint64_t nonce) {
    auto tx = tarncore::core::types::SignTx(*Tx(nonce), *signer, *tarncore::crypto::HexToECDSA(std::string(64, '3')));
    if (!tx) ADD_FAILURE() << tx.error().Text();
    EXPECT_TRUE(tarncore::core::types::Sender(signer, **tx));  // recovered, as the pool does
    return *tx;
  };
  const auto a0 = Signed(0), a1 = Signed(1);
  FakeEndpoint endpoint(path_);
  endpoint.SetKeepAlive(1 << 20);
  std::atomic<bool> priced_out = true;
  endpoint.SetHandler([&](const std::string& req) {
    if (RequestBody(req) == TxForm(a0) && priced_out) {
      return FakeEndpoint::Reply{.body = R"({"jsonrpc":"2.0","id":"","result":{"code":103,"data":"",)"
                                         R"("log":"max fee per gas less than block base fee","hash":""},"error":""})"};
    }
    return FakeEndpoint::Reply{};
  });
  TxForwarder forwarder(client_, {.retry_interval = 20ms, .max_in_flight = 1, .stall_interval = std::chrono::hours(1)});
  forwarder.Start(mux_, [] { return support::Result<tarncore::core::AccountTxs>(tarncore::core::AccountTxs{}); });
  Post(a0);
  Post(a1);
  ASSERT_TRUE(Eventually([&] { return forwarder.queued() == 0 && Broadcasts(endpoint).size() == 1; }));
  priced_out = false;
  ASSERT_FALSE(mux_.Post(tarncore::core::TxsPayableAgainEvent{{a0, a1}}));
  ASSERT_TRUE(Eventually([&] { return Broadcasts(endpoint).size() >= 3; }));
  EXPECT_EQ(Broadcasts(endpoint), (std::vector<std::string>{TxForm(a0), TxForm(a0), TxForm(a1)}));
}

// No endpoint ever exists here, so the sender pops nothing: nonces 0 and 1 fill the queue of two
// and nonce 2 is logged and dropped.
TEST_F(TxForwarderTest, FullQueueLogsWhatItCannotTake) {
  TxForwarder forwarder(impatient_client_, {.retry_interval = 20ms, .max_queued = 2});
  forwarder.Start(mux_);
  for (uint64_t n = 0; n < 3; ++n) Post(Tx(n));
  ASSERT_TRUE(Eventually([&] { return !logs_.Matching("Forwarding queue full").empty(); }));
  EXPECT_EQ(forwarder.queued(), 2u);
  EXPECT_EQ(logs_.Matching("Forwarding queue full"),
            std::vector<std::string>{"Forwarding queue full, transaction not forwarded hash=" + Tx(2)->Hash().Hex() +
                                     " queued=2"});
  // The stop request also wakes the sender from its pause between "status" calls. The destructor
  // calls Stop again, which then finds nothing left to join.
  forwarder.Stop();  // returns while the endpoint is still away
}

}  // namespace
}  // namespace ethereum
