// The rule set a header's block runs under, and that of the block to follow
// a header: what every caller holding a header asks instead of resolving the
// configuration's schedule itself.
#pragma once

#include <cstdint>

#include "tarncore/core/types/header.h"
#include "tarncore/params/config.h"

namespace tarncore::core::types {

// Whether the block is past the merge (EIP-3675): the chain has a terminal
// total difficulty and the block's difficulty is 0. The block rules make
// difficulty 0 come exactly with a parent whose total difficulty reached the
// terminal one, so the header alone tells.
bool IsPostMerge(const params::ChainConfig& config, const Header& header);

// The header's time, saturated to 64 bits (the schedule's unit).
uint64_t HeaderTime(const Header& header);

// The rules of the header's block.
params::Rules HeaderRules(const params::ChainConfig& config, const Header& header);

// The rules of the next block on parent, for admission and the API: number
// parent + 1 at the earliest time it may have (parent's time + 1), past the
// merge when parent is, or when the chain starts merged (terminal total
// difficulty 0). The block after the terminal proof-of-work block of a chain
// that merges later counts as before the merge here; its builder knows
// better (ChainConfig::IsPostMerge with the parent's total difficulty).
params::Rules NextBlockRules(const params::ChainConfig& config, const Header& parent);

}  // namespace tarncore::core::types
