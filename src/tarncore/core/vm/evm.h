// EVM: the virtual machine of one transaction (or one call from outside).
//
// It carries the block and transaction Context, the world state, the chain's
// rule set at the block, and the one Interpreter that runs its frames. Code
// is entered through Call, CallCode, DelegateCall and Create, which nest as
// contracts call each other (at most params::MaxCallDepth frames deep).
//
// Not safe for use by two threads at once, except Cancel, which any thread
// may call to stop the execution before its next instruction.
#pragma once

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/set_code.h"
#include "tarncore/core/vm/analysis.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/gas.h"
#include "tarncore/core/vm/interpreter.h"
#include "tarncore/core/vm/state_db.h"
#include "tarncore/params/config.h"

namespace tarncore::core::vm {

using support::Uint256;


// The block and transaction environment.
struct Context {
  // Whether addr holds at least amount.
  std::function<bool(StateDB&, const common::Address& addr, const Uint256& amount)> CanTransfer;
  // Moves amount from one balance to another.
  std::function<void(StateDB&, const common::Address& from, const common::Address& to, const Uint256& amount)>
      Transfer;
  // Hash of the ancestor block with that number.
  std::function<common::Hash(uint64_t number)> GetHash;

  common::Address Origin;  // sender of the transaction
  support::BigInt GasPrice;
  common::Address Coinbase;
  support::BigInt GasLimit;
  support::BigInt BlockNumber;
  support::BigInt Time;
  support::BigInt Difficulty;
  // The block's mixHash when it is past the merge (EIP-4399): DIFFICULTY's
  // opcode answers it from Paris on (PREVRANDAO). Its presence marks the
  // block as past the merge for the rules EVM resolves itself.
  std::optional<common::Hash> Random;
  support::BigInt BaseFee;  // from London on (EIP-1559); zero before
  // The base fee per blob gas (EIP-7516); 1, its least, on a chain that
  // carries no blobs.
  support::BigInt BlobBaseFee = support::BigInt(1);
  // The versioned hashes of the transaction's blobs (EIP-4844).
  std::vector<common::Hash> BlobHashes;
};

struct CallResult {
  std::vector<uint8_t> ret;
  uint64_t gas_left = 0;
  support::Error err;
};

struct CreateResult {
  std::vector<uint8_t> ret;
  common::Address address;
  uint64_t gas_left = 0;
  support::Error err;
};

// Stands in for the calls and creations that running code makes, when set in
// Config (a test harness records them instead of running them). Top-level
// entries through EVM are not affected.
class NestedCallHandler {
 public:
  enum class Kind { kCall, kCallCode, kDelegateCall, kStaticCall };
  virtual CallResult Call(EVM& evm, Kind kind, Contract& caller, const common::Address& to,
                          std::span<const uint8_t> input, uint64_t gas, const Uint256& value) = 0;
  virtual CreateResult Create(EVM& evm, Contract& caller, std::span<const uint8_t> code, uint64_t gas,
                              const Uint256& value) = 0;

 protected:
  ~NestedCallHandler() = default;
};

class EVM : public Context {
 public:
  // Under the configuration's rules at the block, or the rules given (a
  // rule set a configuration cannot schedule yet, in tests and tools).
  EVM(Context ctx, vm::StateDB& statedb, const params::ChainConfig& chain_config, Config vm_config,
      std::optional<params::Rules> rules = std::nullopt);
  EVM(const EVM&) = delete;
  EVM& operator=(const EVM&) = delete;
  ~EVM();

  // Stops every later instruction of this EVM. Callable from any thread.
  void Cancel() { abort_.store(1, std::memory_order_relaxed); }
  bool Cancelled() const { return abort_.load(std::memory_order_relaxed) != 0; }
  const std::atomic<uint32_t>& AbortFlag() const { return abort_; }

  const params::ChainConfig& ChainConfig() const { return chain_config_; }
  Interpreter& GetInterpreter() { return interpreter_; }

  // Runs the code at addr with input, transferring value from caller.
  CallResult Call(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                  uint64_t gas, const Uint256& value);
  // Runs the code at addr on the caller's own account.
  CallResult CallCode(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                      uint64_t gas, const Uint256& value);
  // Runs the code at addr on the caller's account with the calling frame's
  // caller and value. caller must be a running Contract.
  CallResult DelegateCall(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                          uint64_t gas);
  // Runs the code at addr with every change to the state forbidden, in it
  // and in all it calls (from Byzantium on).
  CallResult StaticCall(const ContractRef& caller, const common::Address& addr, std::span<const uint8_t> input,
                        uint64_t gas);
  // Creates a contract from init code at the address of the caller's nonce.
  CreateResult Create(const ContractRef& caller, std::span<const uint8_t> code, uint64_t gas, const Uint256& value);
  // Creates a contract at the address of the caller, salt and init code
  // (EIP-1014, from Constantinople on).
  CreateResult Create2(const ContractRef& caller, std::span<const uint8_t> code, uint64_t gas, const Uint256& value,
                       const Uint256& salt);

  // EIP-2929, from Berlin on: empties the accessed sets for a new
  // transaction and adds the sender, the recipient (a creation adds its new
  // address itself), the precompiled contracts, and from Shanghai on the
  // coinbase (EIP-3651).
  void PrepareAccessList(const common::Address& sender, const std::optional<common::Address>& to);

  // From Prague on, the address whose code runs when addr is called: the
  // target of addr's delegation designator (EIP-7702). None for any other
  // code, and before Prague.
  std::optional<common::Address> DelegationTarget(const common::Address& addr) {
    if (!rules.IsPrague() || StateDB.GetCodeSize(addr) != types::kDelegationCodeSize) return std::nullopt;
    return types::ParseDelegation(StateDB.CodeView(addr));
  }

  // The precompiled contract at addr under this EVM's rule set, or null.
  const PrecompiledContract* Precompile(const common::Address& addr) const { return precompiles_.At(addr); }

  vm::StateDB& StateDB;
  int depth = 0;  // interpreter frames running now
  Config vmConfig;

  // The rules of the block and the context numbers as words (modulo
  // 2^256), fixed at construction; difficulty_word is PREVRANDAO from Paris
  // on.
  const params::Rules rules;
  // Set while a static call runs: state changes fail the frame.
  bool read_only = false;
  // SSTORE's metering under these rules (gas.h).
  const NetSstore net_sstore;
  Uint256 gas_price_word, gas_limit_word, number_word, time_word, difficulty_word, chain_id_word, base_fee_word,
      blob_base_fee_word;

  // The output of the last call or creation the running frame made
  // (RETURNDATASIZE, RETURNDATACOPY); emptied when a frame starts.
  std::vector<uint8_t> return_data;

  // The analysis of code (jump destinations, blocks) under this EVM's
  // instruction table, computed once per code hash.
  const CodeAnalysis& Analysis(const common::Hash& code_hash, std::span<const uint8_t> code, const JumpTable& table);
  // Stack space for a frame at the given depth (1-based), reused across
  // frames of that depth.
  Uint256* StackSpace(int frame_depth);

 private:
  // Whether from holds value: any account holds zero, which most calls
  // move, without asking the context.
  bool Affords(const common::Address& from, const Uint256& value) {
    return value.IsZero() || CanTransfer(StateDB, from, value);
  }
  // The guards every entry point starts with: an error value (nil for a
  // call that NoRecursion skips) when the call must not run.
  std::optional<support::Error> Refusal() const;
  // Loads the code at code_addr into contract and runs it; a failed frame
  // loses its gas and its state changes back to snapshot. From Prague on a
  // delegation designator at code_addr runs its target's code, just one
  // step (a designator there runs as code), and a precompiled target's as
  // empty code (EIP-7702).
  CallResult RunCode(Contract& contract, const common::Address& code_addr, std::span<const uint8_t> input,
                     int snapshot);
  // Runs a frame: a precompiled contract at CodeAddr, or the interpreter.
  ExecResult Run(Contract& contract, std::span<const uint8_t> input);
  // From Byzantium on a creator whose nonce cannot be raised (EIP-2681)
  // creates nothing and keeps its gas.
  bool NonceExhausted(uint64_t nonce) const { return rules.IsByzantium() && nonce == UINT64_MAX; }
  // Create and Create2 once the address is known (the caller's nonce already
  // raised).
  CreateResult CreateAt(const ContractRef& caller, std::span<const uint8_t> code, const common::Hash& code_hash,
                        uint64_t gas, const Uint256& value, const common::Address& address);

  const params::ChainConfig& chain_config_;
  const PrecompileSet& precompiles_;
  std::atomic<uint32_t> abort_{0};
  Interpreter interpreter_;
  std::unordered_map<common::Hash, std::unique_ptr<const CodeAnalysis>> analyses_;
  // Stack space per depth, left uninitialised (words are written before
  // they are read): a deep call chain must not pay for zeroing and mapping
  // 32 KiB per level.
  struct FreeStack {
    void operator()(Uint256* p) const { std::free(p); }
  };
  std::vector<std::unique_ptr<Uint256[], FreeStack>> stacks_;
};

// Words for addresses and hashes.
// The address is the low 20 bytes of the word, big-endian. Both are moved
// in pieces of 8, 8 and 4 bytes, the way addresses are compared and hashed,
// so that a load that follows a store finds it whole.
inline Uint256 AddressToWord(const common::Address& a) {
  uint64_t hi, mid;
  uint32_t lo;
  std::memcpy(&hi, a.data(), 8);
  std::memcpy(&mid, a.data() + 8, 8);
  std::memcpy(&lo, a.data() + 16, 4);
  hi = __builtin_bswap64(hi);
  mid = __builtin_bswap64(mid);
  const uint64_t low = __builtin_bswap32(lo);
  return {(mid << 32) | low, (hi << 32) | (mid >> 32), hi >> 32, 0};
}
inline common::Address WordToAddress(const Uint256& w) {
  const uint64_t hi = __builtin_bswap64((w.w[2] << 32) | (w.w[1] >> 32));
  const uint64_t mid = __builtin_bswap64((w.w[1] << 32) | (w.w[0] >> 32));
  const uint32_t lo = __builtin_bswap32(static_cast<uint32_t>(w.w[0]));
  common::Address a;
  std::memcpy(a.data(), &hi, 8);
  std::memcpy(a.data() + 8, &mid, 8);
  std::memcpy(a.data() + 16, &lo, 4);
  return a;
}
inline Uint256 HashToWord(const common::Hash& h) { return Uint256::FromBigEndian32(h.data()); }
inline common::Hash WordToHash(const Uint256& w) {
  common::Hash h;
  w.ToBigEndian(h.data());
  return h;
}
// The value modulo 2^256 (the magnitude for a negative value).
Uint256 BigToWord(const support::BigInt& v);
support::BigInt WordToBig(const Uint256& w);

}  // namespace tarncore::core::vm
