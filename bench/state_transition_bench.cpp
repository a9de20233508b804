// Message execution benchmark: 10,000 signed value transfers and 1,000 calls
// of a token contract, each run through ApplyTransaction (sender recovery,
// execution, the receipt's intermediate root) on a state over LevelDB, then
// committed. Reports transactions/s and Mgas/s; setting up (signing) is not
// timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "support/hex.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/leveldb_database.h"

namespace {

using namespace tarncore;
using support::BigInt;
namespace types = core::types;

// transfer(to, amount): calldata is [to (32 bytes), amount (32 bytes)];
// balances live in the slot named by the holder's address; an overdraft
// ends in an invalid instruction.
constexpr const char* kTokenCode = "60203533548181106" "01b578190033355600035805482019055500" "05bfe";

// Every fork set here is active from block 0, so the signer built for block 1 and the header
// numbered 1 fall under the same rules.
params::ChainConfig Rules() {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  c.HomesteadBlock = BigInt(0);
  c.EIP150Block = BigInt(0);
  c.EIP155Block = BigInt(0);
  c.EIP158Block = BigInt(0);
  return c;
}

common::Address Addr(uint64_t i) {
  common::Address a;
  // The nonzero first byte keeps these addresses clear of the low numbers that precompiled
  // contracts occupy.
  a[0] = 0x42;
  // Writes i big-endian into bytes 12 to 19: 0x70ce puts 0x70 in a[18] and 0xce in a[19].
  for (int b = 0; b < 8; ++b) a[12 + b] = static_cast<uint8_t>(i >> (8 * (7 - b)));
  return a;
}

struct Workload {
  std::vector<crypto::PrivateKey> keys;
  std::vector<types::TransactionPtr> txs;
};

// senders × per_sender transactions; token calls go to token, transfers to
// fresh accounts.
Workload Build(const params::ChainConfig& cfg, int senders, int per_sender, const common::Address* token) {
  Workload w;
  const auto signer = types::MakeSigner(cfg.Rules(BigInt(1), 0, false));
  std::mt19937_64 rng(7);
  for (int s = 0; s < senders; ++s) w.keys.push_back(crypto::GenerateKey().value());
  // Nonces run in the outer loop so that each sender's transactions execute in ascending nonce
  // order: with 100 senders, w.txs[0..99] carry nonce 0 and w.txs[100..199] nonce 1.
  for (int n = 0; n < per_sender; ++n) {
    for (int s = 0; s < senders; ++s) {
      types::TxData d;
      d.AccountNonce = static_cast<uint64_t>(n);
      d.Price = BigInt(1);
      // 21,000 is exactly the intrinsic gas of a plain transfer; a token call needs more for its
      // calldata and storage writes.
      d.GasLimit = BigInt(token ? 100'000 : 21'000);
      if (token) {
        d.Recipient = *token;
        std::vector<uint8_t> data(64, 0);
        const auto to = Addr(rng());
        // The 20 address bytes fill the low end of the first word, bytes 12 to 31; byte 63 is the
        // lowest of the second, making the amount 1.
        std::copy(to.begin(), to.end(), data.begin() + 12);
        data[63] = 1;
        d.Payload = std::move(data);
      } else {
        d.Recipient = Addr(rng());
        d.Amount = BigInt(1);
      }
      w.txs.push_back(types::SignTx(types::Transaction(std::move(d)), *signer, w.keys[s]).value());
    }
  }
  return w;
}

// Each pass rebuilds keys, database and state with the clock paused, because execution uses up the
// nonces and balances.
void Run(benchmark::State& bs, bool token_calls) {
  const params::ChainConfig cfg = Rules();
  const common::Address token = Addr(0x70ce);
  for (auto _ : bs) {
    bs.PauseTiming();
    const int senders = 100, per_sender = token_calls ? 10 : 100;
    Workload w = Build(cfg, senders, per_sender, token_calls ? &token : nullptr);
    const auto dir = std::filesystem::temp_directory_path() / "quillon-transition-bench";
    std::filesystem::remove_all(dir);
    auto db = ethdb::LDBDatabase::Open(dir.string(), 256, 256).value();
    auto state = core::state::StateDB::New(common::Hash(), db.get()).value();
    for (const auto& key : w.keys) {
      const common::Address a = crypto::PubkeyToAddress(key.pub);
      // Ample for a sender's 100 transfers, which cost at most 100 × (21,000 + 1) = 2,100,100.
      state->SetBalance(a, BigInt(1'000'000'000'000));
      if (token_calls) state->SetState(token, common::BytesToHash(a.array()), common::BigToHash(BigInt(1'000'000)));
    }
    if (token_calls) state->SetCode(token, *support::HexDecode(kTokenCode));
    const common::Hash root = state->Commit(true).value();
    // Reopening at the committed root leaves the setup's StateDB behind, so the timed run loads
    // accounts through the database.
    state = core::state::StateDB::New(root, db.get()).value();
    types::Header header;
    header.Number = BigInt(1);
    header.GasLimit = BigInt(4'000'000'000);
    header.Difficulty = BigInt(131072);
    header.Time = BigInt(1);
    core::GasPool pool;
    // One pool serves the whole run; 10,000 × 21,000 = 210,000,000 gas fits well within it.
    pool.AddGas(header.GasLimit);
    BigInt used;
    bs.ResumeTiming();

    for (size_t i = 0; i < w.txs.size(); ++i) {
      state->Prepare(w.txs[i]->Hash(), common::Hash(), static_cast<int>(i));
      auto r = core::ApplyTransaction(cfg, nullptr, std::nullopt, pool, *state, header, *w.txs[i], used,
                                      core::vm::Config{});
      if (r.err) {
        bs.SkipWithError(r.err.Text().c_str());
        return;
      }
    }
    // The final commit is inside the timed span, so the rates include it.
    benchmark::DoNotOptimize(state->Commit(true).value());

    bs.PauseTiming();
    bs.counters["txs"] = static_cast<double>(w.txs.size());
    bs.counters["tx/s"] = benchmark::Counter(static_cast<double>(w.txs.size()), benchmark::Counter::kIsRate);
    bs.counters["Mgas/s"] =
        benchmark::Counter(static_cast<double>(used.Uint64()) / 1e6, benchmark::Counter::kIsRate);
    // The state holds a raw pointer to the database, so it goes first; the directory is removed
    // last.
    state.reset();
    db.reset();
    std::filesystem::remove_all(dir);
    bs.ResumeTiming();
  }
}

void BM_ValueTransfers(benchmark::State& bs) { Run(bs, false); }
void BM_TokenCalls(benchmark::State& bs) { Run(bs, true); }

// The counters hold one pass's totals while kIsRate divides by the whole run's time, so more
// iterations would understate the rates.
BENCHMARK(BM_ValueTransfers)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TokenCalls)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
