#include "corvane-dev/mempool.h"

#include <algorithm>

#include "obri/types/convert.h"

namespace corvane_dev {
namespace {

// The gas CheckTx said a transaction wants; a negative value is taken as
// not said.
uint64_t WantedGas(int64_t gas) { return gas > 0 ? static_cast<uint64_t>(gas) : 0; }

}  // namespace

void Mempool::SetClient(std::shared_ptr<obri::server::Client> client) {
  std::lock_guard lock(mu_);
  client_ = std::move(client);
  client_failed_ = false;
}

bool Mempool::ClientFailed() const {
  std::lock_guard lock(mu_);
  return client_failed_;
}

support::Result<obri::types::Result> Mempool::CheckTx(const std::string& tx) {
  return std::move(CheckTxs(std::span(&tx, 1)).front());
}

std::vector<support::Result<obri::types::Result>> Mempool::CheckTxs(std::span<const std::string> txs) {
  std::vector<support::Result<obri::types::Result>> answers(txs.size(), obri::types::Result{});
  std::vector<size_t> asked;  // the ones the application checks, by index
  std::shared_ptr<obri::server::Client> client;
  {
    std::lock_guard lock(mu_);
    for (size_t i = 0; i < txs.size(); ++i) {
      if (txs[i].size() > max_tx_bytes_) {
        answers[i] = support::Fail(ErrTxTooLarge);
      } else if (known_.contains(txs[i])) {
        answers[i] = support::Fail(ErrTxInMempool);
      } else if (known_.size() >= capacity_) {  // and stays so for the rest
        answers[i] = support::Fail(ErrMempoolFull);
      } else if (client_ == nullptr) {
        answers[i] = support::Fail(ErrNoApplication);
      } else {
        known_.emplace(txs[i], 0);  // a second copy arriving meanwhile is a duplicate
        asked.push_back(i);
      }
    }
    if (asked.empty()) return answers;
    client = client_;
  }
  std::vector<::types::Request> batch(asked.size());
  for (size_t k = 0; k < asked.size(); ++k) batch[k].mutable_check_tx()->set_tx(txs[asked[k]]);
  auto res = client->Call(batch);

  std::lock_guard lock(mu_);
  for (size_t k = 0; k < asked.size(); ++k) {
    const std::string& tx = txs[asked[k]];
    if (!res) {
      known_.erase(tx);
      answers[asked[k]] = support::Fail(res.error());
      continue;
    }
    obri::types::Result result = obri::types::ResultOf((*res)[k].check_tx());
    if (result.IsOK()) {
      known_[tx] = WantedGas(result.GasWanted);
      txs_.push_back(tx);
    } else {
      known_.erase(tx);
    }
    answers[asked[k]] = std::move(result);
  }
  if (!res && client == client_) client_failed_ = true;
  cv_.notify_all();  // a producer waits for transactions, or reconnects after a failure
  return answers;
}

std::vector<std::string> Mempool::Reap(size_t max_txs, size_t max_bytes, uint64_t max_gas) const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  size_t bytes = 0;
  uint64_t gas = 0;
  for (const auto& tx : txs_) {
    if (out.size() == max_txs || tx.size() > max_bytes - bytes) break;
    if (max_gas != 0) {
      const auto it = known_.find(tx);
      const uint64_t wanted = it == known_.end() ? 0 : it->second;
      // A transaction wanting more than a whole block still goes alone, so
      // the application's answer to it clears the queue's head.
      if (wanted > max_gas - gas && !out.empty()) break;
      gas += std::min(wanted, max_gas - gas);
    }
    bytes += tx.size();
    out.push_back(tx);
  }
  return out;
}

void Mempool::Update(const std::vector<std::string>& committed, bool recheck) {
  // The survivors leave the queue while the application checks them again;
  // transactions admitted meanwhile queue behind them afterwards.
  std::vector<std::string> rest;
  std::shared_ptr<obri::server::Client> client;
  {
    std::lock_guard lock(mu_);
    if (committed.empty() && txs_.empty()) return;
    for (const auto& tx : committed) known_.erase(tx);
    if (!recheck) {
      // The block was reaped from the front of the queue.
      std::erase_if(txs_, [&](const std::string& tx) { return !known_.contains(tx); });
      cv_.notify_all();
      return;
    }
    for (auto& tx : txs_) {
      if (known_.contains(tx)) rest.push_back(std::move(tx));
    }
    txs_.clear();
    if (rest.empty()) return;
    client = client_;
  }
  std::vector<::types::Request> batch(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) batch[i].mutable_check_tx()->set_tx(rest[i]);
  auto res = client ? client->Call(batch) : support::Fail(ErrNoApplication);

  std::deque<std::string> kept;
  std::lock_guard lock(mu_);
  if (!res) {
    // Without an answer nothing is dropped: the next commit checks again.
    (void)logger_->Error("Re-checking the mempool failed", {"err", res.error()});
    if (client && client == client_) client_failed_ = true;
    kept.assign(std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  } else {
    for (size_t i = 0; i < rest.size(); ++i) {
      const auto& answer = (*res)[i].check_tx();
      if (answer.code() == ::types::OK) {
        if (auto it = known_.find(rest[i]); it != known_.end()) it->second = WantedGas(answer.gas_wanted());
        kept.push_back(std::move(rest[i]));
      } else {
        known_.erase(rest[i]);
        (void)logger_->Info("Dropped a transaction that no longer passes CheckTx",
                            {"code", obri::types::CodeString(static_cast<obri::types::CodeType>(answer.code())),
                             "log", answer.log()});
      }
    }
  }
  for (auto& tx : txs_) kept.push_back(std::move(tx));
  txs_ = std::move(kept);
  cv_.notify_all();
}

size_t Mempool::size() const {
  std::lock_guard lock(mu_);
  return txs_.size();
}

bool Mempool::WaitForTxs(std::stop_token stop) const {
  std::unique_lock lock(mu_);
  return cv_.wait(lock, stop, [&] { return !txs_.empty() || client_failed_; });
}

}  // namespace corvane_dev
