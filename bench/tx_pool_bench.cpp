// Transaction pool benchmark: admitting a batch of 10,000 signed transfers
// from 1,000 senders (senders recovered beforehand, as the API does), taking
// the pending set of a pool holding 4,096 executable transactions, and the
// head reset after a block that includes 1,000 of them. Signing and building
// pools are not timed.
#include <benchmark/benchmark.h>

#include "tarncore/core/testutil_tx_pool.h"
#include "tarncore/core/tx_pool.h"

namespace {

using namespace tarncore;
using support::BigInt;
namespace types = core::types;

params::ChainConfig Rules() {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  return c;
}

// senders × per_sender transfers on a chain where every sender is funded.
struct Workload {
  Workload(size_t senders, size_t per_sender) : accounts(senders) {
    chain.Change([&](core::state::StateDB& s) {
      for (const auto& addr : accounts.addrs) s.SetBalance(addr, BigInt(1'000'000'000) * BigInt(1'000'000'000));
    });
    for (size_t n = 0; n < per_sender; ++n) {
      for (size_t s = 0; s < senders; ++s) {
        txs.push_back(accounts.Transfer(s, n, 1 + static_cast<int64_t>(s % 50)));
        (void)types::Sender(accounts.signer, *txs.back());
      }
    }
  }
  std::unique_ptr<core::TxPool> NewPool(event::TypeMux& mux, const core::TxPoolConfig& config) {
    return core::NewTxPool(config, Rules(), mux, [this] { return chain.State(); }, [this] { return chain.GasLimit(); });
  }

  core::testutil::TestAccounts accounts;
  core::testutil::TestChain chain;
  types::Transactions txs;
};

void BM_AddBatch(benchmark::State& st) {
  static Workload w(1000, 10);
  core::TxPoolConfig config;
  config.GlobalSlots = 16384;  // room for the whole batch: nothing is evicted
  for (auto _ : st) {
    st.PauseTiming();
    event::TypeMux mux;
    auto pool = w.NewPool(mux, config);
    st.ResumeTiming();
    (void)pool->AddBatch(w.txs);
    st.PauseTiming();
    if (pool->Stats().Pending != w.txs.size()) st.SkipWithError("not every transaction became pending");
    pool.reset();
    st.ResumeTiming();
  }
  st.SetItemsProcessed(static_cast<int64_t>(st.iterations() * w.txs.size()));
}
BENCHMARK(BM_AddBatch)->Unit(benchmark::kMillisecond);

// 256 senders × 16: the default pool's full pending set.
Workload& FullPending() {
  static Workload w(256, 16);
  return w;
}

void BM_Pending(benchmark::State& st) {
  Workload& w = FullPending();
  event::TypeMux mux;
  auto pool = w.NewPool(mux, core::DefaultTxPoolConfig);
  (void)pool->AddBatch(w.txs);
  if (pool->Stats().Pending != 4096) st.SkipWithError("pool not full");
  for (auto _ : st) {
    auto pending = pool->Pending();
    benchmark::DoNotOptimize(pending);
  }
}
BENCHMARK(BM_Pending)->Unit(benchmark::kMicrosecond);

// The head moves past the first four nonces of 250 senders (1,000 pooled
// transactions included); timed from the ChainHeadEvent until the pool has
// handled it.
void BM_ResetAfterBlock(benchmark::State& st) {
  Workload& w = FullPending();
  for (auto _ : st) {
    st.PauseTiming();
    core::testutil::TestChain& chain = w.chain;
    event::TypeMux mux;
    auto pool = w.NewPool(mux, core::DefaultTxPoolConfig);
    (void)pool->AddBatch(w.txs);
    chain.Change([&](core::state::StateDB& s) {
      for (size_t i = 0; i < 250; ++i) s.SetNonce(w.accounts.addrs[i], 4);
    });
    types::Header h;
    h.Number = BigInt(1);
    auto block = types::NewBlockWithHeader(h);
    st.ResumeTiming();
    (void)mux.Post(core::ChainHeadEvent{block});
    (void)mux.Post(core::RemovedTransactionEvent{});  // returns once the reset is done
    st.PauseTiming();
    if (pool->Stats().Pending != 4096 - 1000) st.SkipWithError("included transactions still pending");
    pool.reset();
    chain.Change([&](core::state::StateDB& s) {
      for (size_t i = 0; i < 250; ++i) s.SetNonce(w.accounts.addrs[i], 0);
    });
    st.ResumeTiming();
  }
}
BENCHMARK(BM_ResetAfterBlock)->Unit(benchmark::kMillisecond)->UseRealTime();  // the reset runs on the pool's thread

}  // namespace

BENCHMARK_MAIN();
