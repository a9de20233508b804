/*
 * Turns each execution step into a StructLog and either keeps it or hands it to a sink, and writes
 * a record out as JSON. CaptureState first enforces the step limit, then notes a pending storage
 * write, then copies the parts of the machine state that the configuration asks for. The written
 * slots build up per contract address over the logger's life, so a record shows the writes seen so
 * far and not only those of its own step.
 */
#include "tarncore/core/vm/logger.h"

#include "support/hex.h"
#include "support/json_writer.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"

namespace tarncore::core::vm {

// Memory, stack and storage are copied into the record, because the machine goes on changing them
// after this step. A disabled part is left empty.
support::Error StructLogger::CaptureState(EVM& env, uint64_t pc, OpCode op, uint64_t gas, uint64_t cost,
                                          const vm::Memory& memory, const vm::Stack& stack,
                                          const Contract& contract, int depth, const support::Error& err) {
  // Checked before anything is recorded. With a limit of 2, the calls that find steps_ at 0 and 1
  // record, and the third finds 2 and returns the error.
  if (cfg_.Limit != 0 && steps_ >= static_cast<size_t>(cfg_.Limit)) return ErrTraceLimitReached;

  // An SSTORE has its key on top of the stack and the value below it. Noting them before the
  // record is made lets this step's own record show the write. The length check keeps Back from
  // reaching below a stack that is too short.
  if (op == SSTORE && stack.Len() >= 2)
    changed_[contract.Address()][WordToHash(stack.Back(0))] = WordToHash(stack.Back(1));

  StructLog l;
  l.Pc = pc;
  l.Op = op;
  l.Gas = gas;
  l.GasCost = cost;
  if (!cfg_.DisableMemory) l.Memory = memory.Data();
  if (!cfg_.DisableStack) l.Stack.assign(stack.Data().begin(), stack.Data().end());
  if (!cfg_.DisableStorage) {
    if (cfg_.FullStorage) {
      env.StateDB.ForEachStorage(contract.Address(), [&](const common::Hash& k, const common::Hash& v) {
        l.Storage[k] = v;
        return true;
      });
    } else if (auto it = changed_.find(contract.Address()); it != changed_.end()) {
      // A copy of the map as it is now, so later writes to the same contract do not alter this
      // record. A contract with no write seen yet gets an empty map.
      l.Storage = it->second;
    }
  }
  l.Depth = depth;
  l.Err = err;
  // Counts kept and streamed records alike. The limit relies on this counter because logs_ stays
  // empty when there is a sink.
  ++steps_;
  if (sink_) {
    // The sink gets a reference to a local record that is gone once this call returns, so a sink
    // that needs it for longer must copy it.
    sink_(l);
  } else {
    logs_.push_back(std::move(l));
  }
  return {};
}

// The error key is written only when there is an error; the other keys are present even if their
// part was disabled, with empty contents. Storage is an ordered map, so its slots come out sorted
// by key and equal records give equal text.
std::string StructLog::MarshalJSON() const {
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("pc").Uint(Pc);
  w.Key("op").String(OpCodeString(Op));
  w.Key("gas").Uint(Gas);
  w.Key("gasCost").Uint(GasCost);
  w.Key("depth").Int(Depth);
  if (Err) w.Key("error").String(Err.Text());
  w.Key("stack").BeginArray();
  for (const auto& v : Stack) w.String(v.Hex());
  w.EndArray();
  w.Key("memory").String(support::HexEncode(Memory));
  w.Key("storage").BeginObject();
  for (const auto& [k, v] : Storage) w.Key(support::HexEncode(k.array())).String(support::HexEncode(v.array()));
  w.EndObject();
  w.EndObject();
  return out;
}

}  // namespace tarncore::core::vm
