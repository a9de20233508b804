// The virtual machine on random bytecode. The input is cut into a header,
// call data and code:
//
//   byte 0      flags: bit 0 runs the code as init code, bit 1 sends 1 wei
//   byte 1      gas: 100 + 400 × this byte (at most 102,100)
//   byte 2      length of the call data that follows (clamped to what is there)
//   ...         call data, then the code (the rest)
//
// The code runs under each rule set, untraced and traced, each time on a
// fresh state. Checked: no crash or sanitizer report; gas left never exceeds
// the gas given; a failed execution returns no data and (but for a Frontier
// creation that could not pay for its code) no gas; the traced run ends
// exactly as the untraced one; and no frame ever holds more memory than the
// gas given could pay for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "evmrun/world.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/memory.h"
#include "tarncore/log/handler.h"
#include "tarncore/log/logger.h"

namespace {

namespace vm = tarncore::core::vm;

[[noreturn]] void Fail(const std::string& what, evmrun::Fork fork, bool traced) {
  std::fprintf(stderr, "evm_fuzz: %s (fork %s%s)\n", what.c_str(), std::string(evmrun::ForkName(fork)).c_str(),
               traced ? ", traced" : "");
  std::abort();
}

// The memory fee of a memory of size bytes: 3 per word plus words²/512.
unsigned __int128 MemoryFee(uint64_t size) {
  const unsigned __int128 words = (static_cast<unsigned __int128>(size) + 31) / 32;
  return 3 * words + words * words / 512;
}

// Checks before every step that the frame's memory was paid for.
class MemoryCheck final : public vm::Tracer {
 public:
  explicit MemoryCheck(uint64_t gas) : gas_(gas) {}
  support::Error CaptureState(vm::EVM&, uint64_t, vm::OpCode, uint64_t gas, uint64_t, const vm::Memory& memory,
                              const vm::Stack&, const vm::Contract&, int, const support::Error&) override {
    if (gas > gas_ || MemoryFee(memory.Len()) > gas_) overdrawn = true;
    return {};
  }
  bool overdrawn = false;

 private:
  uint64_t gas_;
};

void Check(const evmrun::Scenario& s) {
  const evmrun::Fork forks[] = {evmrun::Fork::Frontier,  evmrun::Fork::Homestead, evmrun::Fork::EIP150,
                                evmrun::Fork::EIP158,    evmrun::Fork::Byzantium, evmrun::Fork::Constantinople,
                                evmrun::Fork::Petersburg, evmrun::Fork::Istanbul};
  for (const evmrun::Fork fork : forks) {
    evmrun::Scenario f = s;
    f.fork = fork;
    auto plain = evmrun::RunOnce(f);
    if (!plain) Fail("no world: " + plain.error().Text(), fork, false);
    MemoryCheck check(f.gas);
    auto traced = evmrun::RunOnce(f, &check);
    if (!traced) Fail("no world: " + traced.error().Text(), fork, true);

    for (const evmrun::Outcome* o : {&*plain, &*traced}) {
      const bool is_traced = o == &*traced;
      if (o->gas_left > f.gas) Fail("gas left above the gas given", fork, is_traced);
      // A REVERT returns data and keeps the gas it left; no other failure does.
      const bool reverted = o->err == vm::ErrExecutionReverted;
      if (o->err && !reverted && !o->output.empty()) Fail("a failed execution returned data", fork, is_traced);
      const bool kept_gas =
          reverted || (f.create && fork == evmrun::Fork::Frontier && o->err == vm::ErrCodeStoreOutOfGas);
      if (o->err && !kept_gas && o->gas_left != 0) Fail("a failed execution kept gas", fork, is_traced);
    }
    if (check.overdrawn) Fail("memory or gas above what the gas given pays for", fork, true);
    if (plain->gas_left != traced->gas_left || plain->output != traced->output ||
        plain->err.Text() != traced->err.Text() || plain->refund != traced->refund)
      Fail("traced and untraced runs differ: " + plain->err.Text() + " vs " + traced->err.Text(), fork, true);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Debug records per frame would only slow the search down.
  tarncore::log::Root().SetHandler(tarncore::log::DiscardHandler());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  evmrun::Scenario s;
  s.create = (flags & 1) != 0;
  s.value = (flags & 2) != 0 ? 1 : 0;
  s.gas = 100 + 400 * static_cast<uint64_t>(data[1]);
  size_t input_len = data[2];
  data += 3;
  size -= 3;
  if (input_len > size) input_len = size;
  if (!s.create) s.input.assign(data, data + input_len);
  s.code.assign(data + input_len, data + size);
  Check(s);
  return 0;
}
