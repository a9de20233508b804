// Reading and writing chain data: headers, bodies, total difficulties, the
// canonical index, receipts, transaction and receipt lookups, the head
// pointers, the log-bloom index, hash preimages, the chain configuration and
// the schema version. The key layout is in chain_keys.h.
//
// Readers never fail: an absent value, or one the store cannot return, reads
// as absent; an undecodable one is logged at error level and reads as
// absent. Writers return encoding errors; a store that refuses a put of block
// data, a lookup batch or a head pointer leaves the chain inconsistent, so
// that is logged at the critical level, which ends the process. The other
// writers (log-bloom index, preimages, configuration, version) return the
// store's error. Deleters ignore errors.
//
// The helpers keep no state (apart from the lock of the log-bloom index) and
// may be called from any thread; the store serialises itself.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/chain_keys.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// The block number read for a hash the store does not know.
inline constexpr uint64_t missingNumber = std::numeric_limits<uint64_t>::max();

// The schema version this code writes and accepts.
inline constexpr uint64_t BlockChainVersion = 3;

inline constexpr support::ErrorDef ErrChainConfigNotFound{"ChainConfig not found"};

// --- Canonical index, numbers and head pointers.

// The canonical hash at number (zero if none).
common::Hash GetCanonicalHash(const ethdb::Getter& db, uint64_t number);
// The number of the block with this header hash, or missingNumber.
uint64_t GetBlockNumber(const ethdb::Getter& db, const common::Hash& hash);
// The head pointers (zero if none).
common::Hash GetHeadHeaderHash(const ethdb::Getter& db);
common::Hash GetHeadBlockHash(const ethdb::Getter& db);
common::Hash GetHeadFastBlockHash(const ethdb::Getter& db);

support::Error WriteCanonicalHash(ethdb::Putter& db, const common::Hash& hash, uint64_t number);
support::Error WriteHeadHeaderHash(ethdb::Putter& db, const common::Hash& hash);
support::Error WriteHeadBlockHash(ethdb::Putter& db, const common::Hash& hash);
support::Error WriteHeadFastBlockHash(ethdb::Putter& db, const common::Hash& hash);
void DeleteCanonicalHash(ethdb::Database& db, uint64_t number);

// --- Headers, bodies, total difficulties and blocks.

// The raw RLP (empty if none).
Bytes GetHeaderRLP(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);
Bytes GetBodyRLP(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);
std::optional<types::Header> GetHeader(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);
std::optional<types::Body> GetBody(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);
std::optional<support::BigInt> GetTd(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);
// Header and body joined; null if either is missing.
types::BlockPtr GetBlock(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);

// Stores the header under its number and hash, and the number under the hash.
support::Error WriteHeader(ethdb::Putter& db, const types::Header& header);
support::Error WriteBody(ethdb::Putter& db, const common::Hash& hash, uint64_t number, const types::Body& body);
support::Error WriteBodyRLP(ethdb::Putter& db, const common::Hash& hash, uint64_t number,
                            std::span<const uint8_t> rlp);
support::Error WriteTd(ethdb::Putter& db, const common::Hash& hash, uint64_t number, const support::BigInt& td);
// The body, then the header.
support::Error WriteBlock(ethdb::Putter& db, const types::Block& block);

// Calls visit(number, hash, header RLP) for the canonical blocks from `from`
// on, in order, read in one pass of an iterator instead of two reads per
// block. Stops when visit returns false, or at the first number with no
// canonical hash or header under the current key layout (past the head, or
// a block stored in the older layout). Returns the first number not visited;
// nullopt when the store cannot iterate. The RLP is valid during the call.
using HeaderVisitor = std::function<bool(uint64_t number, const common::Hash& hash, std::span<const uint8_t> rlp)>;
std::optional<uint64_t> WalkCanonicalHeaders(const ethdb::Database& db, uint64_t from, const HeaderVisitor& visit);

void DeleteHeader(ethdb::Database& db, const common::Hash& hash, uint64_t number);
void DeleteBody(ethdb::Database& db, const common::Hash& hash, uint64_t number);
void DeleteTd(ethdb::Database& db, const common::Hash& hash, uint64_t number);

// --- Receipts and transaction lookups.

// The block's receipts in storage form; empty if none or undecodable.
types::Receipts GetBlockReceipts(const ethdb::Getter& db, const common::Hash& hash, uint64_t number);
support::Error WriteBlockReceipts(ethdb::Putter& db, const common::Hash& hash, uint64_t number,
                                  const types::Receipts& receipts);

// Where a transaction was included. Stored as RLP [BlockHash, BlockIndex, Index].
struct TxLookupEntry {
  common::Hash BlockHash;
  uint64_t BlockIndex = 0;  // the block number
  uint64_t Index = 0;       // position in the block

  static constexpr std::string_view kTypeName = "core.txLookupEntry";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("BlockHash", self.BlockHash);
    f("BlockIndex", self.BlockIndex);
    f("Index", self.Index);
  }
};

struct TxLookup {
  types::TransactionPtr tx;  // null when unknown
  common::Hash block_hash;
  uint64_t block_number = 0;
  uint64_t index = 0;
};

// The transaction and its position; all zero when either record is missing
// or undecodable.
TxLookup GetTransaction(const ethdb::Getter& db, const common::Hash& tx_hash);
// The receipt stored for a transaction (storage form), or null.
types::ReceiptPtr GetReceipt(const ethdb::Getter& db, const common::Hash& tx_hash);

// Every transaction of the block with its lookup entry, in one batch.
support::Error WriteTransactions(ethdb::Database& db, const types::Block& block);
// Every receipt under its transaction hash, in one batch.
support::Error WriteReceipts(ethdb::Database& db, const types::Receipts& receipts);
void DeleteTransaction(ethdb::Database& db, const common::Hash& tx_hash);
void DeleteReceipt(ethdb::Database& db, const common::Hash& tx_hash);

// --- Log-bloom index.

// ORs the addresses of every log of the receipts into the bloom of each
// level's range holding block number, in one batch. Serialised process-wide,
// so concurrent writers of the same range do not lose bits. Fails with
// "mipmap write fail for: %d: %v".
support::Error WriteMipmapBloom(ethdb::Database& db, uint64_t number, const types::Receipts& receipts);
// The bloom of the level's range holding number (all zeros if none).
types::Bloom GetMipmapBloom(const ethdb::Getter& db, uint64_t number, uint64_t level);

// --- Hash preimages.

// Stores the preimages not stored yet, in one batch (nothing is written
// when all are known). Fails with "preimage write fail for block %d: %v".
support::Error WritePreimages(ethdb::Database& db, uint64_t number,
                              const std::unordered_map<common::Hash, std::vector<uint8_t>>& preimages);

// --- Schema version and chain configuration.

// The stored version; 0 when absent or undecodable.
uint64_t GetBlockChainVersion(const ethdb::Getter& db);
support::Error WriteBlockChainVersion(ethdb::Putter& db, uint64_t version);
// The start-up check: a fresh store (version 0) or one of BlockChainVersion
// is accepted and gets BlockChainVersion written; any other version fails
// with "Blockchain DB version mismatch (%d / %d). Run tarn upgradedb.\n"
// (stored, current).
support::Error CheckBlockChainVersion(ethdb::Database& db);

// Stores the configuration of the chain with this genesis; does nothing when
// config is null.
support::Error WriteChainConfig(ethdb::Putter& db, const common::Hash& genesis_hash, const params::ChainConfig* config);
// ErrChainConfigNotFound when none is stored, the JSON error when the stored
// value is malformed.
support::Result<params::ChainConfig> GetChainConfig(const ethdb::Getter& db, const common::Hash& genesis_hash);

}  // namespace tarncore::core
