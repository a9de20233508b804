// The virtual machine on bytecode workloads, each a loop run as one message
// call on a fresh in-memory state (EIP158 rules): arithmetic/stack/jumps,
// Keccak over 32-byte words, memory copies, warm storage reads and writes,
// calls to a small contract, and contract creations. Only the execution is
// timed (manual time); every workload checks its answer and reports its
// speed as the counter Mgas/s (gas used / time).
//
// The Keccak loop also reports keccak_floor_ratio: its time per hash over the
// time of one Keccak-f[1600] permutation, which is all a 32-byte Keccak-256
// needs; the interpreter's overhead is what is above 1.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "evmrun/world.h"
#include "support/uint256.h"
#include "tarncore/core/vm/opcodes.h"
#include "tarncore/crypto/sha3/keccak.h"

namespace {

namespace vm = tarncore::core::vm;
using support::Uint256;
using tarncore::common::Address;

// A tiny assembler: opcodes, pushes of the narrowest width, and counted
// loops. A loop keeps its counter on top of the stack: the body must leave
// the stack as it found it.
class Asm {
 public:
  Asm& Op(vm::OpCode op) {
    code_.push_back(op);
    return *this;
  }
  Asm& Dup(int n) { return Op(static_cast<vm::OpCode>(vm::DUP1 + n - 1)); }
  Asm& Swap(int n) { return Op(static_cast<vm::OpCode>(vm::SWAP1 + n - 1)); }
  // PUSHn of the big-endian bytes of v, n the bytes it needs (at least 1).
  Asm& Push(const Uint256& v) { return PushN(std::max(1u, v.ByteLen()), v); }
  Asm& PushN(unsigned n, const Uint256& v) {
    code_.push_back(static_cast<uint8_t>(vm::PUSH1 + n - 1));
    const auto b = v.Bytes32();
    code_.insert(code_.end(), b.end() - n, b.end());
    return *this;
  }
  Asm& PushBytes(const std::vector<uint8_t>& bytes) {
    code_.push_back(static_cast<uint8_t>(vm::PUSH1 + bytes.size() - 1));
    code_.insert(code_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Asm& Raw(const std::vector<uint8_t>& bytes) {
    code_.insert(code_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  // Pushes the counter and marks the top of the loop.
  Asm& LoopBegin(uint64_t iterations) {
    Push(iterations);
    loop_ = code_.size();
    return Op(vm::JUMPDEST);
  }
  // Counts down and jumps back while the counter is not zero, then drops it.
  Asm& LoopEnd() {
    Push(1).Swap(1).Op(vm::SUB).Dup(1).PushN(2, loop_).Op(vm::JUMPI);
    return Op(vm::POP);
  }
  // Returns the word on top of the stack.
  Asm& ReturnTop() { return Push(0).Op(vm::MSTORE).Push(32).Push(0).Op(vm::RETURN); }

  std::vector<uint8_t> code() const { return code_; }

 private:
  std::vector<uint8_t> code_;
  uint64_t loop_ = 0;
};

struct Workload {
  evmrun::Scenario scenario;
  Uint256 want;  // the word the code returns
};

constexpr uint64_t kGas = 1'000'000'000;

evmrun::Scenario MakeScenario(std::vector<uint8_t> code) {
  evmrun::Scenario s;
  s.code = std::move(code);
  s.gas = kGas;
  return s;
}

// acc = ((acc + c) * 3) ^ c for c = n..1: additions, a multiplication, XOR,
// stack shuffles and a taken jump per round.
Workload Arithmetic(uint64_t n) {
  Asm a;
  a.Push(0).LoopBegin(n);
  a.Dup(1).Dup(3).Op(vm::ADD).Push(3).Op(vm::MUL).Dup(2).Op(vm::XOR).Swap(2).Op(vm::POP);
  a.LoopEnd().ReturnTop();
  Uint256 acc;
  for (uint64_t c = n; c > 0; --c) acc = ((acc + Uint256(c)) * Uint256(3)) ^ Uint256(c);
  return {MakeScenario(a.code()), acc};
}

// The word at 0 replaced by its Keccak-256, n times.
Workload KeccakChain(uint64_t n) {
  Asm a;
  a.LoopBegin(n);
  a.Push(32).Push(0).Op(vm::SHA3).Push(0).Op(vm::MSTORE);
  a.LoopEnd().Push(0).Op(vm::MLOAD).ReturnTop();
  std::array<uint8_t, 32> word{};
  for (uint64_t i = 0; i < n; ++i) word = tarncore::crypto::sha3::Keccak256(word);
  return {MakeScenario(a.code()), Uint256::FromBigEndian32(word.data())};
}

// Each round writes the counter into the first word of a 1 KiB region and
// copies the region word by word (MLOAD, MSTORE) to the next KiB.
Workload MemoryCopy(uint64_t n) {
  constexpr unsigned kWords = 32;
  Asm a;
  a.LoopBegin(n);
  a.Dup(1).Push(0).Op(vm::MSTORE);
  for (unsigned w = 0; w < kWords; ++w) a.PushN(2, w * 32).Op(vm::MLOAD).PushN(2, 1024 + w * 32).Op(vm::MSTORE);
  a.LoopEnd().Push(1024).Op(vm::MLOAD).ReturnTop();
  return {MakeScenario(a.code()), Uint256(1)};  // the last round's counter
}

// Eight slots, set before the call, each read, incremented and written back
// every round.
Workload WarmStorage(uint64_t n) {
  constexpr unsigned kSlots = 8;
  Asm a;
  a.LoopBegin(n);
  for (unsigned k = 0; k < kSlots; ++k) a.Push(k).Op(vm::SLOAD).Push(1).Op(vm::ADD).Push(k).Op(vm::SSTORE);
  a.LoopEnd().Push(0).Op(vm::SLOAD).ReturnTop();
  Workload w{MakeScenario(a.code()), Uint256(1000 + n)};
  for (unsigned k = 0; k < kSlots; ++k) w.scenario.storage.emplace_back(k, 1000);
  return w;
}

// A CALL per round to a contract that returns one word; the results are
// summed.
Workload Calls(uint64_t n) {
  const Address callee = tarncore::common::HexToAddress("0x00000000000000000000000000000000000ca11e");
  Asm c;
  c.Push(1).ReturnTop();
  Asm a;
  a.Push(0).LoopBegin(n);
  a.Push(32).Push(0).Push(0).Push(0).Push(0).PushBytes({callee.array().begin(), callee.array().end()});
  a.Push(0xffff).Op(vm::CALL);  // [acc, c, ok]
  a.Push(0).Op(vm::MLOAD).Op(vm::ADD).Dup(3).Op(vm::ADD).Swap(2).Op(vm::POP);
  a.LoopEnd().ReturnTop();
  Workload w{MakeScenario(a.code()), Uint256(2 * n)};  // each round adds success (1) and the word (1)
  w.scenario.accounts.push_back({callee, support::BigInt(0), c.code(), {}});
  return w;
}

// A CREATE per round of a contract whose init code deposits one byte; the
// rounds that got an address are counted.
Workload Creations(uint64_t n) {
  const std::vector<uint8_t> init = Asm().Push(0xaa).Push(0).Op(vm::MSTORE8).Push(1).Push(0).Op(vm::RETURN).code();
  Asm a;
  a.PushBytes(init).Push(0).Op(vm::MSTORE);  // right-aligned in the first word
  a.Push(0).LoopBegin(n);
  a.Push(init.size()).Push(32 - init.size()).Push(0).Op(vm::CREATE);  // [acc, c, address]
  a.Op(vm::ISZERO).Op(vm::ISZERO).Dup(3).Op(vm::ADD).Swap(2).Op(vm::POP);
  a.LoopEnd().ReturnTop();
  return {MakeScenario(a.code()), Uint256(n)};
}

// Runs the workload once per iteration on a fresh world and reports Mgas/s.
// With a floor, the floor is timed right after each run (so both see the
// same machine) and the ratio of the totals is returned; otherwise 0.
double RunWorkload(benchmark::State& state, const Workload& w, double (*floor)() = nullptr) {
  double seconds = 0, floor_seconds = 0;
  uint64_t gas = 0;
  for (auto _ : state) {
    auto world = evmrun::World::New(w.scenario);
    if (!world) {
      state.SkipWithError(world.error().Text().c_str());
      return 0;
    }
    const evmrun::Outcome out = (*world)->Run(w.scenario);
    if (out.err || out.output.size() != 32 || Uint256::FromBigEndian32(out.output.data()) != w.want) {
      state.SkipWithError(out.err ? out.err.Text().c_str() : "wrong result");
      return 0;
    }
    const double s = std::chrono::duration<double>(out.elapsed).count();
    state.SetIterationTime(s);
    seconds += s;
    gas += out.gas_used;
    if (floor != nullptr) floor_seconds += floor();
  }
  state.counters["Mgas/s"] = static_cast<double>(gas) / seconds / 1e6;
  state.counters["gas"] = static_cast<double>(gas / state.iterations());
  return floor != nullptr ? seconds / floor_seconds : 0;
}

constexpr uint64_t kKeccakRounds = 100'000;

// The time of kKeccakRounds Keccak-f[1600] permutations, each feeding the
// next: what as many 32-byte Keccak-256 digests cost at the least.
double KeccakFloorSeconds() {
  std::array<uint64_t, 25> st{};
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t i = 0; i < kKeccakRounds; ++i) tarncore::crypto::sha3::KeccakF1600(st);
  benchmark::DoNotOptimize(st);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Arithmetic(benchmark::State& state) { RunWorkload(state, Arithmetic(200'000)); }
void BM_Keccak(benchmark::State& state) {
  const double ratio = RunWorkload(state, KeccakChain(kKeccakRounds), KeccakFloorSeconds);
  if (!state.error_occurred()) state.counters["keccak_floor_ratio"] = ratio;
}
void BM_MemoryCopy(benchmark::State& state) { RunWorkload(state, MemoryCopy(20'000)); }
void BM_WarmStorage(benchmark::State& state) { RunWorkload(state, WarmStorage(1'000)); }
void BM_Calls(benchmark::State& state) { RunWorkload(state, Calls(10'000)); }
void BM_Creations(benchmark::State& state) { RunWorkload(state, Creations(1'000)); }

// The permutations alone, for the same number of hashes as BM_Keccak.
void BM_KeccakF1600Floor(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(KeccakFloorSeconds());
}

BENCHMARK(BM_Arithmetic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keccak)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeccakF1600Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmStorage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Creations)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
