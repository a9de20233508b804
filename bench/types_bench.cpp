// Transactions: sender recovery (the elliptic-curve step of admission) and
// decoding a block of 1,000 signed transactions.

#include <benchmark/benchmark.h>

#include <vector>

#include "tarncore/core/types/block.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace {

namespace types = tarncore::core::types;
using support::BigInt;

// One fixed key signs everything and only the nonce i differs, so each transaction has its own
// hash to sign and recover from.
std::vector<types::TransactionPtr> SignedTransactions(size_t n, const types::Signer& signer) {
  const auto key = *tarncore::crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646");
  tarncore::common::Address to;
  to[0] = 0x35;
  std::vector<types::TransactionPtr> txs;
  txs.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    auto tx = types::NewTransaction(i, to, BigInt(1000), BigInt(21000), BigInt(1), {});
    txs.push_back(*types::SignTx(*tx, signer, key));
  }
  return txs;
}

// 10,000 transactions, each recovered once with a fresh sender cache.
void BM_SenderRecovery10k(benchmark::State& state) {
  const types::SignerPtr signer = types::NewEIP155Signer(BigInt(1));
  const auto signed_txs = SignedTransactions(10000, *signer);
  for (auto _ : state) {
    state.PauseTiming();
    // A transaction remembers its sender once recovered, so later iterations over the same objects
    // would measure cache lookups. Rebuilding each one from its data, with timing paused, starts
    // with an empty cache.
    std::vector<types::Transaction> fresh;
    fresh.reserve(signed_txs.size());
    for (const auto& tx : signed_txs) fresh.emplace_back(tx->data());
    state.ResumeTiming();
    for (const auto& tx : fresh) benchmark::DoNotOptimize(types::Sender(signer, tx));
  }
  // The factor 10000 has to match the number of transactions signed above.
  state.counters["tx/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * 10000,
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SenderRecovery10k)->Unit(benchmark::kMillisecond);

// The block is built and encoded once, so the loop times decoding alone. Each iteration decodes
// into a new Block, whose construction and destruction are part of the measured time.
void BM_DecodeBlock1000Tx(benchmark::State& state) {
  const types::SignerPtr signer = types::NewEIP155Signer(BigInt(1));
  auto block = types::NewBlock(types::Header{}, SignedTransactions(1000, *signer), {}, {});
  const auto raw = *tarncore::rlp::EncodeToBytes(*block);
  for (auto _ : state) {
    types::Block b;
    auto err = tarncore::rlp::DecodeBytes(raw, b);
    benchmark::DoNotOptimize(err);
  }
  // Throughput is counted in encoded bytes: 500 iterations over a 100,000-byte encoding would
  // report 50,000,000 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_DecodeBlock1000Tx)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
