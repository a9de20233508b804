// Mempool: transactions waiting for a block, in arrival order.
//
// Each transaction is checked with the application (CheckTx on the mempool
// connection) when it arrives; a rejected one is answered with the code and
// log and not kept. After every commit the transactions of the block are
// removed; when the engine asks, the rest are checked again and those now
// rejected dropped.
// Thread-safe: one mutex guards the queue and the connection pointer; it is
// never held while the application is called, so a slow CheckTx holds up
// neither the producer nor "status". Reap and Update belong to the producer
// thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "cvlibs/log/logger.h"
#include "obri/server/client.h"
#include "obri/types/result.h"

namespace corvane_dev {

inline constexpr support::ErrorDef ErrTxInMempool{"Tx already exists in cache"};
inline constexpr support::ErrorDef ErrMempoolFull{"mempool is full"};
inline constexpr support::ErrorDef ErrNoApplication{"not connected to the application"};
inline constexpr support::ErrorDef ErrTxTooLarge{"tx is larger than a block may hold"};

class Mempool {
 public:
  // Holds at most capacity transactions of at most max_tx_bytes each.
  Mempool(size_t capacity, size_t max_tx_bytes, std::shared_ptr<cvlibs::log::Logger> logger)
      : capacity_(capacity), max_tx_bytes_(max_tx_bytes), logger_(std::move(logger)) {}

  // The connection CheckTx goes through; nullptr while disconnected.
  void SetClient(std::shared_ptr<obri::server::Client> client);

  // Checks tx with the application. The application's answer is returned
  // whatever its code; the transaction is kept only when the code is OK.
  // Errors: ErrTxInMempool, ErrMempoolFull, ErrTxTooLarge, ErrNoApplication,
  // or the connection's error.
  support::Result<obri::types::Result> CheckTx(const std::string& tx);

  // CheckTx for each of txs, in one round trip to the application; the
  // ones kept join the queue in the order given. Once one is refused for
  // want of room, so are the rest: a later transaction never gets in ahead
  // of an earlier one of the same batch.
  std::vector<support::Result<obri::types::Result>> CheckTxs(std::span<const std::string> txs);

  // The longest run from the front of at most max_txs transactions whose
  // sizes add up to at most max_bytes and whose wanted gas (as CheckTx said)
  // adds up to at most max_gas (0: no cap), left in place.
  std::vector<std::string> Reap(size_t max_txs, size_t max_bytes, uint64_t max_gas = 0) const;

  // Removes the committed transactions; with recheck, then checks the
  // remaining ones again (one round trip) and drops those the application
  // now rejects.
  void Update(const std::vector<std::string>& committed, bool recheck);

  size_t size() const;

  // Whether a call on the current connection has failed: the owner should
  // connect again.
  bool ClientFailed() const;

  // Waits until a transaction is queued, the connection has failed, or stop
  // is requested. Returns false only when stop was requested.
  bool WaitForTxs(std::stop_token stop) const;

 private:
  const size_t capacity_;
  const size_t max_tx_bytes_;
  const std::shared_ptr<cvlibs::log::Logger> logger_;

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  // Guarded by mu_.
  std::shared_ptr<obri::server::Client> client_;
  std::deque<std::string> txs_;
  // The contents of txs_, plus the transactions being checked or re-checked
  // by the application: what counts against capacity and for duplicates;
  // each with the gas its last check said it wants.
  std::unordered_map<std::string, uint64_t> known_;
  bool client_failed_ = false;
};

}  // namespace corvane_dev
