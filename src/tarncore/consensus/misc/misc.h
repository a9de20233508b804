// Header checks that follow from the chain configuration. They take the
// header fields they read, so they sit below the block types.
#pragma once

#include <cstdint>
#include <span>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/common/types.h"
#include "tarncore/params/config.h"

namespace tarncore::consensus::misc {

inline constexpr support::ErrorDef ErrBadProDAOExtra{"bad DAO pro-fork extra-data"};
inline constexpr support::ErrorDef ErrBadNoDAOExtra{"bad DAO no-fork extra-data"};

// In the DAOForkExtraRange blocks from the DAO fork block, a chain that
// supports the fork requires the extra data "dao-hard-fork" and a chain that
// opposes it forbids it: ErrBadProDAOExtra, ErrBadNoDAOExtra.
support::Error VerifyDAOHeaderExtraData(const params::ChainConfig& config, const support::BigInt& number,
                                        std::span<const uint8_t> extra);

// At the EIP150 block a (non-uncle) header must have the configured hash,
// when one is configured: "homestead gas reprice fork: have 0x%x, want 0x%x".
support::Error VerifyForkHashes(const params::ChainConfig& config, const support::BigInt& number,
                                const common::Hash& hash, bool uncle);

}  // namespace tarncore::consensus::misc
