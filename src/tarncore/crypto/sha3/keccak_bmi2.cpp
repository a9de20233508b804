// The permutation compiled for BMI1/BMI2 (see CMakeLists.txt); chosen at
// run time only on processors that have both.
#include "tarncore/crypto/sha3/keccak_rounds.h"

namespace tarncore::crypto::sha3::internal {

void KeccakF1600Bmi2(std::array<uint64_t, 25>& state) { Permute(state); }

}  // namespace tarncore::crypto::sha3::internal
