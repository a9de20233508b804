/*
 * Serves the "debug" calls on top of a shared Backend. The public calls first resolve a block
 * number through Block, which turns a missing block into an error, and then encode, print or
 * derive from that block. The private calls reach through the chain database to LevelDB itself, or
 * pass a new head number to the backend. Failures travel back as Result or Error values.
 */
#include "tarncore/internal/ethapi/debug_api.h"

#include <leveldb/db.h>

#include <limits>

#include "support/go_format.h"
#include "support/hex.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::internal::ethapi {

common::Hash EthashSeedHash(uint64_t number) {
  constexpr uint64_t kEpochLength = 30000;
  common::Hash seed;
  // The division rounds down: blocks 0 to 29999 run no round and give the zero hash, block 60000
  // runs two.
  for (uint64_t i = 0; i < number / kEpochLength; ++i) seed = crypto::Keccak256Hash(seed.array());
  return seed;
}

void PublicDebugAPI::RpcMethods(rpc::MethodTable<PublicDebugAPI>& t) {
  t.Method("GetBlockRlp", &PublicDebugAPI::GetBlockRlp)
      .Method("PrintBlock", &PublicDebugAPI::PrintBlock)
      .Method("SeedHash", &PublicDebugAPI::SeedHash);
}

// Shared lookup of the public calls. On success the returned pointer is never null, so callers
// dereference it without a further check.
support::Result<core::types::BlockPtr> PublicDebugAPI::Block(const rpc::Context& ctx, uint64_t number) {
  core::types::BlockPtr block;
  // rpc::BlockNumber is built from a signed value, so a number above the int64 maximum would turn
  // negative in the cast. Such numbers skip the lookup and end as "not found".
  if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    auto found = b_->BlockByNumber(ctx, rpc::BlockNumber(static_cast<int64_t>(number)));
    if (!found) return support::Fail(found.error());
    block = std::move(*found);
  }
  if (!block) return support::Fail(support::Errorf("block #%d not found", number));
  return block;
}

support::Result<std::string> PublicDebugAPI::GetBlockRlp(const rpc::Context& ctx, uint64_t number) {
  auto block = Block(ctx, number);
  if (!block) return support::Fail(block.error());
  std::vector<uint8_t> encoded;
  if (auto err = rlp::Encode(encoded, **block)) return support::Fail(err);
  return support::HexEncode(encoded);
}

support::Result<std::string> PublicDebugAPI::PrintBlock(const rpc::Context& ctx, uint64_t number) {
  auto block = Block(ctx, number);
  if (!block) return support::Fail(block.error());
  return (*block)->String();
}

support::Result<std::string> PublicDebugAPI::SeedHash(const rpc::Context& ctx, uint64_t number) {
  // The seed depends on the number alone; the lookup is here so that a number without a block
  // fails instead of getting a hash.
  auto block = Block(ctx, number);
  if (!block) return support::Fail(block.error());
  return EthashSeedHash(number).Hex();
}

void PrivateDebugAPI::RpcMethods(rpc::MethodTable<PrivateDebugAPI>& t) {
  t.Method("ChaindbProperty", &PrivateDebugAPI::ChaindbProperty)
      .Method("ChaindbCompact", &PrivateDebugAPI::ChaindbCompact)
      .Method("SetHead", &PrivateDebugAPI::SetHead);
}

support::Result<std::string> PrivateDebugAPI::ChaindbProperty(std::string property) {
  // Properties exist only for the LevelDB implementation; with another database behind the backend
  // the cast gives null and the call fails.
  auto* ldb = dynamic_cast<ethdb::LDBDatabase*>(&b_->ChainDb());
  if (!ldb) return support::Fail(support::Error::New("chaindbProperty does not work for memory databases"));
  if (property.empty()) {
    property = "leveldb.stats";
  } else if (!property.starts_with("leveldb.")) {
    property = "leveldb." + property;
  }
  return ldb->Property(property);
}

support::Error PrivateDebugAPI::ChaindbCompact() {
  auto* ldb = dynamic_cast<ethdb::LDBDatabase*>(&b_->ChainDb());
  if (!ldb) return support::Error::New("chaindbCompact does not work for memory databases");
  for (int b = 0; b < 255; ++b) {
    log::Info("Compacting chain database", "range", support::GoFormat("0x%0.2X-0x%0.2X", b, b + 1));
    // Each bound is a one-byte key. The slices point at these locals, which live until
    // CompactRange returns.
    const char start = static_cast<char>(b), limit = static_cast<char>(b + 1);
    const leveldb::Slice from(&start, 1), to(&limit, 1);
    // LevelDB's compaction reports no failure; a damaged table surfaces
    // on the next read instead.
    ldb->LDB()->CompactRange(&from, &to);
  }
  return {};
}

void PrivateDebugAPI::SetHead(common::hexutil::Uint64 number) { b_->SetHead(number.value); }

}  // namespace tarncore::internal::ethapi
