/*
 * Runs message calls and contract creations against the world state and settles what they leave
 * behind: output, remaining gas, error and state changes. The entry points share one shape: guards
 * that refuse with the gas untouched, a state snapshot, then a Contract frame handed to Run, which
 * picks a precompiled contract or the interpreter. Calls end in RunCode and creations in CreateAt,
 * where a failed frame is rolled back to its snapshot. Nested calls can re-enter the same methods,
 * so depth, read_only, the code analyses and the per-depth stacks are shared by the frames of one
 * EVM.
 */
#include "tarncore/core/vm/evm.h"

#include <algorithm>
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

// Members initialise in the order evm.h declares them: the Context base comes first because rules
// reads BlockNumber, Time and Random, and rules precedes net_sstore and the words derived from it.
// A Time beyond 64 bits counts as UINT64_MAX. analyses_ and stacks_ are declared after
// interpreter_, so the Interpreter constructor must not call Analysis or StackSpace.
EVM::EVM(Context ctx, vm::StateDB& statedb, const params::ChainConfig& chain_config, Config vm_config,
         std::optional<params::Rules> rules_in)
    : Context(std::move(ctx)),
      StateDB(statedb),
      vmConfig(vm_config),
      rules(rules_in ? std::move(*rules_in)
                     : chain_config.Rules(BlockNumber, Time.IsUint64() ? Time.Uint64() : UINT64_MAX,
                                          Random.has_value())),
      net_sstore(NetSstoreOf(rules.fork)),
      gas_price_word(BigToWord(GasPrice)),
      gas_limit_word(BigToWord(GasLimit)),
      number_word(BigToWord(BlockNumber)),
      time_word(BigToWord(Time)),
      difficulty_word(rules.IsParis() && Random ? Uint256::FromBigEndian32(Random->data()) : BigToWord(Difficulty)),
      chain_id_word(BigToWord(rules.ChainId)),
      base_fee_word(BigToWord(BaseFee)),
      blob_base_fee_word(BigToWord(BlobBaseFee)),
      chain_config_(chain_config),
      precompiles_(PrecompiledContractsFor(rules.fork)),
      interpreter_(*this, vmConfig) {}

EVM::~EVM() = default;

// The cache key is the code hash alone, so one EVM must pass the same table each time. Entries
// live on the heap, so a returned reference survives a rehash caused by nested frames adding
// theirs.
const CodeAnalysis& EVM::Analysis(const common::Hash& code_hash, std::span<const uint8_t> code,
                                  const JumpTable& table) {
  auto it = analyses_.find(code_hash);
  if (it == analyses_.end())
    it = analyses_.emplace(code_hash, std::make_unique<const CodeAnalysis>(Analyze(code, table))).first;
  return *it->second;
}

Uint256* EVM::StackSpace(int frame_depth) {
  // Depth 1 uses slot 0. A depth of 0 would wrap to a huge index, so callers must already have
  // counted the frame.
  const size_t i = static_cast<size_t>(frame_depth - 1);
  // Growing the vector moves only the owning pointers; the stacks that outer frames are using stay
  // where they are.
  if (stacks_.size() <= i) stacks_.resize(i + 1);
  if (!stacks_[i]) {
    // Uint256 is trivially copyable and destructible: raw storage holds it.
    void* raw = std::malloc(sizeof(Uint256) * params::MaxStackHeight);
    if (raw == nullptr) throw std::bad_alloc();
    stacks_[i].reset(static_cast<Uint256*>(raw));
  }
  return stacks_[i].get();
}

ExecResult EVM::Run(Contract& contract, std::span<const uint8_t> input) {
  if (contract.CodeAddr) {
    if (const PrecompiledContract* p = Precompile(*contract.CodeAddr))
      return RunPrecompiledContract(*p, input, contract);
  }
  return interpreter_.Run(contract, input);
}

void EVM::PrepareAccessList(const common::Address& sender, const std::optional<common::Address>& to) {
  // Has to come first, since it empties the sets that the lines below fill.
  StateDB.PrepareAccessList();
  StateDB.AddAddressToAccessList(sender);
  if (to) StateDB.AddAddressToAccessList(*to);
  for (const common::Address& addr : precompiles_.Addresses()) StateDB.AddAddressToAccessList(addr);
  if (rules.IsShanghai()) StateDB.AddAddressToAccessList(Coinbase);
}

std::optional<support::Error> EVM::Refusal() const {
  // The empty error reads as success, so the calling code sees a skipped call as one that worked.
  if (vmConfig.NoRecursion && depth > 0) return support::Error();
  // depth counts the frames already running. With a limit of 1024, a call made at depth 1024 still
  // runs as frame 1025, and one made from that frame is refused.
  if (depth > params::MaxCallDepth) return support::Error(ErrDepth);
  return std::nullopt;
}

CallResult EVM::RunCode(Contract& contract, const common::Address& code_addr, std::span<const uint8_t> input,
                        int snapshot) {
  std::span<const uint8_t> code = StateDB.CodeView(code_addr);
  common::Hash code_hash;
  std::optional<common::Address> target;
  if (rules.IsPrague()) target = types::ParseDelegation(code);
  // In the delegated cases the called address is still what goes to SetCallCode, not the target. A
  // precompiled target therefore runs as empty code and not as the precompiled contract.
  if (!target) {
    code_hash = StateDB.GetCodeHash(code_addr);
  } else if (Precompile(*target) != nullptr) {
    code = {};
  } else {
    code = StateDB.CodeView(*target);
    code_hash = StateDB.GetCodeHash(*target);
  }
  contract.SetCallCode(code_addr, code_hash, code);
  ExecResult r = Run(contract, input);
  if (r.err) {
    // A REVERT gives back the gas it left; every other failure takes it all.
    if (r.err != ErrExecutionReverted) contract.Gas = 0;
    StateDB.RevertToSnapshot(snapshot);
  }
  return {std::move(r.data), contract.Gas, std::move(r.err)};
}

namespace {

// What every entry point returns before running anything.
template <class R>
R Refused(uint64_t gas, support::Error err = {}) {
  // Fields not set here keep their defaults: no output and, for a creation, the zero address. With
  // err left out the result is a success that ran nothing.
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
  if (!Affords(from, value)) return Refused<CallResult>(gas, ErrInsufficientBalance);

  // Taken before the account is created and the value moved, so a failing callee undoes both.
  const int snapshot = StateDB.Snapshot();
  if (!StateDB.Exist(addr)) {
    // From EIP158 on, a zero-value call to a missing account succeeds with its gas intact and must
    // return before CreateAccount, or it would leave an empty account behind.
    if (Precompile(addr) == nullptr && rules.IsEIP158() && value.IsZero()) return Refused<CallResult>(gas);
    StateDB.CreateAccount(addr);
  }
  // Runs for a zero value too, because the transfer also touches the callee, which lets an empty
  // one be removed when the transaction ends.
  Transfer(StateDB, from, addr, value);

  Contract contract(caller, AccountRef(addr), value, gas);
  return RunCode(contract, addr, input, snapshot);
}

CallResult EVM::CallCode(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                         uint64_t gas, const Uint256& value) {
  if (auto refusal = Refusal()) return Refused<CallResult>(gas, std::move(*refusal));
  const common::Address self = caller.Address();
  // The balance must cover value although no transfer follows: the code runs on the caller's own
  // account, so the value only becomes what the frame sees as CALLVALUE.
  if (!Affords(self, value)) return Refused<CallResult>(gas, ErrInsufficientBalance);

  const int snapshot = StateDB.Snapshot();
  Contract contract(caller, AccountRef(self), value, gas);
  return RunCode(contract, addr, input, snapshot);
}

CallResult EVM::DelegateCall(const ContractRef& caller, const common::Address& addr,
                             std::span<const uint8_t> input, uint64_t gas) {
  if (auto refusal = Refusal()) return Refused<CallResult>(gas, std::move(*refusal));

  const int snapshot = StateDB.Snapshot();
  Contract contract(caller, AccountRef(caller.Address()), Uint256(), gas);
  // Gives the frame the caller and value of the calling frame, replacing the zero value passed
  // above. With no value of its own to move, this call needs no balance check.
  contract.AsDelegate();
  return RunCode(contract, addr, input, snapshot);
}

CallResult EVM::StaticCall(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                           uint64_t gas) {
  if (auto refusal = Refusal()) return Refused<CallResult>(gas, std::move(*refusal));

  const int snapshot = StateDB.Snapshot();
  // A zero transfer touches the account, as a call without value does.
  StateDB.AddBalance(addr, support::BigInt());
  Contract contract(caller, AccountRef(addr), Uint256(), gas);
  // The old value is restored rather than false: when a static call makes another static call, the
  // outer one must stay read-only after the inner one returns.
  const bool was_read_only = read_only;
  read_only = true;
  CallResult r = RunCode(contract, addr, input, snapshot);
  read_only = was_read_only;
  return r;
}

CreateResult EVM::Create(const ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                         const Uint256& value) {
  if (auto refusal = Refusal()) return Refused<CreateResult>(gas, std::move(*refusal));
  const common::Address from = caller.Address();
  if (!Affords(from, value)) return Refused<CreateResult>(gas, ErrInsufficientBalance);

  const uint64_t nonce = StateDB.GetNonce(from);
  if (NonceExhausted(nonce)) return Refused<CreateResult>(gas, ErrNonceUintOverflow);
  // Raised before CreateAt takes its snapshot, so a creation that fails later still spends the
  // nonce. The address uses the old value: a creator at nonce 0 gets the address for 0 and is left
  // at 1.
  StateDB.SetNonce(from, nonce + 1);
  return CreateAt(caller, code, common::Hash(crypto::Keccak256(code)), gas, value, crypto::CreateAddress(from, nonce));
}

CreateResult EVM::Create2(const ContractRef& caller, std::span<const uint8_t> code, uint64_t gas,
                          const Uint256& value, const Uint256& salt) {
  if (auto refusal = Refusal()) return Refused<CreateResult>(gas, std::move(*refusal));
  const common::Address from = caller.Address();
  if (!Affords(from, value)) return Refused<CreateResult>(gas, ErrInsufficientBalance);

  const uint64_t nonce = StateDB.GetNonce(from);
  if (NonceExhausted(nonce)) return Refused<CreateResult>(gas, ErrNonceUintOverflow);
  StateDB.SetNonce(from, nonce + 1);
  const common::Hash code_hash(crypto::Keccak256(code));
  // keccak256(0xff ++ sender ++ salt ++ keccak256(init code))[12:]
  uint8_t preimage[1 + 20 + 32 + 32];
  // Layout of the 85 bytes: the marker at 0, the sender at 1 to 20, the salt at 21 to 52 and the
  // code hash at 53 to 84. The nonce is no part of it, so the address can be known in advance.
  preimage[0] = 0xff;
  std::copy(from.begin(), from.end(), preimage + 1);
  salt.ToBigEndian(preimage + 21);
  std::copy(code_hash.begin(), code_hash.end(), preimage + 53);
  const auto digest = crypto::Keccak256(preimage);
  common::Address address;
  address.SetBytes(std::span<const uint8_t>(digest).subspan(12));
  return CreateAt(caller, code, code_hash, gas, value, address);
}

CreateResult EVM::CreateAt(const ContractRef& caller, std::span<const uint8_t> code, const common::Hash& code_hash,
                           uint64_t gas, const Uint256& value, const common::Address& address) {
  // The new address counts as accessed even when the creation fails
  // (EIP-2929): it is added outside the creation's snapshot.
  if (rules.IsBerlin()) StateDB.AddAddressToAccessList(address);
  // From Byzantium on, an address that already has code, a nonce or storage
  // cannot be created again (EIPs 684 and 7610); the attempt takes all gas.
  if (rules.IsByzantium() && (StateDB.GetNonce(address) != 0 || StateDB.GetCodeSize(address) != 0 ||
                              StateDB.HasStorage(address))) {
    return Refused<CreateResult>(0, ErrContractAddressCollision);
  }
  const common::Address from = caller.Address();
  const int snapshot = StateDB.Snapshot();
  if (rules.IsByzantium()) StateDB.CreateContractAccount(address);
  else StateDB.CreateAccount(address);
  // Set before the init code runs, so contracts it creates in turn are numbered from 1.
  if (rules.IsEIP158()) StateDB.SetNonce(address, 1);
  Transfer(StateDB, from, address, value);

  Contract contract(caller, AccountRef(address), value, gas);
  contract.SetCode(code_hash, {code.begin(), code.end()});
  contract.CodeAddr = address;
  ExecResult r = Run(contract, {});

  // Oversized code has its own flag because before Byzantium it sets no error: the state is
  // reverted and the gas taken, yet the caller sees a success with the address.
  const bool too_large = !r.err && r.data.size() > params::MaxContractCodeSize;
  if (too_large && rules.IsByzantium()) r.err = ErrMaxCodeSizeExceeded;
  if (!r.err && !too_large && rules.IsLondon() && !r.data.empty() && r.data[0] == 0xEF) r.err = ErrInvalidCode;
  if (!r.err && !too_large) {
    // The size check above bounds this product. At 200 gas a byte, 100 bytes cost 20000, so a
    // frame with less left stores nothing.
    if (contract.UseGas(r.data.size() * params::GasCodeDepositByte)) {
      StateDB.SetCode(address, r.data);
    } else {
      r.err = ErrCodeStoreOutOfGas;
    }
  }
  // The one failure that is not rolled back is an unpaid code deposit before Homestead: the
  // account stays with its value and empty code, and the remaining gas is returned.
  if (too_large || (r.err && (rules.IsHomestead() || r.err != ErrCodeStoreOutOfGas))) {
    // Oversized code without an error also differs from a revert, so it loses its gas here too.
    if (r.err != ErrExecutionReverted) contract.Gas = 0;
    StateDB.RevertToSnapshot(snapshot);
  }
  // After a failure only a REVERT may hand output back; code that was refused or not paid for must
  // not show up as return data.
  if (r.err && r.err != ErrExecutionReverted) r.data.clear();
  return {std::move(r.data), address, contract.Gas, std::move(r.err)};
}

}  // namespace tarncore::core::vm
