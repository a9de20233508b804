/*
 * Builds a test chain whose transactions make three contracts emit chosen logs, then puts the
 * filter API and a JSON-RPC server on top of it. A plan maps a block index to the logs wanted;
 * Generator turns it into a block callback that signs one contract call per log, and both the
 * constructor and Extend hand such a callback to the backend. AllLogs reads the logs straight from
 * the receipts, while Call and Result go through the server.
 */
#include "tarncore/eth/filters/testutil.h"

#include <cstdlib>
#include <thread>

#include "support/json.h"
#include "tarncore/core/types/transaction_signing.h"

namespace tarncore::eth::filters::testutil {

using internal::ethapi::testutil::TestBackend;
using support::BigInt;

const common::Address kEmitterA = common::HexToAddress("0x00000000000000000000000000000000000000a1");
const common::Address kEmitterB = common::HexToAddress("0x00000000000000000000000000000000000000b2");
const common::Address kEmitterC = common::HexToAddress("0x00000000000000000000000000000000000000c3");

namespace {

// PUSH1 32 CALLDATALOAD, PUSH1 0 CALLDATALOAD, PUSH1 0, PUSH1 0, LOG2, STOP.
const std::vector<uint8_t> kEmitterCode = {0x60, 0x20, 0x35, 0x60, 0x00, 0x35, 0x60,
                                           0x00, 0x60, 0x00, 0xa2, 0x00};

// Each topic goes into the last byte of its 32-byte calldata word because the EVM reads words
// big-endian: t0 = 5 sets byte 31, so word 0 loads as 5, the same hash as Topic(5).
core::types::TransactionPtr SignedEmit(const params::ChainConfig& config, uint64_t nonce, const Emit& e) {
  std::vector<uint8_t> data(64);
  data[31] = e.t0;
  data[63] = e.t1;
  auto tx = core::types::NewTransaction(nonce, e.emitter, BigInt(0), BigInt(50000), BigInt(1), data);
  // The test chain's rules do not change with the block number.
  return *core::types::SignTx(*tx, *core::types::MakeSigner(config.Rules(BigInt(0), 0, false)), TestBackend::Key());
}

std::function<void(size_t, core::BlockGen&)> Generator(const params::ChainConfig& config,
                                                       std::function<std::vector<Emit>(size_t)> plan) {
  // Calling an empty std::function would throw, so a null plan becomes a callback that adds no
  // transactions.
  if (!plan) return [](size_t, core::BlockGen&) {};
  return [config, plan = std::move(plan)](size_t i, core::BlockGen& b) {
    // The nonce is asked for again before each transaction, since the one added before it in the
    // same block has used its own.
    for (const Emit& e : plan(i)) b.AddTx(SignedEmit(config, b.TxNonce(TestBackend::KeyAddress()), e));
  };
}

}  // namespace

common::Hash Topic(uint8_t b) {
  common::Hash h;
  h[31] = b;
  return h;
}

LogChain::LogChain(size_t blocks, std::function<std::vector<Emit>(size_t)> plan, FilterConfig config) {
  internal::ethapi::testutil::TestChainOptions opts;
  for (const auto& a : {kEmitterA, kEmitterB, kEmitterC}) opts.alloc[a] = {kEmitterCode, {}, BigInt(0), 0};
  opts.blocks = blocks;
  // Generator copies the config, so it must run before opts is moved into the backend.
  opts.gen = Generator(opts.config, std::move(plan));
  backend_ = std::make_shared<TestBackend>(std::move(opts));
  api_ = NewPublicFilterAPI(FromApiBackend(backend_), false, std::move(config));
  server_ = rpc::NewServer();
  if (server_->RegisterName("eth", api_)) std::abort();
}

LogChain::~LogChain() {
  // The server goes first, as it dispatches calls into the API.
  server_->Stop();
  api_->Stop();
}

core::types::TransactionPtr LogChain::EmitTx(uint64_t nonce, const Emit& e) {
  return SignedEmit(backend_->ChainConfig(), nonce, e);
}

void LogChain::Extend(size_t n, const std::function<std::vector<Emit>(size_t)>& plan) {
  backend_->Extend(n, Generator(backend_->ChainConfig(), plan));
}

std::vector<core::types::LogPtr> LogChain::AllLogs() {
  std::vector<core::types::LogPtr> logs;
  auto& chain = backend_->chain();
  const uint64_t head = chain.CurrentBlock()->NumberU64();
  for (uint64_t n = 0; n <= head; ++n) {
    auto block = chain.GetBlockByNumber(n);
    const auto receipts = backend_->GetReceipts({}, block->Hash());
    for (const auto& r : *receipts) logs.insert(logs.end(), r->Logs.begin(), r->Logs.end());
  }
  return logs;
}

std::string LogChain::Call(std::string_view method, std::string_view params) {
  // Both strings are pasted in unescaped, so params must already be JSON, such as [] or ["0x1"].
  std::string req = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(method) + R"(","params":)" +
                    std::string(params) + "}";
  std::string out = server_->ServeSingleRequest(req, rpc::OptionMethodInvocation);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string LogChain::Result(std::string_view method, std::string_view params) {
  const std::string text = Call(method, params);
  auto v = support::ParseJson(text);
  if (!v) return "ERROR: unparsable answer";
  if (const auto* err = v->Find("error")) return "ERROR: " + err->Find("message")->text();
  return std::string(v->Find("result")->raw());
}

// The predicate runs before the deadline is looked at, so a condition that already holds returns
// without sleeping, and one last check follows the final sleep.
bool Eventually(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tarncore::eth::filters::testutil
