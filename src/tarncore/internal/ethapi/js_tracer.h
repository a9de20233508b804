// JSTracer: a tracer written as a JavaScript object with step(log, db) and
// result(), run in an embedded engine whose only host objects are the
// step's log, the state reader, big() and toHex(); its heap is capped.
//
// The engine cannot be interrupted from outside, so a script that loops
// is stopped by running the whole trace in a child process (RunJSTrace).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/vm/interpreter.h"

struct duk_hthread;

namespace tarncore::internal::ethapi {

class JSTracer final : public core::vm::Tracer {
 public:
  // Evaluates "(" + script + ")"; the value must have the functions step and
  // result ("Trace object must expose a function step()", ... "result()").
  // state is what db reads; it must outlive the tracer.
  static support::Result<std::unique_ptr<JSTracer>> New(const std::string& script, core::state::StateDB& state,
                                                        size_t max_memory);
  ~JSTracer();
  JSTracer(const JSTracer&) = delete;
  JSTracer& operator=(const JSTracer&) = delete;

  // Calls step unless an earlier step failed (the first failure is kept).
  support::Error CaptureState(core::vm::EVM& env, uint64_t pc, core::vm::OpCode op, uint64_t gas, uint64_t cost,
                              const core::vm::Memory& memory, const core::vm::Stack& stack,
                              const core::vm::Contract& contract, int depth, const support::Error& err) override;

  // The JSON text of result()'s value, or the failure of a step or of
  // result: "%v    in server-side tracer function '%v'".
  support::Result<std::string> GetResult();

  // Used by the native functions the script calls.
  struct Step;
  Step& step() { return *step_; }
  core::state::StateDB& state() { return state_; }

 private:
  JSTracer(core::state::StateDB& state, size_t max_memory);

  core::state::StateDB& state_;
  struct Heap;
  std::unique_ptr<Heap> heap_;
  duk_hthread* ctx_ = nullptr;
  std::unique_ptr<Step> step_;
  support::Error step_err_;
};

// Runs fn in a child process that inherits this one's memory: fn's text
// comes back through a pipe. Past timeout the child is killed ("Execution
// time exceeded"); past max_bytes of answer too ("trace larger than %d
// bytes"). fn returns the answer or an error; it must not take locks that
// other threads of this process may hold, nor log.
support::Result<std::string> RunInChild(const std::function<support::Result<std::string>()>& fn,
                                        std::chrono::milliseconds timeout, size_t max_bytes);

// A duration in the usual notation ("5s", "300ms", "1m30s"); "invalid
// duration %s" otherwise.
support::Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace tarncore::internal::ethapi
