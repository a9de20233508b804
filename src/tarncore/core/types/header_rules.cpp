/*
 * Turns a header into the three inputs ChainConfig::Rules takes: a number, a 64-bit time and
 * whether the block is past the merge. HeaderRules passes the header's own values, while
 * NextBlockRules moves the parent's one block on.
 */
#include "tarncore/core/types/header_rules.h"

namespace tarncore::core::types {

bool IsPostMerge(const params::ChainConfig& config, const Header& header) {
  return config.TerminalTotalDifficulty.has_value() && header.Difficulty.Sign() == 0;
}

uint64_t HeaderTime(const Header& header) { return header.Time.IsUint64() ? header.Time.Uint64() : UINT64_MAX; }

params::Rules HeaderRules(const params::ChainConfig& config, const Header& header) {
  return config.Rules(header.Number, HeaderTime(header), IsPostMerge(config, header));
}

params::Rules NextBlockRules(const params::ChainConfig& config, const Header& parent) {
  const uint64_t time = HeaderTime(parent);
  const bool merged_from_start = config.TerminalTotalDifficulty && config.TerminalTotalDifficulty->Sign() == 0;
  // A saturated time stays at the maximum, since adding 1 would wrap to 0 and select the rules of
  // the earliest time.
  return config.Rules(parent.Number + support::BigInt(1), time == UINT64_MAX ? time : time + 1,
                      merged_from_start || IsPostMerge(config, parent));
}

}  // namespace tarncore::core::types
