// PublicDebugAPI and PrivateDebugAPI ("debug"): blocks in raw and text
// form, the proof-of-work seed hash, chain database properties and
// compaction, and rewinding the head.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/result.h"
#include "tarncore/common/hexutil/json.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/rpc/service.h"

namespace tarncore::internal::ethapi {

class PublicDebugAPI {
 public:
  explicit PublicDebugAPI(std::shared_ptr<Backend> b) : b_(std::move(b)) {}
  static void RpcMethods(rpc::MethodTable<PublicDebugAPI>& t);

  // Each fails with "block #%d not found" for a block that is not there.
  // The block's RLP in hex without "0x".
  support::Result<std::string> GetBlockRlp(const rpc::Context& ctx, uint64_t number);
  // The block's text form.
  support::Result<std::string> PrintBlock(const rpc::Context& ctx, uint64_t number);
  // "0x" and the seed hash of the block's proof-of-work epoch.
  support::Result<std::string> SeedHash(const rpc::Context& ctx, uint64_t number);

 private:
  support::Result<core::types::BlockPtr> Block(const rpc::Context& ctx, uint64_t number);

  std::shared_ptr<Backend> b_;
};

class PrivateDebugAPI {
 public:
  explicit PrivateDebugAPI(std::shared_ptr<Backend> b) : b_(std::move(b)) {}
  static void RpcMethods(rpc::MethodTable<PrivateDebugAPI>& t);

  // A LevelDB property ("leveldb." is prefixed when missing; empty is
  // "leveldb.stats").
  support::Result<std::string> ChaindbProperty(std::string property);
  // Compacts the key ranges 0x00-0x01 … 0xFE-0xFF.
  support::Error ChaindbCompact();
  void SetHead(common::hexutil::Uint64 number);

 private:
  std::shared_ptr<Backend> b_;
};

// Keccak-256 applied once per 30000-block epoch to 32 zero bytes.
common::Hash EthashSeedHash(uint64_t number);

}  // namespace tarncore::internal::ethapi
