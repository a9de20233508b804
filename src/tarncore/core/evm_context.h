// The block context of the virtual machine: what a transaction's execution
// sees of its block and its chain.
#pragma once

#include <functional>
#include <optional>

#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/transfer.h"

namespace tarncore::core {

// What the block context needs from the chain.
class ChainContext {
 public:
  // The beneficiary of a block as the chain's consensus engine sees it.
  virtual common::Address Author(const types::Header& header) const = 0;
  virtual std::optional<types::Header> GetHeader(const common::Hash& hash, uint64_t number) const = 0;

 protected:
  ~ChainContext() = default;
};

// The context for running msg in the block of header. The beneficiary is
// author when given, else the engine's author of the header (the coinbase
// without a chain).
vm::Context NewEVMContext(const types::Message& msg, const types::Header& header, const ChainContext* chain,
                          const std::optional<common::Address>& author);

// The hash of the ancestor of ref with number n, found by walking parent
// links back from ref's parent; the zero hash when the walk runs out (and
// always without a chain).
std::function<common::Hash(uint64_t)> GetHashFn(const types::Header& ref, const ChainContext* chain);

// The value transfer the context binds (vm/transfer.h).
using vm::CanTransfer;
using vm::Transfer;

}  // namespace tarncore::core
