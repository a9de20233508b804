// The execution routine of eth_call and eth_estimateGas: one message run on
// a copy of a block's state, never committed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/vm/interpreter.h"
#include "tarncore/internal/ethapi/args.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/config.h"
#include "tarncore/internal/ethapi/deadlines.h"
#include "tarncore/rpc/types.h"

namespace tarncore::internal::ethapi {

struct CallResult {
  std::vector<uint8_t> ret;
  uint64_t gas_used = 0;
  // The code's own failure (out of gas, an invalid instruction ...): the run
  // happened and consumed gas.
  support::Error vm_err;
};

// What a run needs besides its arguments.
struct CallEnv {
  Backend& backend;
  const ApiConfig& config;
  Deadlines& deadlines;
};

// What eth_call answers for a run whose code failed: the code's own error,
// or for a REVERT "execution reverted" (": reason" for an Error(string))
// with code 3 and the output as data. eth_estimateGas answers the same when
// a run fails even with all the gas it may give.
support::Error RunError(const CallResult& r);
// The JSON-RPC code of a run that ended in REVERT (the revert data in the
// error's "data").
inline constexpr int kExecutionRevertedCode = 3;
// The reason of a revert output that is an ABI-encoded Error(string).
std::optional<std::string> RevertReason(std::span<const uint8_t> data);

// The state after the block and its header; both empty when there is no
// such block. A hash with require_canonical must be on the canonical chain.
support::Result<StateAndHeader> StateAndHeaderAt(const rpc::Context& ctx, Backend& backend,
                                                 const BlockNumberOrHash& block);

// Runs args on state (which the run changes) in the block of header; see
// DoCall. vm_config carries a tracer, if any.
support::Result<CallResult> RunCall(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                    core::state::StateDB& state, const core::types::Header& header,
                                    Deadlines::Clock::time_point deadline, const core::vm::Config& vm_config = {});

// Runs args against the state of `block`, changed by `overrides` first,
// with gas metered: gas is args.Gas (or the cap when zero), at most the cap;
// the gas price defaults to 50 gwei; the sender is args.From, or the first
// account of the first wallet when that is zero. The machine stops at
// `deadline` ("execution aborted (timeout = %v)") or when the request is
// cancelled ("context canceled"). An unknown block gives an empty result and
// no error. Errors: the backend's, the overrides', the message's (nonce,
// intrinsic gas, balance ...).
support::Result<std::optional<CallResult>> DoCall(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                                  const BlockNumberOrHash& block, const StateOverride* overrides,
                                                  Deadlines::Clock::time_point deadline);

// Gas search of eth_estimateGas: the least gas with which the run succeeds,
// up to args.Gas (or the block's gas limit), at most the cap; all runs on
// the state of `block` within one deadline. A run that fails with all that
// gas answers its error, as eth_call would (RunError, or the message's).
support::Result<uint64_t> EstimateGas(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                      const BlockNumberOrHash& block, const StateOverride* overrides = nullptr);

// What eth_createAccessList answers: the access list that makes every
// account and slot the run touches warm from the start, the gas the run
// used with it, and the code's failure, if any (RunError).
struct AccessListResult {
  core::types::AccessList access_list;
  uint64_t gas_used = 0;
  support::Error vm_err;
};

// Runs args on the state of `block` with the access list found so far (from
// args.AccessList) until a run touches nothing new, all runs within one
// deadline. Errors: "header not found" for an unknown block, the message's
// (as eth_call answers them), a timeout or cancellation.
support::Result<AccessListResult> CreateAccessList(const rpc::Context& ctx, const CallEnv& env, const CallArgs& args,
                                                   const BlockNumberOrHash& block);

}  // namespace tarncore::internal::ethapi
