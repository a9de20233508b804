// Export and import of the canonical chain as a file of RLP blocks, one after
// another, gzip-compressed when the file name ends in ".gz".
//
// Both log their progress (blocks done, blocks per second) at least every 8
// seconds on long runs.
#pragma once

#include <string>

#include "support/error.h"
#include "tarncore/core/blockchain.h"

namespace tarncore::eth {

// Writes the canonical blocks from genesis to the head into file (created
// with mode 0644 before the process mask, or truncated). Errors: the file's,
// the compressor's, the chain's export error.
support::Error ExportChain(const core::BlockChain& chain, const std::string& file);

// Reads blocks from file and inserts them in batches of up to 2500; blocks
// the chain already has at the start of a batch (a whole known batch, the
// genesis block) are skipped. Errors: the file's, "block %d:
// failed to parse: %v" (blocks read before it), "batch %d: failed to
// insert: %v" (batches from 0).
support::Error ImportChain(core::BlockChain& chain, const std::string& file);

}  // namespace tarncore::eth
