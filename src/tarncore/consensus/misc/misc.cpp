/*
 * Checks a header against two fork rules of the chain configuration, the DAO extra data and the
 * EIP150 block hash, and returns an empty error when a rule does not apply. Both functions are
 * stateless.
 */
#include "tarncore/consensus/misc/misc.h"

#include <algorithm>

#include "support/go_format.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {

support::Error VerifyDAOHeaderExtraData(const params::ChainConfig& config, const support::BigInt& number,
                                        std::span<const uint8_t> extra) {
  if (!config.DAOForkBlock.has_value()) return {};
  const support::BigInt& fork = *config.DAOForkBlock;
  // The range is half open: with a fork at 1920000 and a range of 10, blocks 1920000 to 1920009
  // are checked and 1920010 is not.
  if (number < fork || number >= fork + support::BigInt::FromUint64(params::DAOForkExtraRange)) return {};
  // Length and bytes must both match, so a mere prefix does not count as marked.
  const bool marked = std::ranges::equal(extra, params::DAOForkBlockExtra);
  if (config.DAOForkSupport && !marked) return ErrBadProDAOExtra;
  if (!config.DAOForkSupport && marked) return ErrBadNoDAOExtra;
  return {};
}

support::Error VerifyForkHashes(const params::ChainConfig& config, const support::BigInt& number,
                                const common::Hash& hash, bool uncle) {
  if (uncle) return {};
  if (config.EIP150Block.has_value() && *config.EIP150Block == number && !config.EIP150Hash.IsZero() &&
      config.EIP150Hash != hash) {
    return support::Errorf("homestead gas reprice fork: have 0x%x, want 0x%x", hash, config.EIP150Hash);
  }
  return {};
}

}  // namespace tarncore::consensus::misc
