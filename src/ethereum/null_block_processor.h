// A block validator that accepts every block. The block in progress executes
// each committed block once and stores it as executed, without a second
// check; this validator is for callers that want the chain's import to trust
// its blocks the same way (the node keeps the real validator for imports
// from files).
#pragma once

#include "tarncore/core/block_validator.h"

namespace ethereum {

class NullBlockProcessor final : public tarncore::core::Validator {
 public:
  support::Error ValidateBody(const tarncore::core::types::Block&) override { return {}; }
  support::Error ValidateState(const tarncore::core::types::Block&, const tarncore::core::types::Block&,
                               tarncore::core::state::StateDB&, const tarncore::core::types::Receipts&,
                               const support::BigInt&) override {
    return {};
  }
};

}  // namespace ethereum
