// DeliverTx round trips through the OBRI socket server, pipelined as the
// consensus engine sends a block: BeginBlock, the block's DeliverTx
// requests, EndBlock, Commit, then one flush, over loopback TCP to an
// application that does nothing.
#include <benchmark/benchmark.h>

#include "obri/server/client.h"
#include "obri/server/socket_server.h"

namespace {

// Each callback returns at once with a fixed answer, so what is measured is the cost of encoding,
// the socket and dispatch.
class TrivialApp final : public obri::types::Application {
 public:
  obri::types::ResponseInfo Info() override { return {}; }
  std::string SetOption(const std::string&, const std::string&) override { return ""; }
  obri::types::Result DeliverTx(std::span<const uint8_t>) override { return obri::types::OK; }
  obri::types::Result CheckTx(std::span<const uint8_t>) override { return obri::types::OK; }
  // The 32 bytes let the benchmark recognise the Commit answer at the end of a block.
  obri::types::Result Commit() override { return obri::types::NewResultOK(std::vector<uint8_t>(32, 1), ""); }
  obri::types::ResponseQuery Query(const obri::types::RequestQuery&) override { return {}; }
  void InitChain(const std::vector<obri::types::Validator>&) override {}
  void BeginBlock(std::span<const uint8_t>, const std::optional<obri::types::Header>&) override {}
  obri::types::ResponseEndBlock EndBlock(uint64_t) override { return {}; }
};

// Builds one block of requests and sends the same block in every iteration, so building it is not
// timed.
void BM_DeliverTxPipelined(benchmark::State& state) {
  const int txs_per_block = static_cast<int>(state.range(0));
  TrivialApp app;
  obri::server::SocketServer server("tcp://127.0.0.1:0", app);
  if (!server.Start()) {
    state.SkipWithError("server did not start");
    return;
  }
  auto client = obri::server::DialClient(server.ListenAddr(), "socket");
  if (!client) {
    state.SkipWithError(client.error().Text().c_str());
    return;
  }
  std::vector<::types::Request> block;
  block.emplace_back().mutable_begin_block()->mutable_header()->set_height(1);
  for (int i = 0; i < txs_per_block; ++i) {
    // A typical signed transfer is about 110 bytes.
    block.emplace_back().mutable_deliver_tx()->set_tx(std::string(110, static_cast<char>(i)));
  }
  block.emplace_back().mutable_end_block()->set_height(1);
  block.emplace_back().mutable_commit();

  for (auto _ : state) {
    auto res = (*client)->Call(block);
    // A block of 100 transactions has 103 requests and must get 103 answers. The last must carry
    // Commit's 32 bytes, which shows that the answers end where they should.
    if (!res || res->size() != block.size() || res->back().commit().data().size() != 32) {
      state.SkipWithError("bad answer");
      break;
    }
  }
  // Only DeliverTx requests count as items; the other three are overhead shared among them.
  state.SetItemsProcessed(state.iterations() * txs_per_block);
  // The inverted rate is elapsed time per transaction: 10,000 transactions in 0.02 s give 2
  // microseconds.
  state.counters["ns_per_tx"] = benchmark::Counter(static_cast<double>(state.iterations() * txs_per_block),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  server.Stop();
}
// The sizes show how the fixed cost per block spreads: three extra requests weigh far more on 100
// transactions than on 10,000.
BENCHMARK(BM_DeliverTxPipelined)->Arg(100)->Arg(1000)->Arg(10000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
