/*
 * Enters code on behalf of a caller and settles gas and state afterwards. Each entry point checks
 * depth and, where value is given, balance, before it touches state; it then takes a snapshot,
 * builds a Contract and runs it. The three calls finish in RunCode, while Create settles its own
 * result because storing code can fail too. Frames share the world state, the depth count, the
 * code analyses and the stack buffers.
 */
#include "tarncore/core/vm/evm.h"

#include <new>

#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::vm {

Uint256 BigToWord(const support::BigInt& v) {
  const std::vector<uint8_t> b = v.Bytes();
  return Uint256::FromBigEndian(b);
}

support::BigInt WordToBig(const Uint256& w) {
  const auto b = w.Bytes32();
  return support::BigInt::FromBytes(b);
}

// The Context base is built first, so the initialisers below read its members, not the moved-from
// ctx. interpreter_ is built before analyses_ and stacks_, so its constructor must not use them.
EVM::EVM(Context ctx, vm::StateDB& statedb, const params::ChainConfig& chain_config, Config vm_config)
    : Context(std::move(ctx)),
      StateDB(statedb),
      vmConfig(vm_config),
      homestead(chain_config.IsHomestead(BlockNumber)),
      eip150(chain_config.IsEIP150(BlockNumber)),
      eip158(chain_config.IsEIP158(BlockNumber)),
      gas_price_word(BigToWord(GasPrice)),
      gas_limit_word(BigToWord(GasLimit)),
      number_word(BigToWord(BlockNumber)),
      time_word(BigToWord(Time)),
      difficulty_word(BigToWord(Difficulty)),
      chain_config_(chain_config),
      interpreter_(*this, vmConfig) {}

EVM::~EVM() = default;

// The key is the code hash alone, so every call on one EVM must pass the same table. The returned
// reference survives later insertions by nested frames.
const CodeAnalysis& EVM::Analysis(const common::Hash& code_hash, std::span<const uint8_t> code,
                                  const JumpTable& table) {
  auto it = analyses_.find(code_hash);
  if (it == analyses_.end())
    it = analyses_.emplace(code_hash, std::make_unique<const CodeAnalysis>(Analyze(code, table))).first;
  return *it->second;
}

// Depth 1 maps to index 0; depth 0 would wrap to a huge index. Growing the vector moves the owning
// pointers, not the buffers, so outer frames keep valid stacks.
Uint256* EVM::StackSpace(int frame_depth) {
  const size_t i = static_cast<size_t>(frame_depth - 1);
  if (stacks_.size() <= i) stacks_.resize(i + 1);
  if (!stacks_[i]) {
    // Uint256 is trivially copyable and destructible: raw storage holds it.
    void* raw = std::malloc(sizeof(Uint256) * params::MaxStackHeight);
    if (raw == nullptr) throw std::bad_alloc();
    stacks_[i].reset(static_cast<Uint256*>(raw));
  }
  return stacks_[i].get();
}

// The choice rests on the code address, so CALLCODE and DELEGATECALL reach the precompiled
// contracts as well.
ExecResult EVM::Run(Contract& contract, std::span<const uint8_t> input) {
  if (contract.CodeAddr) {
    if (const PrecompiledContract* p = PrecompiledContractAt(*contract.CodeAddr))
      return RunPrecompiledContract(*p, input, contract);
  }
  return interpreter_.Run(contract, input);
}

std::optional<support::Error> EVM::Refusal() const {
  // An empty error reads as success: the skipped call returns all its gas and no output.
  if (vmConfig.NoRecursion && depth > 0) return support::Error();
  // With a limit of 1024, a call made at depth 1024 still runs as frame 1025; one made at depth
  // 1025 is refused.
  if (depth > params::MaxCallDepth) return support::Error(ErrDepth);
  return std::nullopt;
}

// The snapshot must predate the caller's transfer and account creation, so that a failure undoes
// those too.
CallResult EVM::RunCode(Contract& contract, const common::Address& code_addr, std::span<const uint8_t> input,
                        int snapshot) {
  contract.SetCallCode(code_addr, StateDB.GetCodeHash(code_addr), StateDB.GetCode(code_addr));
  ExecResult r = Run(contract, input);
  if (r.err) {
    contract.Gas = 0;
    StateDB.RevertToSnapshot(snapshot);
  }
  return {std::move(r.data), contract.Gas, std::move(r.err)};
}

namespace {

// What every entry point returns before running anything.
template <class R>
R Refused(uint64_t gas, support::Error err = {}) {
  // The other fields keep their defaults: no output and, for a creation, the zero address.
  R r;
  r.gas_left = gas;
  r.err = std::move(err);
  return r;
}

}  // namespace

CallResult EVM::Call(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                     uint64_t gas, const Uint256& value) {
  if (auto refusal = Refusal()) return Refused<CallResult>(gas, std::move(*refusal));
  const common::Address from = caller.Address();
  if (!CanTransfer(StateDB, from, value)) return Refused<CallResult>(gas, ErrInsufficientBalance);

  const int snapshot = StateDB.Snapshot();
  if (!StateDB.Exist(addr)) {
    // Nothing has changed since the snapshot, so none needs reverting. Under EIP158 a zero-value
    // call to a missing account ends here as a success with all its gas.
    if (PrecompiledContractAt(addr) == nullptr && eip158 && value.IsZero()) return Refused<CallResult>(gas);
    StateDB.CreateAccount(addr);
  }
  Transfer(StateDB, from, addr, value);

  Contract contract(caller, AccountRef(addr), value, gas);
  return RunCode(contract, addr, input, snapshot);
}

// The account acted on is the caller's own, so value is checked and shown to the code but never
// transferred.
CallResult EVM::CallCode(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                         uint64_t gas, const Uint256& value) {
  if (auto refusal = Refusal()) return Refused<CallResult>(gas, std::move(*refusal));
  const common::Address self = caller.Address();
  if (!CanTransfer(StateDB, self, value)) return Refused<CallResult>(gas, ErrInsufficientBalance);

  const int snapshot = StateDB.Snapshot();
  Contract contract(caller, AccountRef(self), value, gas);
  return RunCode(contract, addr, input, snapshot);
}

CallResult EVM::DelegateCall(const ContractRef& caller, const common::Address& addr,
                             std::span<const uint8_t> input, uint64_t gas) {
  if (auto refusal = Refusal()) return Refused<CallResult>(gas, std::move(*refusal));

  const int snapshot = StateDB.Snapshot();
  // The zero value is a placeholder: AsDelegate makes the frame see the calling frame's caller and
  // value instead. No new value is given, so there is no balance check.
  Contract contract(caller, AccountRef(caller.Address()), Uint256(), gas);
  contract.AsDelegate();
  return RunCode(contract, addr, input, snapshot);
}

CreateResult EVM::Create(const ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                         const Uint256& value) {
  if (auto refusal = Refusal()) return Refused<CreateResult>(gas, std::move(*refusal));
  const common::Address from = caller.Address();
  if (!CanTransfer(StateDB, from, value)) return Refused<CreateResult>(gas, ErrInsufficientBalance);

  const uint64_t nonce = StateDB.GetNonce(from);
  // Set before the snapshot, so the nonce stays spent when the creation is reverted. The address
  // below uses the old nonce.
  StateDB.SetNonce(from, nonce + 1);
  const int snapshot = StateDB.Snapshot();
  const common::Address address = crypto::CreateAddress(from, nonce);
  StateDB.CreateAccount(address);
  if (eip158) StateDB.SetNonce(address, 1);
  Transfer(StateDB, from, address, value);

  Contract contract(caller, AccountRef(address), value, gas);
  // The init code comes from the argument, not from the state, so it is hashed here and RunCode is
  // not used.
  contract.SetCallCode(address, common::Hash(crypto::Keccak256(code)), {code.begin(), code.end()});
  ExecResult r = Run(contract, {});

  const bool too_large = r.data.size() > params::MaxContractCodeSize;
  if (!r.err && !too_large) {
    // At 200 gas per byte, 100 bytes cost 20000; a frame with 9982 left fails here and keeps the
    // 9982 for the check below.
    if (contract.UseGas(r.data.size() * params::GasCodeDepositByte)) {
      StateDB.SetCode(address, r.data);
    } else {
      r.err = ErrCodeStoreOutOfGas;
    }
  }
  // Oversized code reverts and takes all gas, yet sets no error. A failed deposit before Homestead
  // is the one error that keeps the account, its value and the remaining gas, with no code stored.
  if (too_large || (r.err && (homestead || r.err != ErrCodeStoreOutOfGas))) {
    contract.Gas = 0;
    StateDB.RevertToSnapshot(snapshot);
  }
  if (r.err) r.data.clear();
  return {std::move(r.data), address, contract.Gas, std::move(r.err)};
}

}  // namespace tarncore::core::vm
