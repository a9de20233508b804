// Transactions signed ahead, sent with eth_sendRawTransaction over several
// keep-alive connections, and followed until mined.
//
// Mined is detected by watching heads: a watcher polls eth_blockNumber and
// reads each new block's transaction hashes; a transaction counts as mined
// when the watcher first sees its block, which is when its receipt can be
// read. Its latency runs from just before its submission to that moment.
// The submitter keeps at most `window` transactions submitted and not yet
// mined, so the pool and Corvane's mempool never overflow. A transaction the
// pool refuses for now (its connection fell behind the others by more than
// the sender's queue holds, "too many future transactions of the sender")
// is sent again ahead of the next ones, as a client would; its latency still
// runs from its first submission.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "http_load.h"
#include "tarncore/core/types/transaction.h"

namespace load {

struct TxLoadOptions {
  size_t connections = 8;
  size_t window = 4000;
  // The run fails when no transaction is mined for this long.
  std::chrono::seconds stall{30};
};

struct TxFigures {
  size_t mined = 0;
  double submitted_per_s = 0;  // accepted by eth_sendRawTransaction
  double mined_per_s = 0;      // first submission to last transaction mined
  double p50_ms = 0, p99_ms = 0;
  uint64_t blocks = 0;         // blocks the transactions landed in
  size_t refused = 0;          // refused for now and sent again
  std::string error;           // empty when every transaction was mined
};

// Sends txs in order (round-robin over the connections, so one sender's
// nonces arrive nearly in order) and waits until all are mined.
TxFigures RunTxLoad(const bench::Endpoint& ep, const tarncore::core::types::Transactions& txs,
                    const TxLoadOptions& options);

}  // namespace load
