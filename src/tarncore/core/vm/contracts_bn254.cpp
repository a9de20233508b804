// 0x06 ECADD, 0x07 ECMUL, 0x08 ECPAIRING on the bn254 curve (EIPs 196 and
// 197), at Byzantium's prices and Istanbul's (EIP-1108). The arithmetic and
// the input rules are the curve library's.
#include "curves/bn254_contracts.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"

namespace tarncore::core::vm {
namespace {

constexpr size_t kPairSize = 192;  // a G1 point and a G2 point

template <size_t N>
support::Result<std::vector<uint8_t>> Output(const std::optional<std::array<uint8_t, N>>& out) {
  if (!out) return support::Fail(ErrCurveInvalidInput);
  return std::vector<uint8_t>(out->begin(), out->end());
}

support::Result<std::vector<uint8_t>> Add(std::span<const uint8_t> input) { return Output(curves::bn254::EcAdd(input)); }
support::Result<std::vector<uint8_t>> Mul(std::span<const uint8_t> input) { return Output(curves::bn254::EcMul(input)); }
support::Result<std::vector<uint8_t>> Pairing(std::span<const uint8_t> input) {
  return Output(curves::bn254::EcPairing(input));
}

uint64_t AddGasByzantium(std::span<const uint8_t>) { return 500; }
uint64_t AddGasIstanbul(std::span<const uint8_t>) { return 150; }
uint64_t MulGasByzantium(std::span<const uint8_t>) { return 40000; }
uint64_t MulGasIstanbul(std::span<const uint8_t>) { return 6000; }
// Priced per whole pair; a length that is not a multiple fails when run.
uint64_t PairingGasByzantium(std::span<const uint8_t> input) { return 100000 + 80000 * (input.size() / kPairSize); }
uint64_t PairingGasIstanbul(std::span<const uint8_t> input) { return 45000 + 34000 * (input.size() / kPairSize); }

}  // namespace

const PrecompiledContract kBn254AddByzantium{"BN254_ADD", AddGasByzantium, Add};
const PrecompiledContract kBn254AddIstanbul{"BN254_ADD", AddGasIstanbul, Add};
const PrecompiledContract kBn254MulByzantium{"BN254_MUL", MulGasByzantium, Mul};
const PrecompiledContract kBn254MulIstanbul{"BN254_MUL", MulGasIstanbul, Mul};
const PrecompiledContract kBn254PairingByzantium{"BN254_PAIRING", PairingGasByzantium, Pairing};
const PrecompiledContract kBn254PairingIstanbul{"BN254_PAIRING", PairingGasIstanbul, Pairing};

}  // namespace tarncore::core::vm
