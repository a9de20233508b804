// The JSON-RPC services of the Ethereum service itself: eth (etherbase,
// coinbase, hashrate), admin (exportChain, importChain; private), debug
// (dumpBlock public; preimage, getBadBlocks, storageRangeAt private).
#pragma once

#include <vector>

#include "tarncore/internal/ethapi/config.h"
#include "tarncore/rpc/types.h"

namespace tarncore::eth {

class Ethereum;

// The service's APIs in registration order. They refer to eth, which must
// outlive every server they are registered with; config bounds the debug
// answers.
std::vector<rpc::API> ServiceAPIs(Ethereum& eth, const internal::ethapi::ApiConfig& config);

}  // namespace tarncore::eth
