// Block import benchmark: a chain of 1,000 blocks of 100 value transfers each
// (to fresh accounts, so the state grows to 100,000 accounts) is generated
// once, then imported with InsertChain into a new LevelDB store. Reports
// blocks/s, transactions/s and Mgas/s, and where the time went: replaying
// transactions (with sender recovery), hashing the state trie (the engine's
// Finalize, which takes the state root), checking, committing the state and
// writing block data. Blocks are decoded afresh from RLP before the import,
// so no sender or hash caches carry over from generation.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/chain_makers.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/rlp/codec.h"

namespace {

using namespace tarncore;
using support::BigInt;
using Clock = std::chrono::steady_clock;

// Together these give 100,000 transfers, or 2.1 billion gas at 21,000 apiece. The import also
// checks that the head reaches block kBlocks.
constexpr size_t kBlocks = 1000;
constexpr size_t kTxsPerBlock = 100;

double Seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// The fake proof-of-work engine with its Finalize timed: rewards plus the
// state root, so almost all of it is trie hashing.
class TimedEngine final : public consensus::Engine {
 public:
  // This and the other overrides except Finalize just forward to the inner engine, so their time
  // is not counted in Spent().
  common::Address Author(const core::types::Header& h) const override { return inner_->Author(h); }
  support::Error VerifyHeader(const consensus::ChainReader& c, const core::types::Header& h, bool s) const override {
    return inner_->VerifyHeader(c, h, s);
  }
  std::unique_ptr<consensus::HeaderVerification> VerifyHeaders(const consensus::ChainReader& c,
                                                               std::vector<core::types::Header> h,
                                                               std::vector<bool> s) const override {
    return inner_->VerifyHeaders(c, std::move(h), std::move(s));
  }
  support::Error VerifyUncles(const consensus::ChainReader& c, const core::types::Block& b) const override {
    return inner_->VerifyUncles(c, b);
  }
  BigInt CalcDifficulty(const consensus::ChainReader& c, const BigInt& t,
                        const core::types::Header& p) const override {
    return inner_->CalcDifficulty(c, t, p);
  }
  support::Error VerifySeal(const consensus::ChainReader& c, const core::types::Header& h) const override {
    return inner_->VerifySeal(c, h);
  }
  // Adds the elapsed ticks to a running total. The interface makes this method const, hence the
  // mutable member, and the atomic lets calls from several threads add up. Spent() reads the ticks
  // as nanoseconds, so the clock must tick in that unit.
  core::types::BlockPtr Finalize(const consensus::ChainReader& c, core::types::Header& h, core::state::StateDB& s,
                                 const core::types::Transactions& txs, const std::vector<core::types::Header>& u,
                                 const core::types::Receipts& r,
                                 const std::optional<core::types::Withdrawals>& w) const override {
    const auto t = Clock::now();
    auto b = inner_->Finalize(c, h, s, txs, u, r, w);
    spent_ += (Clock::now() - t).count();
    return b;
  }
  // The total since the engine was built; the benchmark makes a new engine for each import, so it
  // starts from zero there.
  std::chrono::nanoseconds Spent() const { return std::chrono::nanoseconds(spent_.load()); }

 private:
  std::unique_ptr<consensus::ethash::Ethash> inner_ = consensus::ethash::Ethash::NewFaker();
  mutable std::atomic<int64_t> spent_{0};
};

// What an import needs: the genesis to write into a new store, the encoded blocks that follow it,
// and the sum of their gas for the Mgas/s counter.
struct Fixture {
  params::ChainConfig config = params::TestChainConfig();
  core::Genesis genesis;
  std::vector<std::vector<uint8_t>> encoded;  // the blocks' RLP
  uint64_t gas = 0;
};

// The static is filled by the first call and shared afterwards. BM_ImportChain calls this ahead of
// its timing loop, so generation is not measured.
const Fixture& Chain() {
  static const Fixture f = [] {
    Fixture f;
    const auto key = *crypto::HexToECDSA("b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
    const common::Address sender = crypto::PubkeyToAddress(key.pub);
    f.genesis.Config = f.config;
    f.genesis.GasLimit = 10'000'000;
    // Far more than is spent: 100,000 transfers at 1000 wei plus 21000 gas at price 1 come to 2.2
    // billion wei.
    f.genesis.Alloc[sender].Balance = *BigInt::FromString("1000000000000000000000000");
    // Generation runs against this temporary store; what outlives it is the RLP and the gas total.
    ethdb::MemDatabase db;
    const auto genesis = f.genesis.MustCommit(db);
    const auto engine = consensus::ethash::Ethash::NewFaker();
    // Built from the rules at block 1 and used for the whole chain, so the config must not bring
    // in a fork that needs another signer later on.
    const auto signer = core::types::MakeSigner(f.config.Rules(BigInt(1), 0, false));
    uint64_t next_recipient = 1;
    auto blocks = core::GenerateChain(f.config, genesis, *engine, db, kBlocks, [&](size_t, core::BlockGen& b) {
      for (size_t i = 0; i < kTxsPerBlock; ++i) {
        common::Address to;
        // Writes the counter big-endian into the last 8 of the address's 20 bytes: recipient 258
        // sets to[18] = 1 and to[19] = 2. The counter runs on across blocks, so no recipient
        // repeats.
        for (int k = 0; k < 8; ++k) to[12 + k] = static_cast<uint8_t>(next_recipient >> (8 * (7 - k)));
        ++next_recipient;
        // The nonce is asked for anew each time, because the preceding AddTx has moved it on.
        auto tx = core::types::NewTransaction(b.TxNonce(sender), to, BigInt(1000), BigInt(21000), BigInt(1), {});
        b.AddTx(*core::types::SignTx(*tx, *signer, key));
      }
    });
    for (const auto& b : *blocks) {
      f.encoded.push_back(*rlp::EncodeToBytes(*b));
      f.gas += b->GasUsed().LowUint64();
    }
    return f;
  }();
  return f;
}

void BM_ImportChain(benchmark::State& bs) {
  const Fixture& f = Chain();
  for (auto _ : bs) {
    bs.PauseTiming();
    const auto dir = std::filesystem::temp_directory_path() / "quillon-chain-import-bench";
    // Clears what an interrupted run may have left, since a store that already holds these blocks
    // would not measure an import.
    std::filesystem::remove_all(dir);
    auto db = ethdb::LDBDatabase::Open(dir.string(), 256, 256).value();
    // The genesis has to be in the store before the chain is opened on it, and it is the parent of
    // the first block.
    f.genesis.MustCommit(*db);
    // Declared before the chain, which uses it, so on an early break the chain is destroyed first.
    TimedEngine engine;
    auto chain = core::BlockChain::New(*db, f.config, engine, nullptr, {}).value();
    std::vector<core::types::BlockPtr> blocks;
    for (const auto& enc : f.encoded) {
      auto b = std::make_shared<core::types::Block>();
      if (rlp::DecodeBytes(enc, *b)) bs.SkipWithError("decode");
      blocks.push_back(std::move(b));
    }
    bs.ResumeTiming();

    // A clock of its own around InsertChain gives the time that the rate counters divide by.
    const auto start = Clock::now();
    const auto r = chain->InsertChain(blocks);
    const auto total = Clock::now() - start;
    if (r.err || chain->CurrentBlock()->NumberU64() != kBlocks) {
      bs.SkipWithError(("import failed: " + r.err.Text()).c_str());
      break;
    }
    bs.PauseTiming();
    const core::InsertTimings t = chain->Timings();
    const double secs = Seconds(total);
    bs.counters["blocks/s"] = static_cast<double>(kBlocks) / secs;
    bs.counters["tx/s"] = static_cast<double>(kBlocks * kTxsPerBlock) / secs;
    bs.counters["Mgas/s"] = static_cast<double>(f.gas) / 1e6 / secs;
    // The process time includes Finalize, so the engine's share is taken out here and shown as
    // hash_s: 5 s of processing with 3 s in Finalize gives exec_s 2 and hash_s 3.
    bs.counters["exec_s"] = Seconds(t.process - engine.Spent());
    bs.counters["hash_s"] = Seconds(engine.Spent());
    bs.counters["verify_validate_s"] = Seconds(t.verify + t.validate);
    bs.counters["commit_s"] = Seconds(t.commit);
    bs.counters["write_s"] = Seconds(t.write);
    // The order matters: the chain is stopped and destroyed while its database is still open, then
    // the database is closed, and its files are deleted last.
    chain->Stop();
    chain.reset();
    db->Close();
    db.reset();
    std::filesystem::remove_all(dir);
    // The library stops the timer itself when the loop ends and expects to find it running.
    bs.ResumeTiming();
  }
}
// One iteration is a whole import. Real time is used because CPU time of the main thread would
// miss work done on other threads.
BENCHMARK(BM_ImportChain)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
