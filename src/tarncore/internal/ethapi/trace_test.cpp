/*
 * Runs the debug_trace methods through an in-process RPC client against a one-block test chain and
 * compares the JSON answers with known values. The block holds a plain transfer, then a call to
 * one contract that calls another, so the second transaction gives a trace with two frames. The
 * fixture builds the chain, server and client anew for each test, and Call turns an answer or an
 * error into one string to compare. Expected block traces are put together from single-transaction
 * traces, which ties the two ways of tracing to each other.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/testutil.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/server.h"

namespace tarncore::internal::ethapi {
namespace {

using support::BigInt;
using testutil::TestBackend;

// Forwards its call data to kInner with all its gas and returns what it got.
const common::Address kOuter = common::HexToAddress("0x00000000000000000000000000000000000000a1");
// Stores 1 in slot 0 and returns the word 42.
const common::Address kInner = common::HexToAddress("0x00000000000000000000000000000000000000a2");

// CALL(gas, kInner, 0, 0, 0, 0, 32), then RETURN(0, 32).
const std::vector<uint8_t> kOuterCode = {0x60, 0x20, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60,
                                         0xa2, 0x5a, 0xf1, 0x50, 0x60, 0x20, 0x60, 0x00, 0xf3};
// SSTORE(0, 1), MSTORE(0, 42), RETURN(0, 32): nine instructions. With the twelve of kOuterCode the
// traced call runs 21 steps, a number the step counts below rest on. Changing either program also
// changes the gas and the outputs expected below.
const std::vector<uint8_t> kInnerCode = {0x60, 0x01, 0x60, 0x00, 0x55, 0x60, 0x2a, 0x60,
                                         0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xf3};

// txs_[0] is the transfer and txs_[1] the call to kOuter; the tests pick transactions by these
// indices, so the order of the generator's loop matters.
class TraceTest : public ::testing::Test {
 protected:
  TraceTest() {
    testutil::TestChainOptions opts;
    opts.alloc[kOuter] = {kOuterCode, {}, BigInt(0), 0};
    opts.alloc[kInner] = {kInnerCode, {}, BigInt(0), 0};
    opts.blocks = 1;
    // Captures this and the local opts by reference, so it has to run before the constructor
    // returns. It fills txs_ while the backend is being built.
    opts.gen = [&](size_t, core::BlockGen& b) {
      auto signer = core::types::MakeSigner(opts.config, b.header());
      // A transfer first, so the traced call runs on the state after it.
      for (const auto& to : {common::HexToAddress("0x00000000000000000000000000000000000000bb"), kOuter}) {
        // Both carry a value of 1 and no call data. TxNonce is asked again for each one, after the
        // previous AddTx, because both come from the same key.
        auto tx = core::types::NewTransaction(b.TxNonce(TestBackend::KeyAddress()), to, BigInt(1), BigInt(100000),
                                              BigInt(1), {});
        tx = *core::types::SignTx(*tx, *signer, TestBackend::Key());
        // Kept after signing, since the hash the tests ask for covers the signature.
        txs_.push_back(tx);
        b.AddTx(tx);
      }
    };
    backend_ = std::make_shared<TestBackend>(opts);
    ApiConfig config;
    // 1048576 bytes, ample for the 21-step trace; the tests of the cap set up a server of their
    // own with a smaller one.
    config.trace_max_bytes = 1 << 20;
    // RegisterName gives an error that is false on success. EXPECT is used because the ASSERT
    // macros return from the function, which a constructor does not allow.
    for (auto& api : GetAPIs(backend_, config)) EXPECT_FALSE(server_.RegisterName(api.Namespace, api.Service));
    client_ = rpc::DialInProc(server_);
  }
  // Closes the client while server_ still exists, as members are destroyed only after this body.
  ~TraceTest() override { client_->Close(); }

  std::string Call(std::string params) { return Call("debug_traceTransaction", std::move(params)); }
  // Gives the raw JSON text on success and "error: " plus the message on failure, so one EXPECT_EQ
  // covers either outcome. params must already be a JSON array in text form.
  std::string Call(const std::string& method, std::string params) {
    auto r = client_->CallRaw(std::stop_token(), method, std::move(params), nullptr);
    return r ? r->text : "error: " + r.error().Text();
  }
  // The hash in quotes, ready to be placed in a parameter array.
  std::string Tx(size_t i) const { return "\"" + txs_[i]->Hash().Hex() + "\""; }

  core::types::Transactions txs_;
  std::shared_ptr<TestBackend> backend_;
  rpc::Server server_;
  std::unique_ptr<rpc::Client> client_;
};

TEST_F(TraceTest, StructLogsStepsLimitAndErrors) {
  auto text = Call("[" + Tx(1) + "]");
  auto v = support::ParseJson(text);
  ASSERT_TRUE(v) << text;
  const auto& logs = *v->Find("structLogs");
  // Twelve steps in kOuter and nine in kInner make 21, so the trace must include the inner frame
  // to pass.
  ASSERT_GT(logs.size(), 20u);
  EXPECT_EQ(logs[0].Find("op")->text(), "PUSH1");
  EXPECT_EQ(logs[0].Find("depth")->text(), "1");
  EXPECT_FALSE(v->Find("failed")->bool_value());
  // The word 42 as 64 hex digits without a 0x prefix: 62 zeros, then 2a.
  EXPECT_EQ(v->Find("returnValue")->text(), std::string(62, '0') + "2a");
  // The receipt's gas is what the trace used.
  auto receipts = *backend_->GetReceipts({}, backend_->chain().CurrentBlock()->Hash());
  EXPECT_EQ(v->Find("gas")->text(), receipts[1]->GasUsed.String());

  // The limit cuts the list to its first five of 21 steps without making the trace fail.
  const auto limited_text = Call("[" + Tx(1) + ",{\"limit\":5,\"disableMemory\":true}]");
  auto limited = support::ParseJson(limited_text);
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->Find("structLogs")->size(), 5u);

  // The message prints the hash without the 0x it was asked with.
  EXPECT_EQ(Call("[\"0x" + std::string(64, '1') + "\"]"), "error: transaction " + std::string(64, '1') + " not found");
  // A tracer name that is not built in is evaluated as a script, hence an undefined identifier and
  // not a message about unknown tracers.
  EXPECT_EQ(Call("[" + Tx(1) + ",{\"tracer\":\"nope\"}]"), "error: ReferenceError: identifier 'nope' undefined");
  // Compares just the first 26 characters, the length of the expected prefix, as the rest is the
  // decoder's own wording. Arguments count from 0, so the options are argument 1.
  EXPECT_EQ(Call("[" + Tx(1) + ",{\"limit\":\"x\"}]").substr(0, 26), "error: invalid argument 1:");
}

TEST_F(TraceTest, AnswerSizeIsCapped) {
  ApiConfig config;
  // Far less than 21 logged steps take. The second server shares backend_, so the hashes in txs_
  // are still known to it.
  config.trace_max_bytes = 200;
  rpc::Server server;
  for (auto& api : GetAPIs(backend_, config)) ASSERT_FALSE(server.RegisterName(api.Namespace, api.Service));
  auto client = rpc::DialInProc(server);
  auto r = client->CallRaw(std::stop_token(), "debug_traceTransaction", "[" + Tx(1) + "]", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "tracing failed: trace larger than 200 bytes");
  client->Close();
}

TEST_F(TraceTest, CallTracerNestsCalls) {
  auto text = Call("[" + Tx(1) + ",{\"tracer\":\"callTracer\"}]");
  auto v = support::ParseJson(text);
  ASSERT_TRUE(v) << text;
  EXPECT_EQ(v->Find("type")->text(), "CALL");
  EXPECT_EQ(v->Find("from")->text(), TestBackend::KeyAddress().Hex());
  EXPECT_EQ(v->Find("to")->text(), kOuter.Hex());
  EXPECT_EQ(v->Find("value")->text(), "0x1");
  EXPECT_EQ(v->Find("output")->text(), "0x" + std::string(62, '0') + "2a");
  // A successful frame has no error key at all, not an empty one.
  EXPECT_EQ(v->Find("error"), nullptr);
  const auto* calls = v->Find("calls");
  ASSERT_NE(calls, nullptr) << text;
  ASSERT_EQ(calls->size(), 1u);
  // The frame kOuter opened: its from is the contract, not the account that sent the transaction.
  // Its gas counts six pushes and the MSTORE as the cheap steps, RETURN being free: 20000 + 21 + 3
  // = 20024, or 0x4e38.
  const auto& inner = (*calls)[0];
  EXPECT_EQ(inner.Find("type")->text(), "CALL");
  EXPECT_EQ(inner.Find("from")->text(), kOuter.Hex());
  EXPECT_EQ(inner.Find("to")->text(), kInner.Hex());
  EXPECT_EQ(inner.Find("output")->text(), "0x" + std::string(62, '0') + "2a");
  // A new slot (20000), seven cheap steps (21) and a word of memory (3).
  EXPECT_EQ(inner.Find("gasUsed")->text(), "0x4e38");
}

TEST_F(TraceTest, BlockTracesEveryTransactionInTurn) {
  const auto block = backend_->chain().GetBlockByNumber(1);
  const std::string hash = "\"" + block->Hash().Hex() + "\"";
  const std::string call_tracer = "{\"tracer\":\"callTracer\"}";
  // Compared as text, so key order and spacing must agree too. The second result also shows that
  // the block trace carries state from one transaction to the next as the single trace does.
  const std::string want = "[{\"result\":" + Call("[" + Tx(0) + "," + call_tracer + "]") + "},{\"result\":" +
                           Call("[" + Tx(1) + "," + call_tracer + "]") + "}]";
  EXPECT_EQ(Call("debug_traceBlockByNumber", "[\"0x1\"," + call_tracer + "]"), want);
  EXPECT_EQ(Call("debug_traceBlockByHash", "[" + hash + "," + call_tracer + "]"), want);
  // The same block goes in by number, by hash, as RLP hex and as a file of raw RLP bytes, and must
  // give the same answer each time.
  const auto encoded = *rlp::EncodeToBytes(*block);
  const std::string rlp = support::HexEncode(encoded);
  EXPECT_EQ(Call("debug_traceBlock", "[\"0x" + rlp + "\"," + call_tracer + "]"), want);
  testutil::TempDir dir;
  const auto file = dir.path() / "block.rlp";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the server reads it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
  EXPECT_EQ(Call("debug_traceBlockFromFile", "[\"" + file.string() + "\"," + call_tracer + "]"), want);

  // The struct logger's traces, and a script's, one per transaction.
  const std::string logs = Call("debug_traceBlockByNumber", "[\"0x1\"]");
  EXPECT_EQ(logs, "[{\"result\":" + Call("[" + Tx(0) + "]") + "},{\"result\":" + Call("[" + Tx(1) + "]") + "}]");
  const std::string plain = Call("[" + Tx(1) + "]");
  const auto steps = support::ParseJson(plain)->Find("structLogs")->size();
  // The transfer's target has no code, so step never runs and the count is 0; the call gives 21.
  // The script has no double quotes and so fits into the JSON string as it is.
  EXPECT_EQ(Call("debug_traceBlockByNumber",
                 "[\"0x1\",{\"tracer\":\"{n: 0, step: function() { this.n++; }, result: function() { return this.n; }}\"}]"),
            "[{\"result\":0},{\"result\":" + std::to_string(steps) + "}]");

  const std::string missing = (dir.path() / "missing.rlp").string();
  struct Case {
    std::string method, params, want;
  };
  // The chain ends at block 1, so 0x9 is unknown. 0xc0 is the RLP empty list, which decodes as a
  // list but lacks the block's fields.
  const std::vector<Case> errors = {
      {"debug_traceBlockByNumber", "[\"0x9\"]", "error: block #9 not found"},
      {"debug_traceBlockByHash", "[\"0x" + std::string(64, 'a') + "\"]",
       "error: block #" + std::string(64, 'a') + " not found"},
      {"debug_traceBlock", "[\"0xc0\"]", "error: could not decode block: rlp: too few elements for types.extblock"},
      {"debug_traceBlockFromFile", "[\"" + missing + "\"]",
       "error: could not read file: open " + missing + ": No such file or directory"},
  };
  for (const auto& c : errors) EXPECT_EQ(Call(c.method, c.params), c.want) << c.method << c.params;

  // The size cap holds over the whole block.
  ApiConfig config;
  // Ten bytes short of the full answer. The wrapping around the two results takes 25 bytes, so
  // either trace alone fits under the cap and only their sum exceeds it.
  config.trace_max_bytes = static_cast<size_t>(logs.size()) - 10;
  rpc::Server server;
  for (auto& api : GetAPIs(backend_, config)) ASSERT_FALSE(server.RegisterName(api.Namespace, api.Service));
  auto client = rpc::DialInProc(server);
  auto r = client->CallRaw(std::stop_token(), "debug_traceBlockByNumber", "[\"0x1\"]", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "tracing failed: trace larger than " + std::to_string(config.trace_max_bytes) + " bytes");
  client->Close();
}

}  // namespace
}  // namespace tarncore::internal::ethapi

namespace tarncore::internal::ethapi {
namespace {

TEST_F(TraceTest, JavaScriptTracers) {
  struct Case {
    std::string tracer, want;
  };
  const auto plain = Call("[" + Tx(1) + "]");
  const auto steps = support::ParseJson(plain)->Find("structLogs")->size();
  // In the SSTORE case, slot 0 is on top of the stack with the value 1 below it, the depth is 2,
  // and the caller kOuter has nonce 0. Memory is still empty there, as the MSTORE comes later, so
  // the slice has length 0.
  const std::vector<Case> cases = {
      {"{n: 0, step: function(log, db) { this.n++; }, result: function() { return this.n; }}", std::to_string(steps)},
      // The inner frame's SSTORE: its operands, the account, the state
      // reader and memory.
      {"{r: null, step: function(log, db) { if (log.op.toString() == 'SSTORE') this.r = [log.stack.peek(0).toString(16), "
       "log.stack.peek(1).toNumber(), toHex(log.contract.address()), log.depth, db.getNonce(log.contract.caller()), "
       "db.exists(log.account), log.op.isPush(), log.memory.slice(0, 4).length]; }, result: function() { return this.r; }}",
       "[\"0\",1,\"" + kInner.Hex() + "\",2,0,true,false,0]"},
      {"{step: function() {}}", "error: Trace object must expose a function result()"},
      {"{result: function() {}}", "error: Trace object must expose a function step()"},
      {"{step: function() { throw new Error('boom'); }, result: function() { return 1; }}",
       "error: Error: boom    in server-side tracer function 'step'"},
      {"{step: function() {}, result: function() { return undefinedName; }}",
       "error: ReferenceError: identifier 'undefinedName' undefined    in server-side tracer function 'result'"},
  };
  for (const auto& c : cases) {
    std::string escaped;
    // Double quotes are the only characters here that JSON needs escaped, as the scripts hold no
    // backslashes or line breaks.
    for (char ch : c.tracer) escaped += ch == '"' ? std::string("\\\"") : std::string(1, ch);
    EXPECT_EQ(Call("[" + Tx(1) + ",{\"tracer\":\"" + escaped + "\"}]"), c.want) << c.tracer;
  }
}

TEST_F(TraceTest, LoopingScriptEndsAtItsDeadline) {
  // A steady clock, so that a change of the system time cannot upset the measured span.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("[" + Tx(1) + ",{\"tracer\":\"{step: function() { for (;;) {} }, result: function() { return 1; }}\","
                 "\"timeout\":\"300ms\"}]"),
            "error: Execution time exceeded");
  // The bound only tells a deadline from none: on a loaded machine starting
  // and ending the script's process can take seconds beyond the deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // A script that allocates without end meets the heap cap instead.
  EXPECT_NE(Call("[" + Tx(1) + ",{\"tracer\":\"{a: [], step: function() { for (;;) this.a.push('xxxxxxxxxxxxxxxx' + this.a.length); }, "
                 "result: function() { return 1; }}\",\"timeout\":\"20s\"}]"),
            "error: Execution time exceeded");
  // The script itself is fine, so the error comes from parsing the timeout.
  EXPECT_EQ(Call("[" + Tx(1) + ",{\"tracer\":\"{step: function() {}, result: function() { return 1; }}\",\"timeout\":\"soon\"}]"),
            "error: invalid duration soon");
}

}  // namespace
}  // namespace tarncore::internal::ethapi
