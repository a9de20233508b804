#include "ethereum/backend.h"

namespace ethereum {

Backend::Backend(core::BlockChain& chain, BackendConfig config, std::shared_ptr<pending> block)
    : chain_(chain), config_(config), pending_(std::move(block)) {}

support::Error Backend::DeliverTx(const core::types::TransactionPtr& tx) {
  return pending_->deliverTx(chain_, config_.EnablePreimageRecording, tx);
}

support::Error Backend::AccumulateRewards(types::Strategy* strategy) { return pending_->accumulateRewards(strategy); }

support::Result<common::Hash> Backend::Commit(const common::Address& receiver) {
  return pending_->commit(chain_, receiver);
}

support::Error Backend::ResetWork(const common::Address& receiver) {
  auto w = resetWork(chain_, receiver);
  if (!w) {
    pending_->setWork(nullptr, receiver);
    return w.error();
  }
  pending_->setWork(std::move(*w), receiver);
  return {};
}

support::Error Backend::UpdateHeaderWithTimeInfo(const obri::types::Header& header) {
  return pending_->updateHeaderWithTimeInfo(chain_, header.Time, header.NumTxs);
}

support::BigInt Backend::GasLimit() const { return pending_->gasLimit(); }

}  // namespace ethereum
