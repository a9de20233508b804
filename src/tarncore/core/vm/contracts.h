// Precompiled contracts: accounts whose behaviour is built in.
//
// Each contract is a pure function from input bytes to output bytes or a
// failure, with a gas function that prices an input. A contract whose price
// changed between rule sets appears once per price (kModexpByzantium,
// kModexpBerlin, ...); a PrecompileSet maps the addresses of one rule set to
// its contracts. The EVM, the tests and the benchmarks share these objects.
//
// A failure consumes all the gas the call was given (the caller treats it as
// an exceptional halt); a contract that answers "no" (ecrecover of a bad
// signature, P256VERIFY of a wrong one) returns empty output instead.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/vm/interpreter.h"
#include "tarncore/params/fork.h"

namespace tarncore::core::vm {

class Contract;

struct PrecompiledContract {
  using GasFn = uint64_t (*)(std::span<const uint8_t> input);
  using RunFn = support::Result<std::vector<uint8_t>> (*)(std::span<const uint8_t> input);

  std::string_view name;  // as eth_config names it (EIP-7910): "ECREC", "MODEXP", ...
  GasFn gas;
  RunFn run;

  uint64_t RequiredGas(std::span<const uint8_t> input) const { return gas(input); }
  support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) const { return run(input); }
};

// 0x01-0x04, the same price under every rule set.
extern const PrecompiledContract kEcrecover, kSha256, kRipemd160, kIdentity;
// 0x05 MODEXP: EIP-198, with EIP-2565's price from Berlin and EIPs 7823 (at
// most 1024 bytes per length) and 7883 (price) from Osaka.
extern const PrecompiledContract kModexpByzantium, kModexpBerlin, kModexpOsaka;
// 0x06 ECADD, 0x07 ECMUL, 0x08 ECPAIRING on bn254 (EIPs 196, 197), at
// Byzantium's prices and Istanbul's (EIP-1108).
extern const PrecompiledContract kBn254AddByzantium, kBn254MulByzantium, kBn254PairingByzantium;
extern const PrecompiledContract kBn254AddIstanbul, kBn254MulIstanbul, kBn254PairingIstanbul;
// 0x09 BLAKE2F (EIP-152), 1 gas per round.
extern const PrecompiledContract kBlake2F;
// 0x0a point evaluation (EIP-4844), 50000 gas.
extern const PrecompiledContract kPointEvaluation;
// 0x0b-0x11 BLS12-381 (EIP-2537).
extern const PrecompiledContract kBls12G1Add, kBls12G1Msm, kBls12G2Add, kBls12G2Msm, kBls12PairingCheck,
    kBls12MapFpToG1, kBls12MapFp2ToG2;
// 0x100 P256VERIFY (EIP-7951), 6900 gas.
extern const PrecompiledContract kP256Verify;

// The contracts of one rule set by address. Addresses are 18 zero bytes and
// a 16-bit number of at most 0x100.
class PrecompileSet {
 public:
  struct Entry {
    uint16_t address;
    const PrecompiledContract* contract;
  };
  PrecompileSet() = default;
  explicit PrecompileSet(std::initializer_list<Entry> entries) : PrecompileSet(PrecompileSet(), entries) {}
  // base with the given addresses added or given other contracts.
  PrecompileSet(const PrecompileSet& base, std::initializer_list<Entry> changes);

  // The contract at addr, or null.
  const PrecompiledContract* At(const common::Address& addr) const {
    // The 18 leading bytes as two words and a half: most addresses differ
    // from zero in the first.
    uint64_t w0, w1;
    uint16_t w2;
    std::memcpy(&w0, addr.data(), 8);
    std::memcpy(&w1, addr.data() + 8, 8);
    std::memcpy(&w2, addr.data() + 16, 2);
    if ((w0 | w1 | w2) != 0) return nullptr;
    const unsigned n = unsigned{addr[18]} << 8 | addr[19];
    return n < by_number_.size() ? by_number_[n] : nullptr;
  }
  // The addresses of the set, in ascending order (the accounts that EIP-2929
  // counts as accessed from the start of a transaction).
  std::span<const common::Address> Addresses() const { return addresses_; }

 private:
  std::array<const PrecompiledContract*, 0x101> by_number_{};
  std::vector<common::Address> addresses_;
};

// The sets as the rule sets changed them. Homestead's four serve Frontier to
// EIP158; Byzantium's Constantinople and Petersburg; Berlin's London, Paris
// and Shanghai.
const PrecompileSet& HomesteadPrecompiles();
const PrecompileSet& ByzantiumPrecompiles();
const PrecompileSet& IstanbulPrecompiles();
const PrecompileSet& BerlinPrecompiles();
const PrecompileSet& CancunPrecompiles();
const PrecompileSet& PraguePrecompiles();
const PrecompileSet& OsakaPrecompiles();

// The set of a rule set: the one place that decides which contracts exist
// and what they cost under each.
const PrecompileSet& PrecompiledContractsFor(params::Fork fork);

// Charges the contract's required gas ("out of gas" when the frame has too
// little) and runs it.
ExecResult RunPrecompiledContract(const PrecompiledContract& p, std::span<const uint8_t> input, Contract& contract);

}  // namespace tarncore::core::vm
