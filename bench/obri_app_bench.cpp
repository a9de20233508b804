// The consensus application under the consensus engine's load: signed value
// transfers through the OBRI socket against the real LevelDB chain. Each
// iteration is one block of transfers: their CheckTx requests (pipelined),
// then BeginBlock and the DeliverTx requests, then EndBlock and Commit.
// Reported: CheckTx/s, DeliverTx/s, the commit's latency, and transfers/s
// from the first CheckTx to the commit's answer; under the EIP158 rules (a
// state root per transaction in its receipt), Istanbul's (a status) and
// London's (dynamic fee transactions against the base fee, which is burnt)
// and Cancun's (merged from the start).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "app/application.h"
#include "app/query_server.h"
#include "ethereum/backend.h"
#include "obri/server/client.h"
#include "obri/server/socket_server.h"
#include "obri/types/convert.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"
#include "tarncore/rpc/inproc.h"

namespace {

namespace core = tarncore::core;
using support::BigInt;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void TransferBlocks(benchmark::State& state, const tarncore::params::ChainConfig& config) {
  const size_t per_block = static_cast<size_t>(state.range(0));
  const size_t blocks = static_cast<size_t>(state.max_iterations);
  tarncore::log::Root().SetHandler(tarncore::log::DiscardHandler());

  const auto dir = std::filesystem::temp_directory_path() / ("quillon-app-bench-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  auto db = tarncore::ethdb::LDBDatabase::Open(dir.string(), 256, 256);
  if (!db) return state.SkipWithError(db.error().Text().c_str());
  auto key = *tarncore::crypto::HexToECDSA("b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291");
  const auto sender = tarncore::crypto::PubkeyToAddress(key.pub);
  core::Genesis genesis;
  genesis.Config = config;
  genesis.GasLimit = 1'000'000'000;
  genesis.Timestamp = 1000;
  genesis.Alloc[sender].Balance = *BigInt::FromString("1000000000000000000000000");
  genesis.MustCommit(**db);
  auto engine = tarncore::consensus::ethash::Ethash::NewFaker();
  tarncore::event::TypeMux mux;
  auto chain = core::BlockChain::New(**db, *genesis.Config, *engine, &mux, {});
  if (!chain) return state.SkipWithError(chain.error().Text().c_str());
  ethereum::Backend backend(**chain, {}, std::make_shared<ethereum::BlockBuilder>());
  auto rpc_server = app::NewQueryServer({}, app::DefaultQueryModules());
  auto rpc_client = tarncore::rpc::DialInProc(**rpc_server);
  auto application = app::QuillonApplication::New(backend, *rpc_client, nullptr);
  if (!application) return state.SkipWithError(application.error().Text().c_str());
  obri::server::SocketServer server("tcp://127.0.0.1:0", **application);
  if (!server.Start()) return state.SkipWithError("server did not start");
  auto client = obri::server::DialClient(server.ListenAddr(), "socket");
  if (!client) return state.SkipWithError(client.error().Text().c_str());

  // Signed up front: each transfer goes to a new account, as most do.
  const auto signer = core::types::MakeSigner(genesis.Config->Rules(BigInt(1), 0, false));
  std::vector<std::vector<::types::Request>> checks(blocks), delivers(blocks);
  const bool london = genesis.Config->IsLondon(BigInt(1));
  uint64_t nonce = 0;
  for (size_t b = 0; b < blocks; ++b) {
    delivers[b].emplace_back().mutable_begin_block()->mutable_header()->set_time(1001 + b);
    delivers[b].back().mutable_begin_block()->mutable_header()->set_num_txs(per_block);
    for (size_t i = 0; i < per_block; ++i, ++nonce) {
      tarncore::common::Address to;
      to.SetBytes(std::vector<uint8_t>{0xee, static_cast<uint8_t>(nonce >> 16), static_cast<uint8_t>(nonce >> 8),
                                       static_cast<uint8_t>(nonce)});
      core::types::TxData d;
      d.AccountNonce = nonce;
      d.Recipient = to;
      d.Amount = BigInt(1);
      d.GasLimit = BigInt(21000);
      d.Price = BigInt(1);
      if (london) {
        d.Type = core::types::DynamicFeeTxType;
        d.ChainID = *genesis.Config->ChainId;
        d.Price = BigInt(100'000'000'000);  // a 100 gwei fee cap
        d.TipCap = BigInt(1'000'000'000);
      }
      const auto raw = (*core::types::SignTx(core::types::Transaction(std::move(d)), *signer, key))->MarshalBinary();
      const std::string bytes(raw.begin(), raw.end());
      checks[b].emplace_back().mutable_check_tx()->set_tx(bytes);
      delivers[b].emplace_back().mutable_deliver_tx()->set_tx(bytes);
    }
  }
  std::vector<::types::Request> seal(2);
  seal[0].mutable_end_block()->set_height(1);
  seal[1].mutable_commit();

  Clock::duration check_time{}, deliver_time{}, commit_time{};
  size_t b = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto checked = (*client)->Call(checks[b]);
    const auto t1 = Clock::now();
    auto delivered = (*client)->Call(delivers[b]);
    const auto t2 = Clock::now();
    auto sealed = (*client)->Call(seal);
    const auto t3 = Clock::now();
    if (!checked || !delivered || !sealed) return state.SkipWithError("transport failed");
    for (const auto& r : *checked) {
      if (r.check_tx().code() != 0) return state.SkipWithError(("CheckTx: " + r.check_tx().log()).c_str());
    }
    for (size_t i = 1; i < delivered->size(); ++i) {
      if ((*delivered)[i].deliver_tx().code() != 0) {
        return state.SkipWithError(("DeliverTx: " + (*delivered)[i].deliver_tx().log()).c_str());
      }
    }
    if (sealed->back().commit().code() != 0) return state.SkipWithError(sealed->back().commit().log().c_str());
    check_time += t1 - t0;
    deliver_time += t2 - t1;
    commit_time += t3 - t2;
    ++b;
  }
  const double txs = static_cast<double>(b * per_block);
  state.counters["checktx_per_s"] = txs / Seconds(check_time);
  state.counters["delivertx_per_s"] = txs / Seconds(deliver_time);
  state.counters["commit_ms"] = 1000 * Seconds(commit_time) / static_cast<double>(b);
  state.counters["tx_per_s"] = txs / Seconds(check_time + deliver_time + commit_time);
  const core::InsertTimings t = (*chain)->Timings();
  state.counters["state_commit_ms"] = 1000 * Seconds(t.commit) / static_cast<double>(b);
  state.counters["block_write_ms"] = 1000 * Seconds(t.write) / static_cast<double>(b);
  if ((*chain)->CurrentBlock()->NumberU64() != b) state.SkipWithError("blocks missing from the chain");

  client->reset();
  server.Stop();
  rpc_client->Close();
  (*chain)->Stop();
  (*db)->Close();
  std::filesystem::remove_all(dir);
}
void BM_TransferBlocks(benchmark::State& state) { TransferBlocks(state, tarncore::params::TestChainConfig()); }
// The same under Istanbul's rules: receipts carry a status (EIP-658), so no
// state root is computed after each transaction, only one for the block.
void BM_TransferBlocksIstanbul(benchmark::State& state) {
  tarncore::params::ChainConfig config = tarncore::params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      BigInt(0);
  TransferBlocks(state, config);
}
// The same under London's rules: the transfers are dynamic fee transactions
// (EIP-1559), the accounts they touch are warmed (EIP-2929) and the base fee
// is burnt. The fee cap stays above the base fee as it moves from 1 gwei.
void BM_TransferBlocksLondon(benchmark::State& state) {
  tarncore::params::ChainConfig config = tarncore::params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  TransferBlocks(state, config);
}
// The same under make dev's rules, every fork through Cancun from the
// start: merged (no difficulty, no reward), the block's header fields of
// Shanghai and Cancun and its system calls at BeginBlock.
void BM_TransferBlocksCancun(benchmark::State& state) {
  tarncore::params::ChainConfig config = tarncore::params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  config.TerminalTotalDifficulty = BigInt(0);
  config.ShanghaiTime = config.CancunTime = 0;
  TransferBlocks(state, config);
}
BENCHMARK(BM_TransferBlocks)->Arg(1000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferBlocksIstanbul)->Arg(1000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferBlocksLondon)->Arg(1000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransferBlocksCancun)->Arg(1000)->Iterations(20)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
