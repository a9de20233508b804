#include "ethereum/tx_forwarder.h"

#include "corvane/rpc/lib/client/http_client.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace ethereum {

namespace client = corvane::rpc::lib::client;
namespace log = tarncore::log;
using tarncore::core::types::Transaction;
using tarncore::core::types::TransactionPtr;

support::Error BroadcastTx(client::HTTPClient& client, const Transaction& tx) {
  auto encoded = tarncore::rlp::EncodeToBytes(tx);
  if (!encoded) return encoded.error();
  auto result = client.Call("broadcast_tx_sync", {{"tx", std::move(*encoded)}});
  return result ? support::Error() : result.error();
}

bool WaitForServer(client::HTTPClient& client, std::stop_token stop, std::chrono::milliseconds interval) {
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    auto status = client.Call("status", {});
    if (status) return true;
    log::Info("Waiting for corvane endpoint to start", "err", status.error());
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, interval, [] { return false; });
  }
  return false;
}

TxForwarder::TxForwarder(client::HTTPClient& client, TxForwarderOptions options)
    : client_(client), options_(options) {}

TxForwarder::~TxForwarder() { Stop(); }

void TxForwarder::Start(tarncore::event::TypeMux& mux) {
  sub_ = mux.Subscribe<tarncore::core::TxPreEvent>();
  subscriber_ = std::jthread([this] { Subscriber(); });
  sender_ = std::jthread([this](std::stop_token stop) { Sender(stop); });
}

void TxForwarder::Stop() {
  if (sub_) sub_->Unsubscribe();
  if (subscriber_.joinable()) subscriber_.join();
  if (sender_.joinable()) {
    sender_.request_stop();
    sender_.join();
  }
}

void TxForwarder::Enqueue(TransactionPtr tx) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() < options_.max_queued) {
      queue_.push_back(std::move(tx));
      queued_cv_.notify_one();
      return;
    }
  }
  log::Error("Forwarding queue full, transaction not forwarded", "hash", tx->Hash(), "queued", options_.max_queued);
}

size_t TxForwarder::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TxForwarder::Subscriber() {
  // The pool waits for this thread to take each announcement: take it and go
  // back to the channel at once.
  while (auto ev = sub_->Chan().Recv()) {
    if (const auto* pre = (*ev)->As<tarncore::core::TxPreEvent>(); pre != nullptr && pre->Tx) Enqueue(pre->Tx);
  }
}

void TxForwarder::Sender(std::stop_token stop) {
  if (!WaitForServer(client_, stop, options_.retry_interval)) return;
  while (ForwardHead(stop)) {
  }
}

bool TxForwarder::ForwardHead(std::stop_token stop) {
  TransactionPtr tx;
  {
    std::unique_lock lock(mu_);
    if (!queued_cv_.wait(lock, stop, [this] { return !queue_.empty(); })) return false;
    tx = queue_.front();  // only this thread pops
  }
  for (int unanswered = 0;;) {
    const support::Error err = BroadcastTx(client_, *tx);
    if (!err) break;
    if (!support::Is(err, client::ErrNoReply)) {
      log::Error("Broadcast error", "hash", tx->Hash(), "err", err);
      break;
    }
    if (client_.Call("status", {})) {
      // The endpoint is there, yet this transaction got no reply.
      if (++unanswered >= options_.max_sends) {
        log::Error("Broadcast error", "hash", tx->Hash(), "err", err);
        break;
      }
      continue;
    }
    // Corvane went away: the transaction stays at the head until it is back.
    if (!WaitForServer(client_, stop, options_.retry_interval)) return false;
  }
  std::lock_guard lock(mu_);
  queue_.pop_front();
  return true;
}

}  // namespace ethereum
