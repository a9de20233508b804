// World: the small in-memory chain evmrun executes bytecode in.
//
// A funded sender (kSender) calls code placed at the receiver (kReceiver),
// or runs it as init code of a contract creation, under one of the rule
// sets, on a state built fresh for every run. The block is fixed so that
// runs are reproducible: number 1, timestamp 1, difficulty 131072, zero
// coinbase, gas price 1 wei, block gas limit equal to the gas given.
// BLOCKHASH of an ancestor n is Keccak-256 of n's decimal text.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/vm/interpreter.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/params/config.h"
#include "tarncore/params/fork.h"

namespace evmrun {

using support::Uint256;
using tarncore::common::Address;

using Fork = tarncore::params::Fork;

// A rule set this version runs by name, in any case: "Frontier" to
// "Istanbul" ("ConstantinopleFix" for Petersburg too).
support::Result<Fork> ParseFork(std::string_view name);
using tarncore::params::ForkName;
// A chain configuration with every rule set up to fork active from block 0.
// The reference stays valid for the life of the program.
const tarncore::params::ChainConfig& ChainConfigFor(Fork fork);

inline const Address kSender = tarncore::common::HexToAddress("0x1000000000000000000000000000000000000001");
inline const Address kReceiver = tarncore::common::HexToAddress("0x2000000000000000000000000000000000000002");
inline constexpr uint64_t kDefaultGas = 10'000'000;

using StorageSlots = std::vector<std::pair<Uint256, Uint256>>;  // key → value

struct Account {
  Address address;
  support::BigInt balance;
  std::vector<uint8_t> code;
  StorageSlots storage;
};

// What one run executes.
struct Scenario {
  std::vector<uint8_t> code;   // the receiver's code, or the init code with create
  std::vector<uint8_t> input;  // call data; a creation runs with none
  uint64_t gas = kDefaultGas;
  Uint256 value;               // wei moved from the sender
  Fork fork = Fork::EIP158;
  bool create = false;
  StorageSlots storage;           // the receiver's slots before the call
  std::vector<Account> accounts;  // further accounts, e.g. contracts the code calls
};

struct Outcome {
  std::vector<uint8_t> output;  // the returned data; for a creation, the code stored
  uint64_t gas_used = 0;        // gas given minus gas left (refunds not deducted)
  uint64_t gas_left = 0;
  support::BigInt refund;       // the refund counter when the run ended
  support::Error err;           // nil when the execution succeeded
  std::optional<Address> created;  // the new contract's address (creations only)
  std::chrono::nanoseconds elapsed{0};  // the execution alone, without building the state
};

// A fresh state holding the sender (with a large balance), the receiver with
// scenario's code and storage (unless it is a creation) and scenario's accounts.
class World {
 public:
  static support::Result<std::unique_ptr<World>> New(const Scenario& scenario);
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // Executes scenario once, calling tracer (when not null) before every
  // instruction. A second Run sees the changes of the first.
  Outcome Run(const Scenario& scenario, tarncore::core::vm::Tracer* tracer = nullptr);

  tarncore::core::state::StateDB& state() { return *state_; }

 private:
  World() = default;

  tarncore::ethdb::MemDatabase db_;
  std::unique_ptr<tarncore::core::state::StateDB> state_;
};

// Builds a fresh World and runs scenario in it once.
support::Result<Outcome> RunOnce(const Scenario& scenario, tarncore::core::vm::Tracer* tracer = nullptr);

struct BenchOutcome {
  Outcome last;                        // the last repetition's result
  int runs = 0;
  std::chrono::nanoseconds median{0};  // of the execution times
  double mgas_per_second = 0;          // gas used / median time, in millions
};

// Runs scenario runs times, each on a fresh World. REQUIRES: runs >= 1.
support::Result<BenchOutcome> Bench(const Scenario& scenario, int runs);

}  // namespace evmrun
