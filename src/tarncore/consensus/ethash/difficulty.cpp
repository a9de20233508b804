#include "tarncore/consensus/ethash/difficulty.h"

#include "tarncore/core/types/derive_sha.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::ethash {
namespace {

using support::BigInt;

const BigInt& MinimumDifficulty() {
  static const BigInt v = BigInt::FromUint64(params::MinimumDifficulty);
  return v;
}

// 2^(period − 2) for period = child number / 100000 when period > 1, else 0;
// the child number counts delay blocks fewer (never below 0).
BigInt Bomb(const BigInt& parent_number, uint64_t delay = 0) {
  BigInt child = parent_number + BigInt(1);
  const BigInt d = BigInt::FromUint64(delay);
  child = child < d ? BigInt(0) : child - d;
  const BigInt period = child.Quo(BigInt(100000));
  if (period <= BigInt(1)) return BigInt(0);
  // A period past 2^64 is far beyond any chain; the shift would not fit.
  return BigInt(1).Lsh(static_cast<size_t>(period.LowUint64() - 2));
}

}  // namespace

BigInt CalcDifficulty(const params::ChainConfig& config, const BigInt& time, const types::Header& parent) {
  const ParentInfo info{parent.Time, parent.Number, parent.Difficulty};
  const BigInt number = parent.Number + BigInt(1);
  if (config.IsByzantium(number)) {
    // The bomb's delays: EIP-649, 1234, 2384, and Arrow and Gray Glacier's
    // (EIP-4345, 5133), each where its key is scheduled.
    const uint64_t delay = config.IsGrayGlacier(number)      ? 11400000
                           : config.IsArrowGlacier(number)   ? 10700000
                           : config.IsMuirGlacier(number)    ? 9000000
                           : config.IsConstantinople(number) ? 5000000
                                                             : 3000000;
    return CalcDifficultyByzantium(time, info, parent.UncleHash != types::EmptyUncleHash, delay);
  }
  if (config.IsHomestead(number)) return CalcDifficultyHomestead(time, info);
  return CalcDifficultyFrontier(time, info, params::DurationLimit);
}

BigInt CalcDifficultyHomestead(const BigInt& time, const ParentInfo& parent) {
  // x = max(1 − (time − parent time) / 10, −99), with integer division
  // rounding toward zero; time precedes parent time only in the vectors.
  BigInt x = BigInt(1) - (time - parent.time).Quo(BigInt(10));
  if (x < BigInt(-99)) x = BigInt(-99);
  BigInt d = parent.difficulty + parent.difficulty.Quo(BigInt(params::DifficultyBoundDivisor)) * x;
  if (d < MinimumDifficulty()) d = MinimumDifficulty();
  return d + Bomb(parent.number);
}

BigInt CalcDifficultyByzantium(const BigInt& time, const ParentInfo& parent, bool parent_has_uncles,
                               uint64_t bomb_delay) {
  BigInt x = BigInt(parent_has_uncles ? 2 : 1) - (time - parent.time).Quo(BigInt(9));
  if (x < BigInt(-99)) x = BigInt(-99);
  BigInt d = parent.difficulty + parent.difficulty.Quo(BigInt(params::DifficultyBoundDivisor)) * x;
  if (d < MinimumDifficulty()) d = MinimumDifficulty();
  return d + Bomb(parent.number, bomb_delay);
}

BigInt CalcDifficultyFrontier(const BigInt& time, const ParentInfo& parent, uint64_t duration_limit) {
  const BigInt adjust = parent.difficulty.Quo(BigInt(params::DifficultyBoundDivisor));
  BigInt d = (time - parent.time) < BigInt::FromUint64(duration_limit) ? parent.difficulty + adjust
                                                                        : parent.difficulty - adjust;
  if (d < MinimumDifficulty()) d = MinimumDifficulty();
  d += Bomb(parent.number);
  if (d < MinimumDifficulty()) d = MinimumDifficulty();
  return d;
}

}  // namespace tarncore::consensus::ethash
