// Engine: a single-node stand-in for the consensus engine, for development
// and tests. It connects to an OBRI application (consensus, mempool and
// query connections), keeps a mempool, and decides a block every interval:
// the block is appended to the decided-block log and synced, then delivered
// (BeginBlock, DeliverTx per transaction, EndBlock, Commit in one pipelined
// batch). On start, and after any lost connection or failed Commit, it asks
// the application for its last height and delivers again every logged block
// the application has not committed, so nothing decided is lost when either
// side restarts. Each replayed commit must give the application hash the log
// recorded in the block after it; a different answer stops the engine.
//
// Threads: one producer thread (owned, joined by Stop). BroadcastTx and
// status() may be called from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "corvane-dev/block.h"
#include "corvane-dev/block_log.h"
#include "corvane-dev/mempool.h"
#include "cvlibs/log/logger.h"
#include "obri/server/client.h"

namespace corvane_dev {

// The bound on max_block_bytes, leaving room in a log record for the
// header fields and the length of every transaction.
inline constexpr size_t kMaxBlockBytes = kMaxRecordBody / 2;

struct EngineOptions {
  // Where the application listens, and how to speak to it ("socket" or "grpc").
  std::string app_addr = "tcp://127.0.0.1:46658";
  std::string transport = "socket";
  // Holds the decided-block log "blocks.log". Created if missing.
  std::string data_dir;
  std::string chain_id = "corvane-dev";
  // Time between blocks. Default 1 s.
  std::chrono::milliseconds block_interval{1000};
  // Produce a block only when transactions wait. Default off: a block every
  // interval, empty or not.
  bool wait_for_txs = false;
  size_t max_block_txs = 10000;
  // Most bytes of transactions in one block (also the largest transaction
  // admitted). At most kMaxBlockBytes.
  size_t max_block_bytes = 64u << 20;
  size_t mempool_size = 10000;
  // Pause between attempts to reach the application. Default 500 ms.
  std::chrono::milliseconds reconnect_interval{500};
};

// What the RPC "status" method reports.
struct Status {
  std::string chain_id;
  bool connected = false;
  uint64_t height = 0;  // last block committed by the application
  Hash block_hash{};
  uint64_t block_time = 0;
  std::vector<uint8_t> app_hash;
  size_t mempool_size = 0;
};

class Engine {
 public:
  Engine(EngineOptions options, std::shared_ptr<cvlibs::log::Logger> logger);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Opens the decided-block log and starts the producer thread, which
  // connects to the application in the background.
  support::Error Start();
  // Stops producing and joins the producer thread. A block being delivered
  // is finished first. Idempotent.
  void Stop();

  // Admits a transaction through the mempool (see Mempool::CheckTx).
  support::Result<obri::types::Result> BroadcastTx(const std::string& tx);
  // Admits transactions in one batch (see Mempool::CheckTxs).
  std::vector<support::Result<obri::types::Result>> BroadcastTxs(std::span<const std::string> txs);

  Status status() const;

  // Waits until the application has committed height, or timeout. For tests.
  bool WaitForHeight(uint64_t height, std::chrono::milliseconds timeout) const;

  // An error that stopped the producer for good (an inconsistency between
  // the log and the application, or a failed write of the log); nil while
  // it runs.
  support::Error fatal() const;

 private:
  struct Conns {
    std::shared_ptr<obri::server::Client> consensus, mempool, query;
  };

  void Run(std::stop_token stop);
  // Connects and brings the application up to the last decided block.
  // Returns false when stopping or after a fatal error.
  bool Connect(std::stop_token stop, Conns& conns);
  support::Error Handshake(Conns& conns);
  struct Delivered {
    std::vector<uint8_t> app_hash;  // the application's answer to Commit
    size_t rejected = 0;            // transactions whose DeliverTx failed
    uint64_t max_block_gas = 0;     // what EndBlock said the next block may hold; 0: no cap
  };
  // Delivers one block; returns what its commit gave, or an error when the
  // connection failed or the application's Commit did.
  support::Result<Delivered> Deliver(obri::server::Client& consensus, const Block& block, bool replay);
  Block NextBlock(std::vector<std::string> txs) const;
  void Committed(const Block& block, std::vector<uint8_t> app_hash);
  void Fatal(support::Error err);

  // Constant after construction.
  const EngineOptions options_;
  const std::shared_ptr<cvlibs::log::Logger> logger_;

  Mempool mempool_;
  std::unique_ptr<BlockLog> log_;  // used by the producer thread only, after Start
  // The most gas of transactions the application lets the next block hold
  // (0: no cap), from Info at the handshake and EndBlock after each block.
  // Used by the producer thread only.
  uint64_t max_block_gas_ = 0;
  std::jthread producer_;

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  // Guarded by mu_.
  Status status_;
  support::Error fatal_;
};

}  // namespace corvane_dev
