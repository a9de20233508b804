/*
 * Forwards the filter system's reads to an Ethereum API backend, unchanged and without caching.
 * FromApiBackend wraps the shared pointer in an ApiBackend, so the wrapped backend lives at least
 * as long as the adapter and the references it hands out.
 */
#include "tarncore/eth/filters/backend.h"

#include "tarncore/internal/ethapi/backend.h"

namespace tarncore::eth::filters {

namespace {

class ApiBackend final : public Backend {
 public:
  explicit ApiBackend(std::shared_ptr<internal::ethapi::Backend> b) : b_(std::move(b)) {}

  ethdb::Database& ChainDb() override { return b_->ChainDb(); }
  event::TypeMux& EventMux() override { return b_->EventMux(); }
  support::Result<std::optional<core::types::Header>> HeaderByNumber(const rpc::Context& ctx,
                                                                     rpc::BlockNumber number) override {
    return b_->HeaderByNumber(ctx, number);
  }
  support::Result<core::types::Receipts> GetReceipts(const rpc::Context& ctx,
                                                     const common::Hash& block_hash) override {
    return b_->GetReceipts(ctx, block_hash);
  }

 private:
  // Set once and const, so calls from several threads can read the pointer without a lock.
  const std::shared_ptr<internal::ethapi::Backend> b_;
};

}  // namespace

std::shared_ptr<Backend> FromApiBackend(std::shared_ptr<internal::ethapi::Backend> backend) {
  return std::make_shared<ApiBackend>(std::move(backend));
}

}  // namespace tarncore::eth::filters
