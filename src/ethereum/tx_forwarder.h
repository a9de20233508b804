// Forwarding of the transactions the pool makes pending to Corvane, which
// orders them into blocks and delivers them back through the application.
//
// The pool announces each transaction on the event multiplexer; the
// forwarder's function subscription appends each announcement to a queue on
// the announcing thread (no thread hand-off, no wait but the queue's lock);
// a sender thread forwards the queue in order. Submissions
// therefore never wait for Corvane: while its endpoint is unreachable, or
// its mempool is full, the queue keeps the transactions, and they are
// forwarded in order once it takes them again. Up to max_in_flight of them
// go out at a time on one connection, each request written before the
// first answer is read, so the hand-offs of one call overlap the next's;
// answers come back in order, and a transaction that must be sent again
// goes again with every one behind it.
//
// A pending transaction whose fee cap the base fee passed is refused by
// Corvane's check (or dropped on its re-check) and waits in the pool; the
// pool announces it again (TxsPayableAgainEvent, with its sender's later
// ones) once a new head lowers the base fee below its cap, and it is queued
// again at once.
//
// A transaction Corvane took can still fail to reach a block (its mempool
// drops it on a re-check, a block overflows, Corvane restarts without its
// mempool), and the pool then holds the sender's later nonces for ever. So
// the sender thread also looks at the pool's pending transactions every
// stall interval while its queue is empty: an account whose lowest pending
// transaction is the same as at the last look has its pending transactions
// forwarded again, in nonce order (a copy Corvane still holds is answered as
// known and costs nothing more).
//
// A transaction Corvane's check rejects (other than as already included)
// leaves a gap in its sender's nonces: the sender's later transactions could
// only fail in decided blocks. The forwarder holds them back (they are taken
// off the queue unsent and wait in the pool) until one of the sender's at or
// below the rejected nonce is forwarded again: a replacement, or the stall
// look's resend, which heals the gap. Those already in flight with the
// rejected one (up to max_in_flight) have gone out. A hold ends also when
// the pool shows the rejected nonce used, or nothing pending of the sender.
// Holding needs the sender the pool recovered (cached in the transaction);
// a transaction without one is never held.
//
// Threads: the sender, owned by TxForwarder and joined by Stop. Locks: mu_
// guards the queue; it is never held during a call to Corvane or to the
// pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/core/types/transaction.h"

namespace corvane::rpc::lib::client {
class HTTPClient;
}
namespace tarncore::event {
class TypeMux;
class TypeMuxSubscription;
}  // namespace tarncore::event

namespace ethereum {

// What Corvane's own check (CheckTx) said of a broadcast transaction: the
// OBRI result code (0: taken) and log.
struct CheckAnswer {
  int32_t code = 0;
  std::string log;
};

// Posts each transaction's RLP encoding (the bytes it arrived in, when it
// kept them) to Corvane's "broadcast_tx_sync"
// as the parameter "tx", in order, with CallEach (so one after another on
// one connection, without waiting for each reply), and returns for each the
// code and log of its reply's result (OK when it has none). Errors, per
// transaction: the encoding's or the call's.
std::vector<support::Result<CheckAnswer>> BroadcastTxs(corvane::rpc::lib::client::HTTPClient& client,
                                                       std::span<const tarncore::core::types::TransactionPtr> txs);

// Calls "status" until it answers, logging "Waiting for corvane endpoint to
// start" with the error and waiting interval between calls. Returns false
// when stop is requested first.
bool WaitForServer(corvane::rpc::lib::client::HTTPClient& client, std::stop_token stop,
                   std::chrono::milliseconds interval = std::chrono::seconds(3));

struct TxForwarderOptions {
  // Pause between "status" calls while the endpoint is unreachable. Default 3 s.
  std::chrono::milliseconds retry_interval = std::chrono::seconds(3);
  // Transactions waiting to be forwarded, at most. The pool's own limits
  // (5120 transactions by default) keep the queue well below it unless
  // transactions churn through the pool while Corvane is away; past it a
  // transaction is logged and not forwarded. Default 16384.
  size_t max_queued = 16384;
  // Sends of one transaction that get no reply although the endpoint
  // answers "status" right after, before the transaction is given up
  // (logged, not forwarded). Default 3.
  int max_sends = 3;
  // Pause before a transaction Corvane cannot take for now (its mempool is
  // full, or it is not connected to its application) is sent again. The
  // queue waits behind it. Default 100 ms.
  std::chrono::milliseconds busy_interval{100};
  // Transactions sent at a time, before the first answer is read. Default 1024.
  size_t max_in_flight = 1024;
  // Time between looks at the pool for accounts whose lowest pending
  // transaction did not move. Default 10 s.
  std::chrono::milliseconds stall_interval{10000};
};

// The pool's pending transactions by sender, each in nonce order.
using PendingFn = std::function<support::Result<tarncore::core::AccountTxs>()>;

class TxForwarder {
 public:
  // client must outlive the forwarder.
  TxForwarder(corvane::rpc::lib::client::HTTPClient& client, TxForwarderOptions options = {});
  ~TxForwarder();
  TxForwarder(const TxForwarder&) = delete;
  TxForwarder& operator=(const TxForwarder&) = delete;

  // Subscribes to the pool's TxPreEvent and TxsPayableAgainEvent on mux,
  // then starts the sender, which first waits for Corvane's endpoint. Every
  // transaction announced from here on is forwarded, in the order of the
  // announcements. pending,
  // when given, is read for stalled accounts (see above). The multiplexer
  // must outlive the forwarder or be stopped first, and pending must stay
  // callable until Stop. REQUIRES: not started.
  void Start(tarncore::event::TypeMux& mux, PendingFn pending = nullptr);
  // Unsubscribes, ends the sender after its current call and joins it.
  // Transactions still queued are not forwarded (they stay in the pool).
  // Idempotent.
  void Stop();

  // Queues tx behind those queued before. Never waits for Corvane.
  void Enqueue(tarncore::core::types::TransactionPtr tx);

  // Transactions queued and not yet forwarded or given up.
  size_t queued() const;

 private:
  void Sender(std::stop_token stop);
  // Forwards up to max_in_flight transactions from the queue's head, and
  // takes those answered off it; false when stopping.
  bool ForwardHead(std::stop_token stop);
  // Takes n transactions off the queue's head.
  void Pop(size_t n);
  // Takes the held transactions off the queue's first max_in_flight, and
  // ends the holds of senders forwarded again at or below their rejected
  // nonce. REQUIRES: mu_ held.
  void DropHeld();
  // A hold behind tx, which Corvane's check rejected.
  void Hold(const tarncore::core::types::Transaction& tx);
  // Queues again the pending transactions of every account whose lowest
  // pending transaction is the one it was at the last call.
  void RequeueStalled();

  // Constant after construction.
  corvane::rpc::lib::client::HTTPClient& client_;
  const TxForwarderOptions options_;

  mutable std::mutex mu_;
  std::condition_variable_any queued_cv_;
  // Guarded by mu_.
  std::deque<tarncore::core::types::TransactionPtr> queue_;

  // Used by the sender thread only.
  bool busy_ = false;    // Corvane's last answer was busy; logged once until it takes one
  int unanswered_ = 0;  // sends of the queue's head that got no reply
  PendingFn pending_;
  std::unordered_map<tarncore::common::Address, tarncore::common::Hash> lowest_pending_;
  // Senders held back, each behind its rejected nonce (the lowest).
  std::unordered_map<tarncore::common::Address, uint64_t> held_;

  std::shared_ptr<tarncore::event::TypeMuxSubscription> sub_;
  std::jthread sender_;
};

}  // namespace ethereum
