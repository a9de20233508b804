// eth_config (EIP-7910): the rules a chain runs at its head ("current") and
// those of the next and the last fork it has scheduled ("next", "last"),
// each as its activation time, blob schedule, chain id, fork id, precompiled
// contracts and system contracts, for tools that compare nodes' settings.
//
// Only a fork whose activation time is known is reported: the head's fork
// at the time of its first block (0 at genesis), later forks when they are
// scheduled by time; a fork scheduled by block number or total difficulty
// that the chain has not reached yet has no time, so "next" and "last" stop
// before it. The system contracts are those this chain calls: the beacon
// roots (from Cancun) and the block hash history (from Prague); the request
// contracts of EIP-7685 are not listed, as this chain has no beacon chain to
// take requests from.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tarncore/core/types/header.h"
#include "tarncore/params/config.h"

namespace tarncore::internal::ethapi {

// The time of the canonical block of a number, none when the chain has none.
using BlockTimeFn = std::function<std::optional<uint64_t>(uint64_t number)>;

struct Genesis {
  common::Hash hash;
  uint64_t time = 0;
};

// The answer to eth_config as JSON, for a chain of config with this genesis
// and head, in force at the head (head_fork: the head's rule set).
std::string EthConfig(const params::ChainConfig& config, const Genesis& genesis,
                      const core::types::Header& head, params::Fork head_fork, const BlockTimeFn& block_time);

}  // namespace tarncore::internal::ethapi
