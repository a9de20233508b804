/*
 * Sends announced transactions to Corvane from one thread, in queue order, and sends again those
 * it could not take. Event callbacks append to the queue; the sender thread copies a batch from
 * its front, makes the network call without the lock, then removes the answered prefix. A
 * rejection puts a hold on the account, which is applied to the queue before the next batch is
 * copied. When the queue stays empty until the next look is due, the pool's pending transactions
 * are compared with the last look, and accounts that did not move are queued again.
 */
#include "ethereum/tx_forwarder.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "corvane/rpc/lib/client/http_client.h"
#include "obri/types/code_type.h"
#include "support/metrics.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/event/type_mux.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace ethereum {

namespace client = corvane::rpc::lib::client;
namespace log = tarncore::log;
using obri::types::CodeType;
using tarncore::core::types::Transaction;
using tarncore::core::types::TransactionPtr;

namespace {

// Corvane's errors for a transaction it cannot take now but may take later.
constexpr std::string_view kBusyErrors[] = {"Response error: mempool is full",
                                            "Response error: not connected to the application"};
// Its error for a transaction its mempool holds already.
constexpr std::string_view kKnownError = "Response error: Tx already exists in cache";

// The match is on the exact text. An error worded differently is not busy, and ForwardHead then
// gives the transaction up instead of waiting.
bool IsBusy(const support::Error& err) {
  for (std::string_view busy : kBusyErrors) {
    if (err.Text() == busy) return true;
  }
  return false;
}

// Waits for d; false when stop is requested first.
bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  // Nobody notifies this condition variable: only the time limit or the stop token ends the wait.
  // The predicate stays false so that a spurious wakeup does not cut the pause short.
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

// The forwarder's instruments, registered on first use.
struct ForwardMetrics {
  support::metrics::Gauge* queued =
      support::metrics::NewRegisteredGauge("forward/queued", "Transactions waiting to be forwarded to Corvane.");
  support::metrics::Counter* sent =
      support::metrics::NewRegisteredCounter("forward/sent", "Transactions sent to Corvane (each send counted).");
  support::metrics::Counter* retried = support::metrics::NewRegisteredCounter(
      "forward/retried", "Transactions sent again: unanswered, Corvane busy, or stalled in the pool.");
  // The four counters from here on share one name and differ in the reason label.
  support::metrics::Counter* rejected =
      support::metrics::NewRegisteredCounter(support::metrics::Labelled("forward/refused", {{"reason", "rejected"}}),
                                             "Transactions not forwarded, by reason.");
  support::metrics::Counter* held =
      support::metrics::NewRegisteredCounter(support::metrics::Labelled("forward/refused", {{"reason", "held"}}),
                                             "Transactions not forwarded, by reason.");
  support::metrics::Counter* full =
      support::metrics::NewRegisteredCounter(support::metrics::Labelled("forward/refused", {{"reason", "queue_full"}}),
                                             "Transactions not forwarded, by reason.");
  support::metrics::Counter* failed =
      support::metrics::NewRegisteredCounter(support::metrics::Labelled("forward/refused", {{"reason", "error"}}),
                                             "Transactions not forwarded, by reason.");
};

ForwardMetrics& Metrics() {
  // Announcing threads and the sender both come here; a function-local static is initialized once
  // even when they arrive together.
  static ForwardMetrics m;
  return m;
}

// Logs what Corvane's check said of a forwarded transaction, unless it
// took it; returns whether it rejected it.
bool LogAnswer(const Transaction& tx, const CheckAnswer& answer) {
  const auto code = static_cast<CodeType>(answer.code);
  if (code == CodeType::OK) return false;
  if (code == CodeType::BadNonce) {
    // The nonce is used at the head: the transaction, or one replacing it, is in a block.
    log::Debug("Forwarded transaction is already included", "hash", tx.Hash(), "log", answer.log);
    // A used nonce leaves no gap behind it, so this must not lead to a hold.
    return false;
  }
  Metrics().rejected->Inc();
  log::Error("Corvane rejected a forwarded transaction", "hash", tx.Hash(), "code",
             obri::types::CodeString(code), "log", answer.log);
  return true;
}

}  // namespace

std::vector<support::Result<CheckAnswer>> BroadcastTxs(client::HTTPClient& client, std::span<const TransactionPtr> txs) {
  // Each slot starts as code 0 with an empty log, so a reply without a code reads as taken.
  std::vector<support::Result<CheckAnswer>> answers(txs.size(), CheckAnswer{});
  std::vector<client::Params> calls;
  std::vector<size_t> sent;  // index in txs of each call
  calls.reserve(txs.size());
  sent.reserve(txs.size());
  for (size_t i = 0; i < txs.size(); ++i) {
    if (auto kept = txs[i]->KeptEncoding()) {
      calls.push_back({{"tx", *kept}});
      sent.push_back(i);
      continue;
    }
    calls.push_back({{"tx", txs[i]->MarshalBinary()}});
    sent.push_back(i);
  }
  // Results are matched to calls by position: results[k] answers calls[k].
  auto results = client.CallEach("broadcast_tx_sync", calls);
  for (size_t k = 0; k < sent.size(); ++k) {
    auto& result = results[k];
    if (!result) {
      answers[sent[k]] = support::Fail(result.error());
      continue;
    }
    CheckAnswer& answer = *answers[sent[k]];
    if (const support::JsonValue* code = result->Find("code"); code != nullptr && code->is_number()) {
      int32_t value = 0;
      std::from_chars(code->text().data(), code->text().data() + code->text().size(), value);
      answer.code = value;
    }
    if (const support::JsonValue* log = result->Find("log"); log != nullptr && log->is_string()) {
      answer.log = log->text();
    }
  }
  return answers;
}

bool WaitForServer(client::HTTPClient& client, std::stop_token stop, std::chrono::milliseconds interval) {
  while (!stop.stop_requested()) {
    auto status = client.Call("status", {});
    // Any reply without an error will do; its content is not read.
    if (status) return true;
    log::Info("Waiting for corvane endpoint to start", "err", status.error());
    if (!Pause(stop, interval)) return false;
  }
  return false;
}

TxForwarder::TxForwarder(client::HTTPClient& client, TxForwarderOptions options)
    : client_(client), options_(options) {}

TxForwarder::~TxForwarder() { Stop(); }

void TxForwarder::Start(tarncore::event::TypeMux& mux, PendingFn pending) {
  // Set before the sender thread starts, which is what lets that thread read it without a lock.
  pending_ = std::move(pending);
  // Enqueue only appends: it is short and never blocks, as the
  // multiplexer asks of a function subscription.
  sub_ = mux.SubscribeFunc<tarncore::core::TxPreEvent, tarncore::core::TxsPayableAgainEvent>(
      [this](const tarncore::event::TypeMuxEvent& ev) {
        if (const auto* pre = ev.As<tarncore::core::TxPreEvent>(); pre != nullptr && pre->Tx) Enqueue(pre->Tx);
        if (const auto* again = ev.As<tarncore::core::TxsPayableAgainEvent>()) {
          for (const TransactionPtr& tx : again->Txs) Enqueue(tx);
        }
      });
  // Started after the subscription, so transactions announced while the sender still waits for the
  // endpoint are already being queued.
  sender_ = std::jthread([this](std::stop_token stop) { Sender(stop); });
}

void TxForwarder::Stop() {
  if (sub_) sub_->Unsubscribe();  // no announcement is handled after this
  // Not joinable before Start or after an earlier Stop, which makes a repeated call, such as the
  // destructor's, do nothing here.
  if (sender_.joinable()) {
    // The stop request also wakes the sender from its waits on the queue and in Pause. A call to
    // Corvane in progress is finished first.
    sender_.request_stop();
    sender_.join();
  }
}

void TxForwarder::Enqueue(TransactionPtr tx) {
  {
    std::lock_guard lock(mu_);
    if (queue_.size() < options_.max_queued) {
      // tx is moved from only on this path; the refusal below still needs it for its hash. A full
      // queue turns away the newcomer and keeps the order of those waiting.
      queue_.push_back(std::move(tx));
      Metrics().queued->Set(static_cast<int64_t>(queue_.size()));
      queued_cv_.notify_one();
      return;
    }
  }
  Metrics().full->Inc();
  log::Error("Forwarding queue full, transaction not forwarded", "hash", tx->Hash(), "queued", options_.max_queued);
}

size_t TxForwarder::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

void TxForwarder::Sender(std::stop_token stop) {
  if (!WaitForServer(client_, stop, options_.retry_interval)) return;
  auto next_look = std::chrono::steady_clock::now() + options_.stall_interval;
  while (!stop.stop_requested()) {
    bool idle;
    {
      std::unique_lock lock(mu_);
      // wait_until returns the predicate, so idle means the queue was empty at the deadline or at
      // a stop request; the check below tells the two apart.
      idle = !queued_cv_.wait_until(lock, stop, next_look, [this] { return !queue_.empty(); });
    }
    if (stop.stop_requested()) return;
    if (!idle) {
      if (!ForwardHead(stop)) return;
    } else if (pending_) {
      // Looking only when the queue is empty keeps a transaction that is merely waiting here from
      // being taken for a stalled one.
      RequeueStalled();
    }
    // The deadline moves only after an idle wait. With a 10 s interval and a queue busy until 25
    // s, the overdue look comes as soon as the queue is empty, at 25 s, and the next about 10 s
    // later.
    if (idle) next_look = std::chrono::steady_clock::now() + options_.stall_interval;
  }
}

bool TxForwarder::ForwardHead(std::stop_token stop) {
  std::vector<TransactionPtr> batch;
  {
    std::lock_guard lock(mu_);  // only this thread pops
    // Must come before the batch is copied, or held transactions would go out. It may empty the
    // queue, which is no reason to stop.
    if (!held_.empty()) DropHeld();
    if (queue_.empty()) return true;
    // Copied, not taken off: the entries stay queued during the call. Enqueue adds only at the
    // back, so the batch is still the queue's front when Pop runs.
    batch.assign(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(std::min(queue_.size(), options_.max_in_flight)));
  }
  const auto answers = BroadcastTxs(client_, batch);
  Metrics().sent->Inc(static_cast<int64_t>(batch.size()));
  // Answers count in order up to the first that must be sent again: the
  // transactions behind it go again with it, so none overtakes it.
  size_t done = 0;
  // With five answers (taken, rejected, no reply, taken, taken) done ends at 2: two are popped and
  // three go again. The last two may then come back as already known, which counts as done without
  // a log.
  for (; done < batch.size(); ++done) {
    const auto& answer = answers[done];
    if (answer) {
      if (LogAnswer(*batch[done], *answer)) Hold(*batch[done]);
      busy_ = false;
      continue;
    }
    const support::Error& err = answer.error();
    if (support::Is(err, client::ErrNoReply) || IsBusy(err)) break;
    // Any other error is final: the transaction is counted as failed and popped with the answered
    // ones.
    if (err.Text() != kKnownError) {
      Metrics().failed->Inc();
      log::Error("Broadcast error", "hash", batch[done]->Hash(), "err", err);
    }
  }
  Metrics().retried->Inc(static_cast<int64_t>(batch.size() - done));
  Pop(done);
  if (done > 0) return true;  // the rest goes with the next batch

  // The head itself must be sent again.
  const TransactionPtr& head = batch.front();
  // With done at 0 the loop broke on the first answer, so it holds an error, either busy or no
  // reply.
  const support::Error& err = answers.front().error();
  if (IsBusy(err)) {
    if (!busy_) log::Warn("Corvane cannot take transactions now, waiting", "hash", head->Hash(), "err", err);
    busy_ = true;
    return Pause(stop, options_.busy_interval);
  }
  // Tells a head that gets no reply from a live endpoint, which may be given up, from an endpoint
  // that is gone, where the head must not be blamed.
  if (client_.Call("status", {})) {
    // The endpoint is there, yet the head got no reply.
    if (++unanswered_ >= options_.max_sends) {
      // With max_sends at 3, the third unanswered send gives the head up, so that it cannot block
      // the queue for ever.
      Metrics().failed->Inc();
      log::Error("Broadcast error", "hash", head->Hash(), "err", err);
      Pop(1);
    }
    return true;
  }
  // Corvane went away: the head stays until it is back.
  return WaitForServer(client_, stop, options_.retry_interval);
}

void TxForwarder::Pop(size_t n) {
  // Returning before the reset matters: ForwardHead calls Pop(0) when the head got no reply, and
  // clearing the count then would keep it from ever reaching max_sends.
  if (n == 0) return;
  unanswered_ = 0;
  std::lock_guard lock(mu_);
  queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(n));
  Metrics().queued->Set(static_cast<int64_t>(queue_.size()));
}

void TxForwarder::DropHeld() {
  // Looking at no more than one batch's length bounds the work done under the lock.
  const size_t scan = std::min(queue_.size(), options_.max_in_flight);
  const auto end = queue_.begin() + static_cast<ptrdiff_t>(scan);
  // With a hold at nonce 7 and 8, 7, 9 queued, 8 is dropped, 7 ends the hold and stays, and 9 then
  // finds no hold and stays too.
  const auto kept = std::remove_if(queue_.begin(), end, [this](const TransactionPtr& tx) {
    const auto from = tx->CachedSender();
    if (!from) return false;
    const auto hold = held_.find(*from);
    if (hold == held_.end()) return false;
    if (tx->Nonce() <= hold->second) {
      held_.erase(hold);  // sent again, or replaced: the gap may heal
      return false;
    }
    log::Debug("Holding back a transaction behind a rejected one", "hash", tx->Hash(), "from", *from, "nonce",
               tx->Nonce(), "rejected", hold->second);
    return true;
  });
  const size_t dropped = static_cast<size_t>(end - kept);
  if (dropped == 0) return;
  // remove_if has only moved the kept ones forward, in their order; what is left up to end must be
  // erased. Entries past end are untouched.
  queue_.erase(kept, end);
  Metrics().held->Inc(static_cast<int64_t>(dropped));
  Metrics().queued->Set(static_cast<int64_t>(queue_.size()));
}

void TxForwarder::Hold(const Transaction& tx) {
  const auto from = tx.CachedSender();
  if (!from) return;
  auto [hold, added] = held_.try_emplace(*from, tx.Nonce());
  // The lowest rejected nonce is the first gap, so it is the one kept: with a hold at 7, a
  // rejected 9 changes nothing and a rejected 5 lowers it to 5.
  if (!added && hold->second <= tx.Nonce()) return;
  hold->second = tx.Nonce();
  log::Warn("Holding back the sender's later transactions behind a rejected one", "from", *from, "nonce",
            tx.Nonce());
}

void TxForwarder::RequeueStalled() {
  auto pending = pending_();
  // A failed read leaves lowest_pending_ alone, so the next look compares with the last one that
  // succeeded.
  if (!pending) {
    log::Warn("Cannot read the pending transactions", "err", pending.error());
    return;
  }
  std::unordered_map<tarncore::common::Address, tarncore::common::Hash> lowest;
  for (const auto& [from, txs] : *pending) {
    if (txs.empty()) continue;
    const tarncore::common::Hash hash = txs.front()->Hash();
    lowest.emplace(from, hash);
    auto last = lowest_pending_.find(from);
    // An account seen for the first time is only noted. Hashes are compared, not nonces, so a
    // replacement at the same nonce counts as movement.
    if (last == lowest_pending_.end() || last->second != hash) continue;
    log::Warn("Forwarding again pending transactions that reached no block", "from", from, "nonce",
              txs.front()->Nonce(), "count", txs.size());
    Metrics().retried->Inc(static_cast<int64_t>(txs.size()));
    // The later nonces go too, since they cannot be included before the lowest. If the account is
    // held, one at or below the rejected nonce ends the hold in DropHeld. The account is queued
    // again at each further look that finds the same lowest transaction.
    for (const TransactionPtr& tx : txs) Enqueue(tx);
  }
  // Replaced whole, so accounts with nothing pending any more are forgotten.
  lowest_pending_ = std::move(lowest);
  // A hold ends where the pool has the rejected nonce used, or nothing of
  // the sender pending.
  std::erase_if(held_, [&](const auto& hold) {
    // With a hold at 7, a lowest pending nonce of 8 ends it, while 7 or less keeps it.
    const auto it = pending->find(hold.first);
    return it == pending->end() || it->second.empty() || it->second.front()->Nonce() > hold.second;
  });
}

}  // namespace ethereum
