// BlockChain: the head moves of chain synchronisation and the export of the
// canonical chain.

#include "support/go_format.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/database_util.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core {

support::Error BlockChain::FastSyncCommitHead(const common::Hash& hash) {
  const types::BlockPtr block = GetBlockByHash(hash);
  if (!block || !StateAt(block->Root())) {
    return support::Errorf("non existent block [%x…]", std::vector<uint8_t>(hash.data(), hash.data() + 4));
  }
  std::unique_lock l(mu_);
  current_block_ = block;
  l.unlock();
  log::Info("Committed new head block", "number", block->Number(), "hash", hash);
  return {};
}

void BlockChain::Rollback(const std::vector<common::Hash>& chain) {
  std::unique_lock l(mu_);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const common::Hash& hash = *it;
    if (const types::Header current = hc_->CurrentHeader(); current.Hash() == hash) {
      if (auto parent = GetHeader(current.ParentHash, current.Number.LowUint64() - 1)) hc_->SetCurrentHeader(*parent);
    }
    if (current_fast_block_->Hash() == hash) {
      if (auto parent = GetBlock(current_fast_block_->ParentHash(), current_fast_block_->NumberU64() - 1)) {
        current_fast_block_ = parent;
        if (support::Error err = WriteHeadFastBlockHash(db_, parent->Hash())) {
          log::Crit("Failed to reset head fast block", "err", err);
        }
      }
    }
    if (current_block_->Hash() == hash) {
      if (auto parent = GetBlock(current_block_->ParentHash(), current_block_->NumberU64() - 1)) {
        current_block_ = parent;
        if (support::Error err = WriteHeadBlockHash(db_, parent->Hash())) {
          log::Crit("Failed to reset head full block", "err", err);
        }
      }
    }
  }
}

support::Error BlockChain::Export(const BlockWriter& w) const { return ExportN(w, 0, CurrentBlock()->NumberU64()); }

support::Error BlockChain::ExportN(const BlockWriter& w, uint64_t first, uint64_t last) const {
  if (first > last) return support::Errorf("export failed: first (%d) is greater than last (%d)", first, last);
  log::Info("Exporting batch of blocks", "count", last - first + 1);
  std::vector<uint8_t> buf;
  for (uint64_t n = first; n <= last; ++n) {
    const types::BlockPtr block = GetBlockByNumber(n);
    if (!block) return support::Errorf("export failed on #%d: not found", n);
    buf.clear();
    if (support::Error err = rlp::Encode(buf, *block)) return err;
    if (support::Error err = w(buf)) return err;
  }
  return {};
}

}  // namespace tarncore::core
