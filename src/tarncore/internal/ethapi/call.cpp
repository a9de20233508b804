#include "tarncore/internal/ethapi/call.h"

#include <atomic>
#include <stop_token>

#include <algorithm>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json_writer.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/common/size.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/internal/ethapi/access_list_tracer.h"
#include "tarncore/rpc/errors.h"
#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::internal::ethapi {

namespace {

constexpr support::ErrorDef ErrCanceled{"context canceled"};

// This is 2^256 - 1, so the pool never limits a run and the message's own gas does.
const support::BigInt& MaxGasPool() {
  static const support::BigInt max = support::BigInt(1).Lsh(256) - support::BigInt(1);
  return max;
}

// The most gas a call at header may have: the node's cap, and from Osaka
// the protocol's (EIP-7825), which no transaction may pass either.
uint64_t CallGasCap(const CallEnv& env, const core::types::Header& header) {
  if (core::types::HeaderRules(env.backend.ChainConfig(), header).IsOsaka()) return std::min(env.config.call_gas_cap, params::MaxTxGas);
  return env.config.call_gas_cap;
}

common::Address DefaultSender(Backend& backend) {
  // The loop looks at the first wallet and no further: if that one has no accounts, the result is
  // the zero address.
  for (const auto& wallet : backend.AccountManager().Wallets()) {
    auto accounts = wallet->Accounts();
    if (!accounts.empty()) return accounts.front().Address;
    break;
  }
  return {};
}

}  // namespace

std::optional<std::string> RevertReason(std::span<const uint8_t> data) {
  // Error(string): the selector 0x08c379a0, then the string's offset, its
  // length and its bytes, as the ABI encodes them.
  static constexpr uint8_t kSelector[] = {0x08, 0xc3, 0x79, 0xa0};
  if (data.size() < 4 + 64 || !std::equal(kSelector, kSelector + 4, data.begin())) return std::nullopt;
  const auto body = data.subspan(4);
  const auto word = [&](size_t at) -> std::optional<uint64_t> {
    if (at > body.size() || body.size() - at < 32) return std::nullopt;
    for (size_t i = 0; i < 24; ++i)
      if (body[at + i] != 0) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 24; i < 32; ++i) v = v << 8 | body[at + i];
    return v;
  };
  const auto offset = word(0);
  if (!offset || *offset > body.size()) return std::nullopt;
  const auto length = word(*offset);
  if (!length || *length > body.size() - *offset - 32) return std::nullopt;
  const auto text = body.subspan(*offset + 32, *length);
  return std::string(text.begin(), text.end());
}

support::Error RunError(const CallResult& r) {
  if (r.vm_err != core::vm::ErrExecutionReverted) return r.vm_err;
  // A REVERT: code 3 with the output as the data, and the reason in the
  // message when the output is an Error(string).
  std::string message = "execution reverted";
  if (auto reason = RevertReason(r.ret)) message += ": " + *reason;
  std::string data;
  support::JsonWriter(data).String("0x" + support::HexEncode(r.ret));
  return rpc::NewRpcError(kExecutionRevertedCode, std::move(message), std::move(data));
}

support::Result<StateAndHeader> StateAndHeaderAt(const rpc::Context& ctx, Backend& backend,
                                                 const BlockNumberOrHash& block) {
  if (!block.hash) return backend.StateAndHeaderByNumber(ctx, block.number);
  auto found = backend.GetBlock(ctx, *block.hash);
  if (!found) return support::Fail(found.error());
  if (!*found) return StateAndHeader{};
  if (block.require_canonical) {
    auto canonical = backend.BlockByNumber(ctx, rpc::BlockNumber(static_cast<int64_t>((*found)->NumberU64())));
    if (!canonical) return support::Fail(canonical.error());
    if (!*canonical || (*canonical)->Hash() != *block.hash) {
      return support::Fail(support::Errorf("hash %s is not currently canonical", block.hash->Hex()));
    }
  }
  auto state = backend.StateAt((*found)->Root());
  if (!state) return support::Fail(state.error());
  return StateAndHeader{std::move(*state), (*found)->header()};
}

support::Result<CallResult> RunCall(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                    core::state::StateDB& state, const core::types::Header& header,
                                    Deadlines::Clock::time_point deadline, const core::vm::Config& vm_config) {
  const auto start = std::chrono::steady_clock::now();
  struct LogOnExit {
    std::chrono::steady_clock::time_point start;
    ~LogOnExit() {
      log::Debug("Executing EVM call finished", "runtime",
                 common::PrettyDuration{std::chrono::steady_clock::now() - start}.String());
    }
  } log_on_exit{start};

  common::Address from = args.From;
  if (from.IsZero()) from = DefaultSender(env.backend);

  const support::BigInt cap = support::BigInt::FromUint64(CallGasCap(env, header));
  support::BigInt gas = args.Gas.Sign() == 0 || args.Gas > cap ? cap : args.Gas;
  // A fee cap given in place of a gas price is the price paid.
  const support::BigInt& given = args.MaxFeePerGas ? *args.MaxFeePerGas : args.GasPrice;
  support::BigInt gas_price = given.Sign() == 0 ? support::BigInt::FromUint64(50'000'000'000) : given;

  core::types::Message msg(args.To, from, 0, args.Value, gas, gas_price, args.Data, /*check_nonce=*/false);
  msg.SetFeeCaps(gas_price, args.MaxPriorityFeePerGas.value_or(gas_price));
  msg.SetAccessList(args.AccessList);
  if (args.AuthorizationList) msg.SetAuthList(*args.AuthorizationList);
  auto run = env.backend.GetEVM(ctx, msg, state, header, vm_config);
  if (!run) return support::Fail(run.error());
  core::vm::EVM& evm = *run->evm;

  // The machine stops at the deadline or when the request goes away;
  // Cancel only sets a flag, so both may call it from any thread.
  std::atomic<bool> canceled{false};
  std::stop_callback on_cancel(ctx.stop_token(), [&] {
    canceled.store(true);
    evm.Cancel();
  });
  auto timer = env.deadlines.At(deadline, [&evm] { evm.Cancel(); });

  core::GasPool gp;
  gp.AddGas(MaxGasPool());
  core::MessageResult res = core::ApplyMessage(evm, msg, gp);

  if (timer.Fired()) {
    return support::Fail(support::Errorf("execution aborted (timeout = %v)",
                                         common::PrettyDuration{env.config.call_timeout}.String()));
  }
  if (canceled.load()) return support::Fail(support::Error(ErrCanceled));
  if (run->vm_error) {
    if (auto err = run->vm_error()) return support::Fail(err);
  }
  if (res.err) return support::Fail(res.err);
  CallResult out;
  out.ret = std::move(res.ret);
  out.gas_used = res.used_gas.IsUint64() ? res.used_gas.Uint64() : UINT64_MAX;
  out.vm_err = std::move(res.vm_err);
  return out;
}

namespace {

// The state of the block with the overrides applied; empty without such a
// block.
support::Result<StateAndHeader> CallState(const rpc::Context& ctx, Backend& backend, const BlockNumberOrHash& block,
                                          const StateOverride* overrides) {
  auto sh = StateAndHeaderAt(ctx, backend, block);
  if (!sh) return support::Fail(sh.error());
  if (!sh->state || !sh->header) return StateAndHeader{};
  if (overrides != nullptr) {
    if (auto err = ApplyOverrides(*overrides, *sh->state)) return support::Fail(err);
  }
  return sh;
}

}  // namespace

support::Result<std::optional<CallResult>> DoCall(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                                  const BlockNumberOrHash& block, const StateOverride* overrides,
                                                  Deadlines::Clock::time_point deadline) {
  auto sh = CallState(ctx, env.backend, block, overrides);
  if (!sh) return support::Fail(sh.error());
  if (!sh->state) return std::optional<CallResult>();
  auto r = RunCall(ctx, env, args, *sh->state, *sh->header, deadline);
  if (!r) return support::Fail(r.error());
  return std::optional<CallResult>(std::move(*r));
}

support::Result<uint64_t> EstimateGas(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                      const BlockNumberOrHash& block, const StateOverride* overrides) {
  const auto deadline = Deadlines::Clock::now() + env.config.call_timeout;
  // One state for the whole search: each run takes a copy of it.
  auto sh = CallState(ctx, env.backend, block, overrides);
  if (!sh) return support::Fail(sh.error());
  if (!sh->state) return support::Fail(support::Error::New("header not found"));
  uint64_t hi = 0;
  if (args.Gas.Sign() != 0) {
    hi = args.Gas.IsUint64() ? args.Gas.Uint64() : UINT64_MAX;
  } else {
    const auto& limit = sh->header->GasLimit;
    hi = limit.IsUint64() ? limit.Uint64() : UINT64_MAX;
  }
  // Runs above the cap would be clamped to it.
  hi = std::min(hi, CallGasCap(env, *sh->header));

  CallArgs probe = args;
  auto run_with = [&](uint64_t gas) {
    probe.Gas = support::BigInt::FromUint64(gas);
    auto state = sh->state->Copy();
    return RunCall(ctx, env, probe, *state, *sh->header, deadline);
  };
  // Whether the run succeeds with `gas`; an error only for what ends the
  // search (a timeout, a cancellation). The message's own errors (too
  // little gas for the intrinsic cost) count as failures.
  auto succeeds = [&](uint64_t gas) -> support::Result<bool> {
    auto r = run_with(gas);
    if (r) return !r->vm_err;
    if (Deadlines::Clock::now() >= deadline || ctx.stop_token().stop_requested()) return support::Fail(r.error());
    return false;
  };

  // With all the gas it may have: a failure here is the answer.
  auto top = run_with(hi);
  if (!top) return support::Fail(top.error());
  if (top->vm_err) return support::Fail(RunError(*top));

  // Less than the gas the run used (refunds aside) cannot do; most runs need
  // only a little more (the 1/64 each call keeps back), so that is tried
  // first.
  uint64_t lo = top->gas_used > 0 ? top->gas_used - 1 : 0;
  const uint64_t guess = top->gas_used + top->gas_used / 63 + 1;
  if (guess < hi) {
    auto ok = succeeds(guess);
    if (!ok) return support::Fail(ok.error());
    (*ok ? hi : lo) = guess;
  }
  while (lo + 1 < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    auto ok = succeeds(mid);
    if (!ok) return support::Fail(ok.error());
    (*ok ? hi : lo) = mid;
  }
  return hi;
}

support::Result<AccessListResult> CreateAccessList(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                                   const BlockNumberOrHash& block) {
  const auto deadline = Deadlines::Clock::now() + env.config.call_timeout;
  auto sh = CallState(ctx, env.backend, block, nullptr);
  if (!sh) return support::Fail(sh.error());
  if (!sh->state) return support::Fail(support::Error::New("header not found"));

  // The addresses that are warm anyway.
  const common::Address from = args.From.IsZero() ? DefaultSender(env.backend) : args.From;
  const common::Address to = args.To ? *args.To : crypto::CreateAddress(from, sh->state->GetNonce(from));

  CallArgs probe = args;
  core::types::AccessList list = args.AccessList;
  // Each run adds what the one before touched; the list only grows, and a
  // run that adds nothing is the answer.
  for (;;) {
    probe.AccessList = list;
    AccessListTracer tracer(list, from, to);
    core::vm::Config cfg;
    cfg.Debug = true;
    cfg.Tracer = &tracer;
    auto state = sh->state->Copy();
    auto r = RunCall(ctx, env, probe, *state, *sh->header, deadline, cfg);
    if (!r) return support::Fail(r.error());
    if (tracer.List() == list) return AccessListResult{std::move(list), r->gas_used, RunError(*r)};
    list = tracer.List();
  }
}

}  // namespace tarncore::internal::ethapi
