/*
 * Tests eth_feeHistory through the RPC layer, on a small generated chain with known gas prices.
 * The fixture builds the chain, registers the APIs on an in-process server and connects a client;
 * the test then compares whole answers, errors included, as text. Only the gas ratios are computed
 * from the chain's blocks, through Ratio.
 */
#include "tarncore/internal/ethapi/fee_history.h"

#include <gtest/gtest.h>

#include "support/go_format.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/internal/ethapi/testutil.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/server.h"

namespace tarncore::internal::ethapi {
namespace {

using support::BigInt;
using testutil::TestBackend;

const common::Address kRecipient = common::HexToAddress("0x00000000000000000000000000000000000000bb");

// Block 1: one transfer at 5 wei per gas; block 2 empty; block 3 transfers
// at 1, 10 and 3 wei and a 42,000-gas call at 7.
class FeeHistoryTest : public ::testing::Test {
 protected:
  FeeHistoryTest() {
    testutil::TestChainOptions opts;
    opts.blocks = 3;
    opts.alloc[kBurner] = {{0x5b, 0x60, 0x00, 0x56}, {}, BigInt(0), 0};  // JUMPDEST PUSH1 0 JUMP: loops
    // The index i starts at 0 for block 1, so i == 2 is block 3 and block 2 gets no transactions.
    // The lambda holds opts by reference and may run only while opts is alive.
    opts.gen = [&opts](size_t i, core::BlockGen& b) {
      const auto send = [&](const common::Address& to, int64_t price, int64_t gas) {
        // The nonce is asked for anew on each send, so several transactions from the one test key
        // can follow each other in a block.
        auto tx = core::types::NewTransaction(b.TxNonce(TestBackend::KeyAddress()), to, BigInt(0), BigInt(gas),
                                              BigInt(price), {});
        b.AddTx(*core::types::SignTx(*tx, *core::types::MakeSigner(opts.config, b.header()),
                                     TestBackend::Key()));
      };
      if (i == 0) send(kRecipient, 5, 21000);
      if (i == 2) {
        // The prices are not in ascending order, so the expected rewards come out only if the tips
        // are sorted.
        send(kRecipient, 1, 21000);
        send(kRecipient, 10, 21000);
        send(kBurner, 7, 42000);  // runs out of gas: uses all 42,000
        send(kRecipient, 3, 21000);
      }
    };
    backend_ = std::make_shared<TestBackend>(opts);
    for (auto& api : GetAPIs(backend_, config_)) EXPECT_FALSE(server_.RegisterName(api.Namespace, api.Service));
    client_ = rpc::DialInProc(server_);
  }
  // Closes the client while the server and backend still exist.
  ~FeeHistoryTest() override { client_->Close(); }

  // Returns an error as text with "error: " in front, so one table can hold both answers and
  // failures.
  std::string Call(std::string_view method, std::string params) {
    auto r = client_->CallRaw(std::stop_token(), method, std::move(params), nullptr);
    if (!r) return "error: " + r.error().Text();
    return r->text;
  }
  // gasUsedRatio's text for block n.
  std::string Ratio(uint64_t n) {
    const auto block = backend_->chain().GetBlockByNumber(n);
    std::string out;
    // Goes through the same JsonWriter call as the real answer, so the digits match exactly.
    support::JsonWriter(out).Double(static_cast<double>(block->GasUsed().LowUint64()) /
                                    static_cast<double>(block->GasLimit().LowUint64()));
    return out;
  }

  static inline const common::Address kBurner = common::HexToAddress("0x00000000000000000000000000000000000000e3");
  ApiConfig config_;
  std::shared_ptr<TestBackend> backend_;
  rpc::Server server_;
  std::unique_ptr<rpc::Client> client_;
};

// The base fee is 0 throughout, so each tip equals the full gas price.
TEST_F(FeeHistoryTest, AnswersAsWalletsReadIt) {
  // Block 3's tips by gas: 1 (21,000), 3 (21,000), 7 (42,000), 10 (21,000)
  // of 105,000 used: 20% is reached at 1, 40% at 3, 50% and 80% at 7, past
  // that at 10.
  const std::string ratios = Ratio(1) + ",0," + Ratio(3);
  struct Case {
    std::string params, want;
  };
  // A percentile met exactly counts as reached: 80% of 105,000 is 84,000, the sum up to the 7-wei
  // call, while 80.1% is 84,105 and moves on to 10. In the request for 0x40 blocks ending at block
  // 1, the count is cut from 64 to 2.
  const Case cases[] = {
      {"[\"0x3\",\"latest\",[0,20,40,50,80,80.1,100]]",
       "{\"oldestBlock\":\"0x1\",\"reward\":[[\"0x5\",\"0x5\",\"0x5\",\"0x5\",\"0x5\",\"0x5\",\"0x5\"],"
       "[\"0x0\",\"0x0\",\"0x0\",\"0x0\",\"0x0\",\"0x0\",\"0x0\"],"
       "[\"0x1\",\"0x1\",\"0x3\",\"0x7\",\"0x7\",\"0xa\",\"0xa\"]],"
       "\"baseFeePerGas\":[\"0x0\",\"0x0\",\"0x0\",\"0x0\"],\"gasUsedRatio\":[" + ratios + "]}"},
      // A number as the count; no percentiles, no reward; pending reads as
      // latest.
      {"[2,\"pending\"]", "{\"oldestBlock\":\"0x2\",\"baseFeePerGas\":[\"0x0\",\"0x0\",\"0x0\"],\"gasUsedRatio\":[0," +
                              Ratio(3) + "]}"},
      // More blocks than the chain has: from genesis.
      {"[\"0x40\",\"0x1\",[50]]", "{\"oldestBlock\":\"0x0\",\"reward\":[[\"0x0\"],[\"0x5\"]],"
                                  "\"baseFeePerGas\":[\"0x0\",\"0x0\",\"0x0\"],\"gasUsedRatio\":[0," + Ratio(1) + "]}"},
      {"[\"0x0\",\"latest\",[]]", "{\"oldestBlock\":\"0x0\",\"baseFeePerGas\":[],\"gasUsedRatio\":[]}"},
      {"[\"0x1\",\"0x9\"]", "error: requested block not found"},
      {"[\"0x1\",\"latest\",[50,10]]", "error: invalid reward percentile: 10"},
      {"[\"0x1\",\"latest\",[101]]", "error: invalid reward percentile: 101"},
  };
  for (const Case& c : cases) EXPECT_EQ(Call("eth_feeHistory", c.params), c.want) << c.params;
}

}  // namespace
}  // namespace tarncore::internal::ethapi
