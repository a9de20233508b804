// Blocking JSON-RPC calls to the node under load, for setting up a run and
// watching its chain. Every failure's error text holds the request and the
// answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http_load.h"
#include "support/json.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/transaction.h"

namespace load {

class NodeRpc {
 public:
  explicit NodeRpc(const bench::Endpoint& ep) : conn_(ep.host, ep.port), ep_(ep) {}

  // The call's "result" (detached from the answer's text).
  support::Result<support::JsonValue> Call(std::string_view method, std::string_view params);
  // A quantity result ("0x..."), as an integer.
  support::Result<uint64_t> CallQuantity(std::string_view method, std::string_view params);

  support::Result<uint64_t> BlockNumber() { return CallQuantity("eth_blockNumber", "[]"); }
  support::Result<uint64_t> PendingNonce(const tarncore::common::Address& a);
  // Sends a signed transaction; its hash.
  support::Result<std::string> SendRaw(const tarncore::core::types::Transaction& tx);
  // Waits up to 60 s for the receipt of hash; the receipt.
  support::Result<support::JsonValue> WaitForReceipt(const std::string& hash);
  // The hashes of block n's transactions (lower-case hex with 0x).
  support::Result<std::vector<std::string>> BlockTxHashes(uint64_t n);

 private:
  bench::HttpConn conn_;
  bench::Endpoint ep_;
};

// "0x" and the lower-case hex of bytes.
std::string Hex(std::span<const uint8_t> bytes);
// The 32-byte ABI word of an address or an integer, as hex without 0x.
std::string AbiWord(const tarncore::common::Address& a);
std::string AbiWord(uint64_t v);

}  // namespace load
