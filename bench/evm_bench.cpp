// The virtual machine on bytecode workloads, each a loop run as one message
// call on a fresh in-memory state (EIP158 rules; the BM_Istanbul_ and
// BM_London_ ones under those rule sets'): arithmetic/stack/jumps,
// Keccak over 32-byte words, memory copies, warm storage reads and writes,
// calls to a small contract, contract creations, and modular arithmetic with
// a 255-bit modulus. Only the execution is timed (manual time); every
// workload checks its answer and reports its speed as the counter Mgas/s
// (gas used / time).
//
// The Keccak loop also reports keccak_floor_ratio: its time per hash over the
// time of one Keccak-f[1600] permutation, which is all a 32-byte Keccak-256
// needs; the interpreter's overhead is what is above 1.
//
// The warm-storage loops (slots read and written again and again through the
// real StateDB) report vs_bare_map: the speed they would have with storage in
// a bare hash map over their own speed, 1 meaning storage costs no more than
// the map. That floor is the same loop with every SLOAD and SSTORE replaced
// by MLOAD and MSTORE, run by the same interpreter, plus the lookups and
// writes of the slots in an unordered_map timed on their own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "evmrun/world.h"
#include "support/big_int.h"
#include "support/uint256.h"
#include "tarncore/common/types.h"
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

// Storage slot k of the warm loops holds 1000 + k before the call.
constexpr unsigned kWarmReads = 8;
constexpr uint64_t kWarmRounds = 2'000;

// acc += slot k (or the memory word k when over_memory), leaving [counter,
// acc] as it found it.
void AddSlot(Asm& a, unsigned k, bool over_memory) {
  if (over_memory) {
    a.Push(k * 32).Op(vm::MLOAD);
  } else {
    a.Push(k).Op(vm::SLOAD);
  }
  a.Dup(3).Op(vm::ADD).Swap(2).Op(vm::POP);
}

// Every round adds up slots 0..reads-1; with write, it then stores the
// counter into slot kWarmReads. Over memory, the words at 32k stand in for
// the slots (written before the loop).
Workload WarmLoop(uint64_t n, unsigned reads, bool write, bool over_memory) {
  Asm a;
  if (over_memory) {
    for (unsigned k = 0; k <= kWarmReads; ++k) a.Push(1000 + k).Push(k * 32).Op(vm::MSTORE);
  }
  a.Push(0).LoopBegin(n);
  for (unsigned k = 0; k < reads; ++k) AddSlot(a, k, over_memory);
  if (write) {
    a.Dup(1);
    if (over_memory) {
      a.Push(kWarmReads * 32).Op(vm::MSTORE);
    } else {
      a.Push(kWarmReads).Op(vm::SSTORE);
    }
  }
  a.LoopEnd().ReturnTop();
  uint64_t per_round = 0;
  for (unsigned k = 0; k < reads; ++k) per_round += 1000 + k;
  Workload w{MakeScenario(a.code()), Uint256(n * per_round)};
  for (unsigned k = 0; k <= kWarmReads; ++k) w.scenario.storage.emplace_back(k, 1000 + k);
  return w;
}

// What the same slot traffic costs in a bare hash map: reads lookups and,
// with write, one more lookup (the write's gas reads the old value) and an
// assignment per round.
double BareMapSeconds(uint64_t n, unsigned reads, bool write) {
  using tarncore::common::Hash;
  std::unordered_map<Hash, Hash> slots;
  Hash keys[kWarmReads + 1];
  for (unsigned k = 0; k <= kWarmReads; ++k) {
    keys[k][31] = static_cast<uint8_t>(k);
    Hash v;
    v[30] = static_cast<uint8_t>((1000 + k) >> 8);
    v[31] = static_cast<uint8_t>(1000 + k);
    slots[keys[k]] = v;
  }
  uint64_t acc = 0;
  const auto start = std::chrono::steady_clock::now();
  for (uint64_t c = n; c > 0; --c) {
    for (unsigned k = 0; k < reads; ++k) {
      benchmark::DoNotOptimize(keys[k]);
      acc += slots.find(keys[k])->second[31];
    }
    if (write) {
      benchmark::DoNotOptimize(keys[kWarmReads]);
      acc += slots.find(keys[kWarmReads])->second[31];
      Hash v;
      v[31] = static_cast<uint8_t>(c);
      slots[keys[kWarmReads]] = v;
    }
  }
  benchmark::DoNotOptimize(acc);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The execution time of a workload on a fresh world.
double ExecutionSeconds(const Workload& w) {
  auto world = evmrun::World::New(w.scenario);
  if (!world) return 0;
  return std::chrono::duration<double>((*world)->Run(w.scenario).elapsed).count();
}

double WarmSloadFloor() {
  static const Workload over_memory = WarmLoop(kWarmRounds, kWarmReads, false, true);
  return ExecutionSeconds(over_memory) + BareMapSeconds(kWarmRounds, kWarmReads, false);
}
double WarmSstoreFloor() {
  static const Workload over_memory = WarmLoop(kWarmRounds, 4, true, true);
  return ExecutionSeconds(over_memory) + BareMapSeconds(kWarmRounds, 4, true);
}

// Curve-style arithmetic modulo p = 2^255 - 19 on two residues x and y:
//   x = x*y mod p; y = (y + x) mod p; y = y*y mod p;
//   y = (y + (x / 2**64) * 3) mod p
// with p pushed as a 32-byte constant at each use, as compiled code does.
Workload ModularArithmetic(uint64_t n) {
  const Uint256 p = Uint256::Max() >> 1;
  const Uint256 mod = p - Uint256(18);  // 2^255 - 19
  const Uint256 x0(0x0123456789abcdefull, 0xfedcba9876543210ull, 0x0f1e2d3c4b5a6978ull, 0x3c4d5e6f708192a3ull);
  const Uint256 y0(0x1122334455667788ull, 0x99aabbccddeeff00ull, 0x2468ace013579bdfull, 0x5a5a5a5aa5a5a5a5ull);
  Asm a;
  a.Push(x0).Push(y0).LoopBegin(n);                                    // [c, y, x]
  a.PushN(32, mod).Dup(3).Dup(5).Op(vm::MULMOD).Swap(3).Op(vm::POP);  // x = x*y
  a.PushN(32, mod).Dup(4).Dup(4).Op(vm::ADDMOD).Swap(2).Op(vm::POP);  // y = y + x
  a.PushN(32, mod).Dup(3).Dup(1).Op(vm::MULMOD).Swap(2).Op(vm::POP);  // y = y*y
  a.Push(64).Push(2).Op(vm::EXP).Dup(4).Op(vm::DIV).Push(3).Op(vm::MUL);  // (x / 2**64) * 3
  a.PushN(32, mod).Swap(1).Dup(4).Op(vm::ADDMOD).Swap(2).Op(vm::POP);  // y = y + that
  a.LoopEnd().Op(vm::XOR).ReturnTop();

  // The answer, from the arbitrary-precision integers.
  using support::BigInt;
  const auto big = [](const Uint256& v) { return BigInt::FromBytes(v.Bytes32()); };
  const BigInt m = big(mod), shift = BigInt(2).Exp(BigInt(64)), three(3);
  BigInt x = big(x0), y = big(y0);
  for (uint64_t i = 0; i < n; ++i) {
    x = (x * y).Mod(m);
    y = (y + x).Mod(m);
    y = (y * y).Mod(m);
    y = (y + x.Quo(shift) * three).Mod(m);
  }
  const Uint256 want = Uint256::FromBigEndian(x.Bytes()) ^ Uint256::FromBigEndian(y.Bytes());
  return {MakeScenario(a.code()), want};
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
void BM_WarmSload(benchmark::State& state) {
  const double ratio = RunWorkload(state, WarmLoop(kWarmRounds, kWarmReads, false, false), WarmSloadFloor);
  if (!state.error_occurred()) state.counters["vs_bare_map"] = 1 / ratio;
}
void BM_WarmSloadSstore(benchmark::State& state) {
  const double ratio = RunWorkload(state, WarmLoop(kWarmRounds, 4, true, false), WarmSstoreFloor);
  if (!state.error_occurred()) state.counters["vs_bare_map"] = 1 / ratio;
}
void BM_ModularArithmetic(benchmark::State& state) { RunWorkload(state, ModularArithmetic(20'000)); }
void BM_Calls(benchmark::State& state) { RunWorkload(state, Calls(10'000)); }
void BM_Creations(benchmark::State& state) { RunWorkload(state, Creations(1'000)); }

// The workloads that the later rule sets price differently, under
// Istanbul's rules: net SSTORE metering (EIP-2200), SLOAD at 800, calls and
// creations with the static flag, return data and the collision check.
Workload Under(evmrun::Fork fork, Workload w) {
  w.scenario.fork = fork;
  return w;
}
constexpr auto kIstanbul = evmrun::Fork::Istanbul;
void BM_Istanbul_Arithmetic(benchmark::State& state) { RunWorkload(state, Under(kIstanbul, Arithmetic(200'000))); }
void BM_Istanbul_WarmStorage(benchmark::State& state) { RunWorkload(state, Under(kIstanbul, WarmStorage(1'000))); }
void BM_Istanbul_WarmSloadSstore(benchmark::State& state) {
  RunWorkload(state, Under(kIstanbul, WarmLoop(kWarmRounds, 4, true, false)));
}
void BM_Istanbul_Calls(benchmark::State& state) { RunWorkload(state, Under(kIstanbul, Calls(10'000))); }
void BM_Istanbul_Creations(benchmark::State& state) { RunWorkload(state, Under(kIstanbul, Creations(1'000))); }

// The same under London's: warm and cold accesses (EIP-2929), the smaller
// refunds (EIP-3529). Their times
// should be within a few percent of Istanbul's on the same code (the Mgas/s
// differ with the prices); the warm reads run against the accessed set.
constexpr auto kLondon = evmrun::Fork::London;
void BM_London_Arithmetic(benchmark::State& state) { RunWorkload(state, Under(kLondon, Arithmetic(200'000))); }
void BM_London_WarmStorage(benchmark::State& state) { RunWorkload(state, Under(kLondon, WarmStorage(1'000))); }
void BM_Istanbul_WarmSload(benchmark::State& state) {
  RunWorkload(state, Under(kIstanbul, WarmLoop(kWarmRounds, kWarmReads, false, false)));
}
void BM_London_WarmSload(benchmark::State& state) {
  RunWorkload(state, Under(kLondon, WarmLoop(kWarmRounds, kWarmReads, false, false)));
}
void BM_London_WarmSloadSstore(benchmark::State& state) {
  RunWorkload(state, Under(kLondon, WarmLoop(kWarmRounds, 4, true, false)));
}
void BM_London_Calls(benchmark::State& state) { RunWorkload(state, Under(kLondon, Calls(10'000))); }
void BM_London_Creations(benchmark::State& state) { RunWorkload(state, Under(kLondon, Creations(1'000))); }

// The permutations alone, for the same number of hashes as BM_Keccak.
void BM_KeccakF1600Floor(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(KeccakFloorSeconds());
}

BENCHMARK(BM_Arithmetic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keccak)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeccakF1600Floor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemoryCopy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmStorage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmSload)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmSloadSstore)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ModularArithmetic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Creations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istanbul_Arithmetic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istanbul_WarmStorage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istanbul_WarmSloadSstore)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istanbul_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istanbul_Creations)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Istanbul_WarmSload)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_London_Arithmetic)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_London_WarmStorage)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_London_WarmSload)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_London_WarmSloadSstore)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_London_Calls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_London_Creations)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
