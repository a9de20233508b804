/*
 * Executes a message on a block's state under a gas limit and a deadline, and finds a gas limit by
 * repeating such runs. DoCall loads the state, fills in defaults, arms the two ways to stop the
 * machine, applies the message and then sorts out why it ended. EstimateGas halves an interval
 * with DoCall as its probe, sharing one deadline between the runs.
 */
#include "tarncore/internal/ethapi/call.h"

#include <atomic>
#include <stop_token>

#include "support/go_format.h"
#include "tarncore/accounts/manager.h"
#include "tarncore/common/size.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/log/logger.h"

namespace tarncore::internal::ethapi {

namespace {

constexpr support::ErrorDef ErrCanceled{"context canceled"};

// This is 2^256 - 1, so the pool never limits a run and the message's own gas does.
const support::BigInt& MaxGasPool() {
  static const support::BigInt max = support::BigInt(1).Lsh(256) - support::BigInt(1);
  return max;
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

support::Result<std::optional<CallResult>> DoCall(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                                  rpc::BlockNumber number, Deadlines::Clock::time_point deadline) {
  const auto start = std::chrono::steady_clock::now();
  // A destructor does the logging so that early returns are timed too.
  struct LogOnExit {
    std::chrono::steady_clock::time_point start;
    ~LogOnExit() {
      log::Debug("Executing EVM call finished", "runtime",
                 common::PrettyDuration{std::chrono::steady_clock::now() - start}.String());
    }
  } log_on_exit{start};

  auto sh = env.backend.StateAndHeaderByNumber(ctx, number);
  if (!sh) return support::Fail(sh.error());
  if (!sh->state || !sh->header) return std::optional<CallResult>();

  common::Address from = args.From;
  if (from.IsZero()) from = DefaultSender(env.backend);

  const support::BigInt cap = support::BigInt::FromUint64(env.config.call_gas_cap);
  // With a cap of 50,000,000, a request for 0 or 80,000,000 gets the cap and one for 21,000 keeps
  // its value.
  support::BigInt gas = args.Gas.Sign() == 0 || args.Gas > cap ? cap : args.Gas;
  support::BigInt gas_price = args.GasPrice.Sign() == 0 ? support::BigInt::FromUint64(50'000'000'000) : args.GasPrice;

  // The nonce 0 is not read from the sender's account, hence check_nonce is off.
  core::types::Message msg(args.To, from, 0, args.Value, gas, gas_price, args.Data, /*check_nonce=*/false);
  auto run = env.backend.GetEVM(ctx, msg, *sh->state, *sh->header, core::vm::Config{});
  if (!run) return support::Fail(run.error());
  core::vm::EVM& evm = *run->evm;

  // The machine stops at the deadline or when the request goes away;
  // Cancel only sets a flag, so both may call it from any thread.
  std::atomic<bool> canceled{false};
  // Declared after run and canceled, so it is destroyed before them; its destructor waits for a
  // callback still running on another thread.
  std::stop_callback on_cancel(ctx.stop_token(), [&] {
    canceled.store(true);
    evm.Cancel();
  });
  auto timer = env.deadlines.At(deadline, [&evm] { evm.Cancel(); });

  core::GasPool gp;
  gp.AddGas(MaxGasPool());
  core::MessageResult res = core::ApplyMessage(evm, msg, gp);

  // A stopped machine still hands back a result, so both stop reasons are tested before res is
  // used. If both happened, the timeout is reported.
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
  return std::optional<CallResult>(std::move(out));
}

support::Result<uint64_t> EstimateGas(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args) {
  const auto deadline = Deadlines::Clock::now() + env.config.call_timeout;
  uint64_t hi = 0;
  if (args.Gas.Sign() != 0) {
    hi = args.Gas.IsUint64() ? args.Gas.Uint64() : UINT64_MAX;
  } else {
    auto block = env.backend.BlockByNumber(ctx, rpc::PendingBlockNumber);
    if (!block) return support::Fail(block.error());
    if (!*block) return support::Fail(support::Error::New("pending block not available"));
    hi = (*block)->GasLimit().IsUint64() ? (*block)->GasLimit().Uint64() : UINT64_MAX;
  }
  // Runs above the cap would be clamped to it and could only fail.
  hi = std::min(hi, env.config.call_gas_cap);
  uint64_t lo = 0;
  CallArgs probe = args;
  // lo counts as too little and hi as the answer so far. If a run needs and uses 5 gas and hi
  // starts at 8, then 4 fails, 6 passes, and 5 is used up entirely and counts as too little, so 6
  // is returned.
  while (lo + 1 < hi) {
    // mid is at least 1 here, which matters because DoCall reads 0 as a request for the cap.
    const uint64_t mid = lo + (hi - lo) / 2;
    probe.Gas = support::BigInt::FromUint64(mid);
    auto r = DoCall(ctx, env, probe, rpc::PendingBlockNumber, deadline);
    if (!r) {
      // A timeout or a cancellation ends the search; other errors mean the
      // gas was too little.
      if (Deadlines::Clock::now() >= deadline || ctx.stop_token().stop_requested()) return support::Fail(r.error());
      lo = mid;
      continue;
    }
    if (!*r || (*r)->gas_used == mid) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return hi;
}

}  // namespace tarncore::internal::ethapi
