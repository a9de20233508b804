// The pluggable policy of the consensus application: who earns the blocks,
// and how the validator set follows the transactions. The program ships no
// implementation; the application works without one (see app/application.h
// for what each hook does when there is none).
#pragma once

#include <vector>

#include "obri/types/messages.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/transaction.h"

namespace types {

class MinerRewardStrategy {
 public:
  virtual ~MinerRewardStrategy() = default;
  // The coinbase of the blocks built from now on.
  virtual tarncore::common::Address Receiver() = 0;
};

class ValidatorsStrategy {
 public:
  virtual ~ValidatorsStrategy() = default;
  // The validators the chain starts with.
  virtual void SetValidators(const std::vector<obri::types::Validator>& validators) = 0;
  // A transaction that was executed into the current block.
  virtual void CollectTx(const tarncore::core::types::TransactionPtr& tx) = 0;
  // The validator changes to report at the end of the current block.
  virtual std::vector<obri::types::Validator> GetUpdatedValidators() = 0;
};

// Both hooks together. Implementations are called from the OBRI handlers,
// one call at a time with the socket transport and concurrently with gRPC.
class Strategy : public MinerRewardStrategy, public ValidatorsStrategy {};

}  // namespace types
