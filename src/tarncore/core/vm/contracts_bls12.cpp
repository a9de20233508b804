// 0x0a point evaluation (EIP-4844) and 0x0b-0x11 BLS12-381 (EIP-2537, final
// version): prices here, the arithmetic and the input rules in the curve
// library.
#include <algorithm>
#include <array>
#include <string>

#include "curves/bls12_381_precompiles.h"
#include "curves/kzg_point_evaluation.h"
#include "tarncore/core/vm/contracts.h"

namespace tarncore::core::vm {
namespace {

namespace bls = curves::bls12_381;

// The library's reason for refusing an input becomes the call's error.
template <bls::Output (*F)(std::span<const uint8_t>)>
support::Result<std::vector<uint8_t>> Run(std::span<const uint8_t> input) {
  // F is a template argument and not a parameter, so each instance is a plain function that fits
  // PrecompiledContract's run pointer.
  auto out = F(input);
  if (!out) return support::Fail(support::Error::New(std::string(bls::ErrorText(out.error()))));
  return std::move(*out);
}

// EIP-2537's MSM discounts in thousandths for k = 1..128 points; every
// larger k gets the last.
constexpr std::array<uint16_t, 128> kG1Discount = {
    1000, 949, 848, 797, 764, 750, 738, 728, 719, 712, 705, 698, 692, 687, 682, 677, 673, 669, 665, 661, 658, 654,
    651,  648, 645, 642, 640, 637, 635, 632, 630, 627, 625, 623, 621, 619, 617, 615, 613, 611, 609, 608, 606, 604,
    603,  601, 599, 598, 596, 595, 593, 592, 591, 589, 588, 586, 585, 584, 582, 581, 580, 579, 577, 576, 575, 574,
    573,  572, 570, 569, 568, 567, 566, 565, 564, 563, 562, 561, 560, 559, 558, 557, 556, 555, 554, 553, 552, 551,
    550,  549, 548, 547, 547, 546, 545, 544, 543, 542, 541, 540, 540, 539, 538, 537, 536, 536, 535, 534, 533, 532,
    532,  531, 530, 529, 528, 528, 527, 526, 525, 525, 524, 523, 522, 522, 521, 520, 520, 519};
// Entry k - 1 belongs to k pairs, as in the G1 table. Here two pairs still pay the full 1000,
// where G1 already drops to 949.
constexpr std::array<uint16_t, 128> kG2Discount = {
    1000, 1000, 923, 884, 855, 832, 812, 796, 782, 770, 759, 749, 740, 732, 724, 717, 711, 704, 699, 693, 688, 683,
    679,  674,  670, 666, 663, 659, 655, 652, 649, 646, 643, 640, 637, 634, 632, 629, 627, 624, 622, 620, 618, 615,
    613,  611,  609, 607, 606, 604, 602, 600, 598, 597, 595, 593, 592, 590, 589, 587, 586, 584, 583, 582, 580, 579,
    578,  576,  575, 574, 573, 571, 570, 569, 568, 567, 566, 565, 563, 562, 561, 560, 559, 558, 557, 556, 555, 554,
    553,  552,  552, 551, 550, 549, 548, 547, 546, 545, 545, 544, 543, 542, 541, 541, 540, 539, 538, 537, 537, 536,
    535,  535,  534, 533, 532, 532, 531, 530, 530, 529, 528, 528, 527, 526, 526, 525, 524, 524};

// k·cost·discount(k)/1000 for k = floor(len / pair size); 0 for no pair
// (the run then fails).
uint64_t MsmGas(size_t input_size, size_t pair_size, uint64_t cost, const std::array<uint16_t, 128>& discount) {
  // Bytes beyond the last whole pair are not priced: 321 bytes at 160 per pair count as 2. The
  // zero case must leave early, because k - 1 would otherwise wrap and index far outside the
  // table.
  const uint64_t k = input_size / pair_size;
  if (k == 0) return 0;
  // The index is capped at the last entry, so 300 pairs read entry 127. Dividing last means
  // rounding down just once: 3 G2 pairs cost 3 * 22500 * 923 / 1000 = 62302, from 62302.5.
  return k * cost * discount[std::min<uint64_t>(k, discount.size()) - 1] / 1000;
}

// The flat prices ignore the input, so one of the wrong length is charged in full before the run
// refuses it.
uint64_t G1AddGas(std::span<const uint8_t>) { return 375; }
uint64_t G2AddGas(std::span<const uint8_t>) { return 600; }
// 12000 is the price of one pair before the discount: one pair costs 12000, two cost 2 * 12000 *
// 949 / 1000 = 22776.
uint64_t G1MsmGas(std::span<const uint8_t> input) {
  return MsmGas(input.size(), bls::kG1MsmPairSize, 12000, kG1Discount);
}
// Same formula with the G2 table and a base of 22500, so two pairs cost exactly 45000.
uint64_t G2MsmGas(std::span<const uint8_t> input) {
  return MsmGas(input.size(), bls::kG2MsmPairSize, 22500, kG2Discount);
}
// A base price plus one charge per whole pair: 3 pairs cost 37700 + 97800 = 135500, with or
// without a stray byte after them. No input at all still costs the base.
uint64_t PairingGas(std::span<const uint8_t> input) { return 37700 + 32600 * (input.size() / bls::kPairingPairSize); }
uint64_t MapFpToG1Gas(std::span<const uint8_t>) { return 5500; }
uint64_t MapFp2ToG2Gas(std::span<const uint8_t>) { return 23800; }
uint64_t PointEvaluationGas(std::span<const uint8_t>) { return 50000; }

}  // namespace

// Point evaluation can share Run with the BLS12-381 operations because its library function has
// the same signature. Each entry must join the gas and run functions of the same operation; the
// compiler cannot tell a mix-up, since all of them have the same types.
const PrecompiledContract kPointEvaluation{"KZG_POINT_EVALUATION", PointEvaluationGas, Run<bls::PointEvaluation>};
const PrecompiledContract kBls12G1Add{"BLS12_G1ADD", G1AddGas, Run<bls::G1Add>};
const PrecompiledContract kBls12G1Msm{"BLS12_G1MSM", G1MsmGas, Run<bls::G1Msm>};
const PrecompiledContract kBls12G2Add{"BLS12_G2ADD", G2AddGas, Run<bls::G2Add>};
const PrecompiledContract kBls12G2Msm{"BLS12_G2MSM", G2MsmGas, Run<bls::G2Msm>};
const PrecompiledContract kBls12PairingCheck{"BLS12_PAIRING_CHECK", PairingGas, Run<bls::PairingCheck>};
const PrecompiledContract kBls12MapFpToG1{"BLS12_MAP_FP_TO_G1", MapFpToG1Gas, Run<bls::MapFpToG1>};
const PrecompiledContract kBls12MapFp2ToG2{"BLS12_MAP_FP2_TO_G2", MapFp2ToG2Gas, Run<bls::MapFp2ToG2>};

}  // namespace tarncore::core::vm
