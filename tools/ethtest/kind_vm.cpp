// Kind "vm": VMTests. The code of each test runs alone in one frame under
// the Homestead rules; the calls and creations it makes are recorded, not
// run (see the vectors' README for the harness), and the gas left, output,
// logs, world state and recorded calls are compared.

#include <string>
#include <vector>

#include "ethtest/fields.h"
#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "support/hex.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/transfer.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"

namespace ethtest {
namespace {

namespace vm = tarncore::core::vm;
using tarncore::common::Address;
using tarncore::common::Hash;
using support::Uint256;

// One call or creation the code under test made, in the form RunTest compares with an entry of
// "callcreates".
struct CallCreate {
  std::vector<uint8_t> data;
  std::string destination;  // hex without 0x; "" for a creation
  uint64_t gas = 0;
  Uint256 value;
};

// Records the calls and creations of the code under test; the callee's gas
// comes back in full and nothing moves.
class Recorder final : public vm::NestedCallHandler {
 public:
  // Kept in the order of execution, since RunTest matches them with the expected list by index.
  // Attempts refused for lack of balance are not added.
  std::vector<CallCreate> calls;

  vm::CallResult Call(vm::EVM& evm, Kind kind, vm::Contract& caller, const Address& to,
                      std::span<const uint8_t> input, uint64_t gas, const Uint256& value) override {
    // A DELEGATECALL moves no value of its own, so the balance is not checked for it. A refused
    // call still hands back its full gas.
    if (kind != Kind::kDelegateCall && !evm.CanTransfer(evm.StateDB, caller.Address(), value))
      return {{}, gas, vm::ErrInsufficientBalance};
    // A CALLCODE runs on the caller's own account: that is its destination.
    const Address dest = kind == Kind::kCall ? to : caller.Address();
    // The input is copied because the span only borrows its bytes, while the record is read after
    // the frame has ended.
    calls.push_back({{input.begin(), input.end()}, support::HexEncode(dest.array()), gas, value});
    return {{}, gas, {}};
  }
  // The code is neither run nor stored. The caller gets the address derived from its own address
  // and its current nonce, so the frame goes on as after a successful creation.
  vm::CreateResult Create(vm::EVM& evm, vm::Contract& caller, std::span<const uint8_t> code, uint64_t gas,
                          const Uint256& value) override {
    if (!evm.CanTransfer(evm.StateDB, caller.Address(), value)) return {{}, {}, gas, vm::ErrInsufficientBalance};
    calls.push_back({{code.begin(), code.end()}, "", gas, value});
    const Address addr = tarncore::crypto::CreateAddress(caller.Address(), evm.StateDB.GetNonce(caller.Address()));
    return {{}, addr, gas, {}};
  }
};

// Reads a number as a 256-bit word; text that does not parse gives zero.
Uint256 Num(const rapidjson::Value& v) {
  auto n = ParseNumber(Str(v));
  return n ? vm::BigToWord(*n) : Uint256();
}
// Builds the pre-state, runs the code in one frame and returns "" on a match, else the first
// difference found. Gas, output and logs are checked before the recorded calls and the accounts.
std::string RunTest(const rapidjson::Value& test) {
  const rapidjson::Value& env = test["env"];
  const rapidjson::Value& exec = test["exec"];
  tarncore::ethdb::MemDatabase db;
  auto built = BuildState(test["pre"], db);
  if (!built) return built.error().Text();
  tarncore::core::state::StateDB& state = **built;

  vm::Context ctx;
  ctx.CanTransfer = vm::CanTransfer;
  // Leaves both balances alone, in line with Recorder, which moves nothing either.
  ctx.Transfer = [](vm::StateDB&, const Address&, const Address&, const Uint256&) {};
  ctx.GetHash = FilledBlockHash;
  ctx.Origin = Addr(exec["origin"]);
  ctx.GasPrice = Big(exec["gasPrice"]);
  ctx.Coinbase = Addr(env["currentCoinbase"]);
  ctx.GasLimit = Big(env["currentGasLimit"]);
  ctx.BlockNumber = Big(env["currentNumber"]);
  ctx.Time = Big(env["currentTimestamp"]);
  ctx.Difficulty = Big(env["currentDifficulty"]);

  Recorder recorder;
  vm::Config cfg;
  // The config holds only a pointer, so the recorder is declared before the EVM and outlives it.
  cfg.Nested = &recorder;
  vm::EVM evm(std::move(ctx), state, Networks().at("Homestead"), cfg);  // VMTests always run under Homestead

  const support::BigInt gas_big = Big(exec["gas"]);
  if (!gas_big.IsUint64()) return "gas does not fit 64 bits";
  const Address address = Addr(exec["address"]);
  vm::AccountRef caller(Addr(exec["caller"])), self(address);
  vm::Contract contract(caller, self, Num(exec["value"]), gas_big.Uint64());
  std::vector<uint8_t> code = Bytes(exec["code"]);
  // The hash has to be taken here, because the next statement moves the code away.
  const Hash code_hash(tarncore::crypto::Keccak256(code));
  contract.SetCallCode(address, code_hash, std::move(code));
  const std::vector<uint8_t> input = Bytes(exec["data"]);
  // The interpreter is entered directly, with code, value and gas already set on the contract.
  // What gas is left is read back from contract.Gas.
  vm::ExecResult r = evm.GetInterpreter().Run(contract, input);

  // A test without "post" expects an exceptional halt, and nothing else is compared for it.
  if (!test.HasMember("post")) {
    if (!r.err) return "expected an exceptional halt, got success with gas " + std::to_string(contract.Gas);
    return "";
  }
  if (r.err) return "unexpected error: " + r.err.Text();
  const support::BigInt want_gas = Big(test["gas"]);
  if (!want_gas.IsUint64() || want_gas.Uint64() != contract.Gas)
    return "gas left " + std::to_string(contract.Gas) + ", want " + want_gas.String();
  const std::vector<uint8_t> want_out = Bytes(test["out"]);
  if (r.data != want_out) return "output " + support::HexEncode(r.data) + ", want " + support::HexEncode(want_out);
  const std::string logs = LogsHash(state.Logs());
  if (test.HasMember("logs") && logs != Str(test["logs"])) return "logs hash " + logs + ", want " + Str(test["logs"]);

  // The recorded calls, in order.
  const rapidjson::Value& want_calls = test["callcreates"];
  if (want_calls.IsArray()) {
    // Equal sizes are required first, so the loop below can index both lists with the same i.
    if (want_calls.Size() != recorder.calls.size())
      return "callcreates " + std::to_string(recorder.calls.size()) + ", want " + std::to_string(want_calls.Size());
    for (rapidjson::SizeType i = 0; i < want_calls.Size(); ++i) {
      const auto& w = want_calls[i];
      const CallCreate& got = recorder.calls[i];
      // Recorded destinations carry no prefix, so it is dropped here too. For a creation both
      // sides are empty.
      std::string dest = Str(w["destination"]);
      if (dest.starts_with("0x")) dest = dest.substr(2);
      const support::BigInt want_gas_limit = Big(w["gasLimit"]);
      if (got.data != Bytes(w["data"]) || got.destination != dest || Num(w["value"]) != got.value ||
          !want_gas_limit.IsUint64() || want_gas_limit.Uint64() != got.gas)
        return "callcreate " + std::to_string(i) + ": got data " + support::HexEncode(got.data) + " to '" +
               got.destination + "' gas " + std::to_string(got.gas) + " value " + got.value.Dec();
    }
  }

  // The post state: exactly the listed accounts.
  state.IntermediateRoot(false);
  if (std::string diff = CompareState(state, test["post"]); !diff.empty()) return diff;
  const auto dump = state.RawDump();
  // The other direction: an account that the run left in the state but "post" does not list fails
  // the test.
  for (const auto& [addr, account] : dump.Accounts) {
    bool listed = false;
    // Dump keys lack the "0x", so it is added before parsing. Comparing parsed addresses makes the
    // spelling of the hex irrelevant. StringRef does not copy, but the temporary string lives
    // until the comparison is done.
    for (auto it = test["post"].MemberBegin(); it != test["post"].MemberEnd() && !listed; ++it)
      listed = Addr(it->name) == Addr(rapidjson::Value(rapidjson::StringRef(("0x" + addr).c_str())));
    if (!listed) return "account " + addr + " should not exist";
  }
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& test = it->value;
    // Entries without "exec" are passed over without being reported.
    if (!test.IsObject() || !test.HasMember("exec")) continue;
    reporter.Case(file, Str(it->name), "", std::nullopt, [&] { return RunTest(test); });
  }
}

// The constant exists for its initializer, which registers the kind during static initialization.
const bool kRegistered = RegisterKind({"vm", "VMTests: one frame under Homestead rules", {"VMTests"}, Run});

}  // namespace
}  // namespace ethtest
