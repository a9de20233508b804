// The proof-of-work difficulty of a block from its parent and timestamp,
// with the exponential "bomb" that doubles every 100,000 blocks.
#pragma once

#include <cstdint>

#include "support/big_int.h"
#include "tarncore/core/types/header.h"
#include "tarncore/params/config.h"

namespace tarncore::consensus::ethash {

namespace types = core::types;

// The difficulty of a child of parent at time: from Byzantium on the rule of
// EIP-100 with the bomb delayed (3 million blocks from Byzantium, 5 million
// from Constantinople, 9 million from Muir Glacier); the Homestead rule when
// the Homestead rules apply to the child's number; else the Frontier rule.
support::BigInt CalcDifficulty(const params::ChainConfig& config, const support::BigInt& time,
                               const types::Header& parent);

// The parent fields the difficulty depends on.
struct ParentInfo {
  support::BigInt time;
  support::BigInt number;
  support::BigInt difficulty;
};

// parent + parent/2048 × max(1 − (time − parent time)/10, −99), at least
// MinimumDifficulty, plus the bomb.
support::BigInt CalcDifficultyHomestead(const support::BigInt& time, const ParentInfo& parent);

// EIP-100: parent + parent/2048 × max((2 when the parent has uncles, else 1)
// − (time − parent time)/9, −99), at least MinimumDifficulty, plus the bomb
// of the block number bomb_delay blocks earlier.
support::BigInt CalcDifficultyByzantium(const support::BigInt& time, const ParentInfo& parent, bool parent_has_uncles,
                                        uint64_t bomb_delay);

// parent ± parent/2048 (up when the block came within duration_limit seconds
// of its parent), at least MinimumDifficulty; plus the bomb, and at least
// MinimumDifficulty again. The network's duration limit is DurationLimit;
// other values serve only old test networks.
support::BigInt CalcDifficultyFrontier(const support::BigInt& time, const ParentInfo& parent,
                                       uint64_t duration_limit);

}  // namespace tarncore::consensus::ethash
