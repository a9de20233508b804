#include "tarncore/internal/ethapi/trace_api.h"

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/internal/ethapi/call_tracer.h"
#include "tarncore/internal/ethapi/js_tracer.h"

namespace tarncore::internal::ethapi {

namespace vm = core::vm;

support::Error FromJson(const support::JsonValue& v, TraceConfig& out) {
  if (v.is_null()) return {};
  if (!v.is_object()) return support::JsonTypeError(v, "ethapi.TraceConfig");
  TraceConfig c;
  support::Error err;
  auto read = [&](std::string_view key, auto& target) {
    if (err) return;
    if (const auto* f = v.Find(key, /*fold_case=*/true)) err = support::FromJson(*f, target);
  };
  read("disableStorage", c.log.DisableStorage);
  read("disableMemory", c.log.DisableMemory);
  read("disableStack", c.log.DisableStack);
  read("fullStorage", c.log.FullStorage);
  read("limit", c.log.Limit);
  read("tracer", c.tracer);
  read("timeout", c.timeout);
  if (err) return err;
  out = std::move(c);
  return {};
}

support::Result<support::RawJson> PrivateTraceAPI::TraceWithScript(const std::string& script,
                                                                   const std::optional<std::string>& timeout_text,
                                                                   const core::types::Message& msg,
                                                                   const core::types::Header& header,
                                                                   core::state::StateDB& state) {
  std::chrono::nanoseconds timeout = config_->tracer_timeout;
  if (timeout_text) {
    auto parsed = ParseDuration(*timeout_text);
    if (!parsed) return support::Fail(parsed.error());
    timeout = std::min<std::chrono::nanoseconds>(*parsed, config_->tracer_max_timeout);
  }
  // The script runs in a child process, which can be killed at the
  // deadline wherever the script is; it works on its own copy of the state.
  auto answer = RunInChild(
      [&]() -> support::Result<std::string> {
        auto tracer = JSTracer::New(script, state, config_->tracer_max_memory);
        if (!tracer) return support::Fail(tracer.error());
        vm::Config vm_config;
        vm_config.Debug = true;
        vm_config.Tracer = tracer->get();
        auto context = core::NewEVMContext(msg, header, &b_->ChainContext(), std::nullopt);
        vm::EVM evm(std::move(context), state, b_->ChainConfig(), vm_config);
        core::GasPool gp;
        gp.AddGas(msg.Gas());
        auto res = core::ApplyMessage(evm, msg, gp);
        if (res.err) return support::Fail(support::Errorf("tracing failed: %v", res.err));
        return (*tracer)->GetResult();
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout), config_->trace_max_bytes);
  if (!answer) return support::Fail(answer.error());
  return support::RawJson{std::move(*answer)};
}

void PrivateTraceAPI::RpcMethods(rpc::MethodTable<PrivateTraceAPI>& t) {
  t.Method("TraceTransaction", &PrivateTraceAPI::TraceTransaction);
}

namespace {

// Where a transaction runs: its block, and the state after the
// transactions before it.
struct TxEnv {
  core::types::BlockPtr block;
  std::unique_ptr<core::state::StateDB> state;
};

support::Result<TxEnv> ComputeTxEnv(const rpc::Context& ctx, Backend& b, const common::Hash& block_hash,
                                    uint64_t index) {
  auto block = b.GetBlock(ctx, block_hash);
  if (!block) return support::Fail(block.error());
  if (!*block) return support::Fail(support::Errorf("block %x not found", block_hash));
  auto parent = b.GetBlock(ctx, (*block)->ParentHash());
  if (!parent) return support::Fail(parent.error());
  if (!*parent) return support::Fail(support::Errorf("block parent %x not found", (*block)->ParentHash()));
  auto state = b.StateAt((*parent)->Root());
  if (!state) return support::Fail(state.error());
  const auto& txs = (*block)->Transactions();
  if (index >= txs.size()) {
    return support::Fail(support::Errorf("tx index %d out of range for block %x", index, block_hash));
  }
  const auto& config = b.ChainConfig();
  const auto& header = (*block)->header();
  core::GasPool gp;
  gp.AddGas(header.GasLimit);
  support::BigInt used;
  for (uint64_t i = 0; i < index; ++i) {
    (*state)->Prepare(txs[i]->Hash(), block_hash, static_cast<int>(i));
    auto r = core::ApplyTransaction(config, &b.ChainContext(), std::nullopt, gp, **state, header, *txs[i], used, {});
    if (r.err) return support::Fail(support::Errorf("tx %x failed: %v", txs[i]->Hash(), r.err));
    (*state)->IntermediateRoot(config.IsEIP158(header.Number));
  }
  return TxEnv{std::move(*block), std::move(*state)};
}

}  // namespace

support::Result<support::RawJson> PrivateTraceAPI::TraceTransaction(const rpc::Context& ctx, common::Hash hash,
                                                                    std::optional<TraceConfig> config) {
  TraceConfig cfg = config.value_or(TraceConfig{});
  auto found = core::GetTransaction(b_->ChainDb(), hash);
  if (!found.tx) return support::Fail(support::Errorf("transaction %x not found", hash));
  auto env = ComputeTxEnv(ctx, *b_, found.block_hash, found.index);
  if (!env) return support::Fail(env.error());

  const auto& chain_config = b_->ChainConfig();
  const auto& header = env->block->header();
  auto [msg, msg_err] = core::types::AsMessage(*found.tx, core::types::MakeSigner(chain_config, header.Number));
  if (msg_err) return support::Fail(support::Errorf("tracing failed: %v", msg_err));
  env->state->Prepare(hash, found.block_hash, static_cast<int>(found.index));

  const bool call_tracer = cfg.tracer && *cfg.tracer == "callTracer";
  if (cfg.tracer && !call_tracer) return TraceWithScript(*cfg.tracer, cfg.timeout, msg, header, *env->state);

  std::string out;
  support::JsonWriter w(out);
  std::optional<vm::StructLogger> logger;
  std::optional<CallTracer> calls;
  bool too_big = false;
  std::unique_ptr<vm::EVM> evm;
  if (call_tracer) {
    CallFrame top;
    top.type = msg.To() ? "CALL" : "CREATE";
    top.from = msg.From();
    top.to = msg.To() ? *msg.To() : crypto::CreateAddress(msg.From(), msg.Nonce());
    top.value = support::Uint256::FromBigEndian(msg.Value().Bytes());
    top.gas = msg.Gas().IsUint64() ? msg.Gas().Uint64() : UINT64_MAX;
    top.input = msg.Data();
    calls.emplace(std::move(top));
  } else {
    if (cfg.log.Limit <= 0 || cfg.log.Limit > config_->trace_step_limit) cfg.log.Limit = config_->trace_step_limit;
    // Records are written into the answer as they are made, so a trace
    // holds one record in memory at a time; past the size cap the run stops.
    w.BeginObject();
    w.Key("structLogs").BeginArray();
    logger.emplace(cfg.log, [&](const vm::StructLog& log) {
      if (too_big) return;
      w.Raw(log.MarshalJSON());
      if (out.size() > config_->trace_max_bytes) {
        too_big = true;
        evm->Cancel();
      }
    });
  }
  vm::Config vm_config;
  vm_config.Debug = true;
  vm_config.Tracer = call_tracer ? static_cast<vm::Tracer*>(&*calls) : &*logger;
  auto context = core::NewEVMContext(msg, header, &b_->ChainContext(), std::nullopt);
  evm = std::make_unique<vm::EVM>(std::move(context), *env->state, chain_config, vm_config);
  std::stop_callback on_cancel(ctx.stop_token(), [&] { evm->Cancel(); });

  core::GasPool gp;
  gp.AddGas(msg.Gas());
  auto res = core::ApplyMessage(*evm, msg, gp);
  if (too_big) {
    return support::Fail(support::Errorf("tracing failed: trace larger than %d bytes", config_->trace_max_bytes));
  }
  if (ctx.stop_token().stop_requested()) return support::Fail(support::Error::New("context canceled"));
  if (res.err) return support::Fail(support::Errorf("tracing failed: %v", res.err));
  const uint64_t gas_used = res.used_gas.IsUint64() ? res.used_gas.Uint64() : UINT64_MAX;
  if (call_tracer) {
    ToJson(w, calls->Finish(gas_used, std::move(res.ret), res.vm_err));
    return support::RawJson{std::move(out)};
  }
  w.EndArray();
  w.Key("gas").Uint(gas_used);
  w.Key("failed").Bool(static_cast<bool>(res.vm_err));
  w.Key("returnValue").String(support::HexEncode(res.ret));
  w.EndObject();
  return support::RawJson{std::move(out)};
}

}  // namespace tarncore::internal::ethapi
