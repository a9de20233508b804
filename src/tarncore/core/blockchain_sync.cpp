// BlockChain: the head moves of chain synchronisation and the export of the
// canonical chain.

#include <algorithm>
#include <chrono>
#include <random>

#include "support/go_format.h"
#include "tarncore/common/size.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/errors.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core {

namespace {

std::vector<uint8_t> Prefix4(const common::Hash& h) { return {h.data(), h.data() + 4}; }

// The error of the first pair that is not parent and child, after logging
// what under which text.
template <class Item, class Number, class Hash, class Parent>
support::Error CheckContiguous(const std::vector<Item>& chain, const char* what, Number number, Hash hash,
                               Parent parent) {
  // Compares neighbours only, so chains of no or one item pass. The accessors let headers and
  // blocks share this check.
  for (size_t i = 1; i < chain.size(); ++i) {
    const auto& prev = chain[i - 1];
    const auto& cur = chain[i];
    // Both conditions count: items #1 and #3 fail on the number, and two of successive height fail
    // if the second names another parent.
    if (number(cur) != number(prev) + 1 || parent(cur) != hash(prev)) {
      log::Error(what, "number", number(cur), "hash", hash(cur), "parent", parent(cur), "prevnumber", number(prev),
                 "prevhash", hash(prev));
      return support::Errorf("non contiguous insert: item %d is #%d [%x…], item %d is #%d [%x…] (parent [%x…])",
                             i - 1, number(prev), Prefix4(hash(prev)), i, number(cur), Prefix4(hash(cur)),
                             Prefix4(parent(cur)));
    }
  }
  return {};
}

}  // namespace

// Verifies all headers first and writes them after that, so a bad header anywhere in the chain
// means none is stored. Moves the header chain only; blocks and state stay as they are.
InsertResult BlockChain::InsertHeaderChain(const std::vector<types::Header>& chain, size_t check_freq) {
  if (support::Error err = CheckContiguous(
          chain, "Non contiguous header insert", [](const types::Header& h) { return h.Number.LowUint64(); },
          [](const types::Header& h) { return h.Hash(); }, [](const types::Header& h) { return h.ParentHash; })) {
    return {0, err};
  }
  if (chain.empty()) return {};
  // Seal checks are costly with real proof of work: one random header in
  // each run of check_freq, and always the last.
  check_freq = std::max<size_t>(check_freq, 1);
  std::vector<bool> seals(chain.size(), false);
  // One generator per thread, so concurrent callers need no lock around it.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // With 10 headers and a check_freq of 4, one of 0 to 3 and one of 4 to 7 are picked; the
  // incomplete run of 8 and 9 gets just the last header. The step is at least 1, or the loop would
  // not advance.
  for (size_t i = 0; i + check_freq <= chain.size(); i += check_freq) {
    seals[i + std::uniform_int_distribution<size_t>(0, check_freq - 1)(rng)] = true;
  }
  seals.back() = true;

  // Held over verification and writing, so no other import changes the chain between the two.
  std::lock_guard l(chainmu_);
  {
    // The scope ends the verification before the header chain it reads is written to.
    const auto verification = engine_.VerifyHeaders(*this, chain, std::move(seals));
    for (size_t i = 0; i < chain.size(); ++i) {
      if (proc_interrupt_) {
        log::Debug("Premature abort during headers verification");
        return {0, support::Error::New("aborted")};
      }
      // Returning before the receive is fine, as no later result is needed.
      if (BadHashes().contains(chain[i].Hash())) return {i, ErrBlacklistedHash};
      const auto r = verification->Results().Recv();
      // The results ended before this header's came, so it counts as unverified.
      if (!r) return {i, support::Error::New("aborted")};
      if (*r) return {i, *r};
    }
  }
  const InsertHeadersResult r = hc_->InsertHeaderChain(
      chain,
      [this](const types::Header& h) -> support::Error {
        // Locked per header rather than for the whole run, so others can take mu_ in between.
        std::unique_lock l(mu_);
        auto written = hc_->WriteHeader(config_, h);
        return written ? support::Error() : written.error();
      },
      [this] { return proc_interrupt_.load(); });
  return {r.index, r.err};
}

// Stores bodies and receipts for blocks whose headers came earlier, without executing them, and
// may advance the fast head. receipts must have an entry for each block of chain, in the same
// order.
InsertResult BlockChain::InsertReceiptChain(const std::vector<types::BlockPtr>& chain,
                                            const std::vector<types::Receipts>& receipts) {
  if (support::Error err = CheckContiguous(
          chain, "Non contiguous receipt insert", [](const types::BlockPtr& b) { return b->NumberU64(); },
          [](const types::BlockPtr& b) { return b->Hash(); },
          [](const types::BlockPtr& b) { return b->ParentHash(); })) {
    return {0, err};
  }
  const auto start = std::chrono::steady_clock::now();
  int processed = 0, ignored = 0;
  uint64_t bytes = 0;
  for (size_t i = 0; i < chain.size(); ++i) {
    if (proc_interrupt_) {
      log::Debug("Premature abort during receipts processing");
      return {};
    }
    const types::Block& block = *chain[i];
    const common::Hash hash = block.Hash();
    const uint64_t number = block.NumberU64();
    // Blocks already stored are skipped, so a batch can be offered again.
    if (HasBlock(hash, number)) {
      ++ignored;
      continue;
    }
    // The derived fields the network form does not carry.
    const types::SignerPtr signer = types::MakeSigner(config_, block.header());
    types::Receipts filled;
    uint32_t log_index = 0;
    // Receipt j belongs to transaction j; the loop ends with the shorter of the two lists.
    for (size_t j = 0; j < receipts[i].size() && j < block.Transactions().size(); ++j) {
      const types::Transaction& tx = *block.Transactions()[j];
      // The caller's receipts stay unchanged. Copying a receipt copies just the pointers to its
      // logs, which is why each log is copied as well below.
      auto r = std::make_shared<types::Receipt>(*receipts[i][j]);
      r->TxHash = tx.Hash();
      // Cumulative gas of 21000 and then 50000 gives 21000 for the first transaction and 50000 -
      // 21000 = 29000 for the second.
      r->GasUsed = j == 0 ? r->CumulativeGasUsed : r->CumulativeGasUsed - filled[j - 1]->CumulativeGasUsed;
      // No recipient means a contract creation, whose address follows from the sender and its
      // nonce. If the sender cannot be recovered, the field keeps what it had.
      if (!tx.To().has_value()) {
        if (auto from = types::Sender(signer, tx)) r->ContractAddress = crypto::CreateAddress(*from, tx.Nonce());
      }
      for (types::LogPtr& lg : r->Logs) {
        auto copy = std::make_shared<types::Log>(*lg);
        copy->BlockNumber = number;
        copy->BlockHash = hash;
        copy->TxHash = r->TxHash;
        copy->TxIndex = static_cast<uint32_t>(j);
        // Counts on across the whole block: receipts with two logs and one log get 0, 1 and 2.
        copy->Index = log_index++;
        lg = std::move(copy);
      }
      filled.push_back(std::move(r));
    }
    support::Error err = WriteBody(db_, hash, number, block.GetBody());
    // Each write runs only if those before it succeeded, so err holds the first failure.
    if (!err) err = WriteBlockReceipts(db_, hash, number, filled);
    if (!err) err = WriteMipmapBloom(db_, number, filled);
    if (!err) err = WriteTransactions(db_, block);
    if (!err) err = WriteReceipts(db_, filled);
    if (err) return {i, err};
    ++processed;
    bytes += static_cast<uint64_t>(block.Size().bytes);
  }
  // Guards the back() below, which is undefined on an empty vector.
  if (chain.empty()) return {};
  const types::BlockPtr& head = chain.back();
  {
    std::unique_lock l(mu_);
    // The totals come from the header import. If either is missing, the fast head stays where it
    // is.
    const auto head_td = GetTd(head->Hash(), head->NumberU64());
    const auto fast_td = GetTd(current_fast_block_->Hash(), current_fast_block_->NumberU64());
    // Strictly heavier only, so an old or equally heavy batch does not move the fast head.
    if (head_td && fast_td && *fast_td < *head_td) {
      if (support::Error err = WriteHeadFastBlockHash(db_, head->Hash())) {
        log::Crit("Failed to update head fast block hash", "err", err);
      }
      current_fast_block_ = head;
    }
  }
  log::Ctx ctx = {"count", processed, "elapsed", common::PrettyDuration{std::chrono::steady_clock::now() - start},
                  "number", head->Number(), "hash", head->Hash(), "size", common::StorageSize{static_cast<double>(bytes)}};
  if (ignored > 0) ctx.insert(ctx.end(), {"ignored", ignored});
  log::Root().Log(log::Lvl::kInfo, "Imported new block receipts", std::move(ctx));
  return {};
}

// Moves the head block to one that fast sync has completed. Both the block and its state must
// open, since the next import executes on top of that state; otherwise the head stays put.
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

// Takes hashes in ascending order and walks them backwards, moving each head that matches to its
// parent. With a head at 5 and blocks 3, 4, 5 given, it goes to 4, 3 and then 2; in the other
// order it would stop at 4. The blocks themselves are not deleted.
void BlockChain::Rollback(const std::vector<common::Hash>& chain) {
  std::unique_lock l(mu_);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    const common::Hash& hash = *it;
    if (const types::Header current = hc_->CurrentHeader(); current.Hash() == hash) {
      // A head whose parent cannot be found stays where it is; the same holds for the two heads
      // below.
      if (auto parent = GetHeader(current.ParentHash, current.Number.LowUint64() - 1)) hc_->SetCurrentHeader(*parent);
    }
    if (current_fast_block_->Hash() == hash) {
      if (auto parent = GetBlock(current_fast_block_->ParentHash(), current_fast_block_->NumberU64() - 1)) {
        // Memory and stored pointer move together, so a restart finds the same head.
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

// Both ends are included: 2 to 4 is three blocks. Blocks go to w one by one, so after an error it
// has already received those before the failing one.
support::Error BlockChain::ExportN(const BlockWriter& w, uint64_t first, uint64_t last) const {
  if (first > last) return support::Errorf("export failed: first (%d) is greater than last (%d)", first, last);
  log::Info("Exporting batch of blocks", "count", last - first + 1);
  std::vector<uint8_t> buf;
  for (uint64_t n = first; n <= last; ++n) {
    const types::BlockPtr block = GetBlockByNumber(n);
    // Also how a range beyond the head ends: asking for 2 to 9 with the head at 3 hands over two
    // blocks, then fails on #4.
    if (!block) return support::Errorf("export failed on #%d: not found", n);
    // The buffer is reused for each block, so w must be done with the bytes when it returns.
    buf.clear();
    if (support::Error err = rlp::Encode(buf, *block)) return err;
    if (support::Error err = w(buf)) return err;
  }
  return {};
}

}  // namespace tarncore::core
