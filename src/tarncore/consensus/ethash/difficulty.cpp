#include "tarncore/consensus/ethash/difficulty.h"

#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::ethash {
namespace {

using support::BigInt;

const BigInt& MinimumDifficulty() {
  static const BigInt v = BigInt::FromUint64(params::MinimumDifficulty);
  return v;
}

// 2^(period − 2) for period = child number / 100000 when period > 1, else 0.
BigInt Bomb(const BigInt& parent_number) {
  const BigInt period = (parent_number + BigInt(1)).Quo(BigInt(100000));
  if (period <= BigInt(1)) return BigInt(0);
  // A period past 2^64 is far beyond any chain; the shift would not fit.
  return BigInt(1).Lsh(static_cast<size_t>(period.LowUint64() - 2));
}

}  // namespace

BigInt CalcDifficulty(const params::ChainConfig& config, const BigInt& time, const types::Header& parent) {
  const ParentInfo info{parent.Time, parent.Number, parent.Difficulty};
  if (config.IsHomestead(parent.Number + BigInt(1))) return CalcDifficultyHomestead(time, info);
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
