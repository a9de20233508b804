// Backend: what the filter system reads the chain through. The Ethereum
// service's API backend serves it; FromApiBackend adapts any ethapi::Backend.
//
// Every operation may be called from several threads at once.
#pragma once

#include <memory>
#include <optional>

#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/rpc/types.h"

namespace tarncore::ethdb {
class Database;
}
namespace tarncore::event {
class TypeMux;
}
namespace tarncore::internal::ethapi {
class Backend;
}

namespace tarncore::eth::filters {

class Backend {
 public:
  virtual ~Backend() = default;

  // The chain database (for the log-bloom index); lives as long as the
  // backend.
  virtual ethdb::Database& ChainDb() = 0;
  // Where the chain and the pool post their events; lives as long as the
  // backend.
  virtual event::TypeMux& EventMux() = 0;
  // The header of a canonical block ("latest" is the head), or empty.
  virtual support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                             rpc::BlockNumber number) = 0;
  // The stored receipts of a block (empty when unknown).
  virtual support::Result<core::types::Receipts> GetReceipts(const rpc::Context& ctx,
                                                             const common::Hash& block_hash) = 0;
};

// The filter backend over the Ethereum API's backend, sharing its ownership.
std::shared_ptr<Backend> FromApiBackend(std::shared_ptr<internal::ethapi::Backend> backend);

}  // namespace tarncore::eth::filters
