/*
 * Drives one MeteredApplication through a block whose Commit fails and a second attempt that
 * succeeds, and reads the results back from the metrics registry. FakeApp lets the test choose the
 * answer codes and the Commit outcome, and a captured variable plays the chain's head.
 */
#include "ops/metered_application.h"

#include <gtest/gtest.h>

#include "support/metrics.h"

namespace ops {
namespace {

namespace metrics = support::metrics;
using obri::types::CodeType;

// Answers DeliverTx with the code its first byte names; Commit fails while
// fail_commit is set.
class FakeApp final : public obri::types::Application {
 public:
  bool fail_commit = false;
  int delivered = 0;

  obri::types::ResponseInfo Info() override { return {}; }
  std::string SetOption(const std::string&, const std::string&) override { return ""; }
  obri::types::Result DeliverTx(std::span<const uint8_t> tx) override {
    ++delivered;
    // The first byte is read without a length check, so a transaction must not be empty.
    return {static_cast<CodeType>(tx[0]), {}, ""};
  }
  obri::types::Result CheckTx(std::span<const uint8_t> tx) override { return {static_cast<CodeType>(tx[0]), {}, ""}; }
  obri::types::Result Commit() override {
    return fail_commit ? obri::types::Result{CodeType::InternalError, {}, "no"} : obri::types::Result{};
  }
  obri::types::ResponseQuery Query(const obri::types::RequestQuery&) override { return {}; }
  void InitChain(const std::vector<obri::types::Validator>&) override {}
  void BeginBlock(std::span<const uint8_t>, const std::optional<obri::types::Header>&) override {}
  obri::types::ResponseEndBlock EndBlock(uint64_t) override { return {}; }
};

int64_t Value(const std::string& name) {
  const auto all = metrics::Snapshot();
  auto it = all.find(name);
  // -1 tells a metric that was never registered from one that stands at zero.
  return it == all.end() ? -1 : it->second.count;
}

// Each block's figures are its own: a failed Commit records none, and the
// next block counts only its own transactions.
TEST(MeteredApplication, RecordsEachCommittedBlockOnce) {
  metrics::Enable(true);
  FakeApp inner;
  uint64_t head = 7;
  // The head is captured by reference, so setting it to 8 later changes what the next Commit
  // reads.
  MeteredApplication app(inner, [&]() -> std::optional<HeadFigures> { return HeadFigures{head, 1700000000, 42000}; });
  app.RecordHead();
  EXPECT_EQ(Value("chain/head/number"), 7);
  EXPECT_FALSE(app.LastCommit());

  const uint8_t ok[] = {0};
  const uint8_t bad_nonce[] = {static_cast<uint8_t>(CodeType::BadNonce)};
  // Taken as a baseline because the registry is shared by the process; the block checks below
  // compare differences.
  const int64_t blocks = Value("chain/blocks/committed");
  const int64_t txs = metrics::Snapshot().at("block/transactions").total;

  app.BeginBlock({}, std::nullopt);
  app.DeliverTx(ok);
  app.DeliverTx(bad_nonce);
  inner.fail_commit = true;
  EXPECT_FALSE(app.Commit().IsOK());
  EXPECT_EQ(Value("chain/blocks/committed"), blocks);
  EXPECT_FALSE(app.LastCommit());

  // Corvane delivers the block again after a failed Commit.
  inner.fail_commit = false;
  app.BeginBlock({}, std::nullopt);
  app.DeliverTx(ok);
  app.DeliverTx(ok);
  app.DeliverTx(bad_nonce);
  head = 8;
  EXPECT_TRUE(app.Commit().IsOK());
  EXPECT_EQ(Value("chain/blocks/committed"), blocks + 1);
  // total sums the samples, so one block of 3 transactions adds 3; leftovers of the failed attempt
  // would make it 5.
  EXPECT_EQ(metrics::Snapshot().at("block/transactions").total, txs + 3);
  EXPECT_EQ(Value("chain/head/number"), 8);
  EXPECT_TRUE(app.LastCommit());
  // Answers are counted per call, not per committed block: one OK in the failed attempt and two in
  // the second give 3.
  EXPECT_EQ(Value(metrics::Labelled("obri/deliver_tx", {{"code", "OK"}})), 3);
  EXPECT_EQ(Value(metrics::Labelled("obri/deliver_tx", {{"code", "BadNonce"}})), 2);
  EXPECT_EQ(Value(metrics::Labelled("obri/calls", {{"type", "commit"}})), 2);

  app.CheckTx(bad_nonce);
  EXPECT_EQ(Value(metrics::Labelled("obri/check_tx", {{"code", "BadNonce"}})), 1);
  EXPECT_EQ(inner.delivered, 5);
  metrics::Enable(false);
}

}  // namespace
}  // namespace ops
