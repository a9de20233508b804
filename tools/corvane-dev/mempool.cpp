#include "corvane-dev/mempool.h"

#include "obri/types/convert.h"

namespace corvane_dev {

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
  std::lock_guard lock(mu_);
  if (known_.contains(tx)) return support::Fail(ErrTxInMempool);
  if (txs_.size() >= capacity_) return support::Fail(ErrMempoolFull);
  if (client_ == nullptr) return support::Fail(ErrNoApplication);
  ::types::Request req;
  req.mutable_check_tx()->set_tx(tx);
  auto res = client_->Call(req);
  if (!res) {
    client_failed_ = true;
    cv_.notify_all();  // a producer waiting for transactions reconnects
    return support::Fail(res.error());
  }
  obri::types::Result result = obri::types::ResultOf(res->check_tx());
  if (result.IsOK()) {
    txs_.push_back(tx);
    known_.insert(tx);
    cv_.notify_all();
  }
  return result;
}

std::vector<std::string> Mempool::Reap(size_t max) const {
  std::lock_guard lock(mu_);
  const size_t n = std::min(max, txs_.size());
  return std::vector<std::string>(txs_.begin(), txs_.begin() + static_cast<std::ptrdiff_t>(n));
}

void Mempool::Update(const std::vector<std::string>& committed) {
  std::lock_guard lock(mu_);
  if (committed.empty() && txs_.empty()) return;
  for (const auto& tx : committed) known_.erase(tx);
  std::deque<std::string> rest;
  for (auto& tx : txs_) {
    if (known_.contains(tx)) rest.push_back(std::move(tx));
  }
  txs_.clear();
  if (rest.empty()) return;
  std::vector<::types::Request> batch(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) batch[i].mutable_check_tx()->set_tx(rest[i]);
  auto res = client_ ? client_->Call(batch) : support::Fail(ErrNoApplication);
  if (!res) {
    // Without an answer nothing is dropped: the next commit checks again.
    (void)logger_->Error("Re-checking the mempool failed", {"err", res.error()});
    if (client_) client_failed_ = true;
    txs_ = std::move(rest);
    return;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    const auto& answer = (*res)[i].check_tx();
    if (answer.code() == ::types::OK) {
      txs_.push_back(std::move(rest[i]));
    } else {
      known_.erase(rest[i]);
      (void)logger_->Info("Dropped a transaction that no longer passes CheckTx",
                          {"code", obri::types::CodeString(static_cast<obri::types::CodeType>(answer.code())), "log",
                           answer.log()});
    }
  }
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
