/*
 * Stores and loads the records of the block chain under the keys built by chain_keys.h. Reads go
 * through Read, which turns both a missing record and a failed read into empty bytes; several then
 * try the key of the older layout before decoding RLP. Writes use the current layout: the core
 * chain records go through MustPut, which ends the process on failure, while the log-bloom index,
 * preimages, version and configuration return their errors. Records that belong together, such as
 * a block's transactions and their positions, are gathered in a batch first. Deletes ignore the
 * store's result.
 */
#include "tarncore/core/database_util.h"

#include <mutex>
#include <string>
#include <tuple>

#include "support/go_format.h"
#include "support/metrics.h"
#include "tarncore/core/chain_keys.h"
#include "tarncore/ethdb/table.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core {

using common::Hash;
using support::BigInt;
using support::Error;

namespace {

// A value, or empty when the store has none or fails to read it.
Bytes Read(const ethdb::Getter& db, std::span<const uint8_t> key) {
  // The error is dropped, so callers cannot tell a missing key from a failed read or from a stored
  // empty value.
  auto v = db.Get(key);
  if (!v) return {};
  return std::move(*v);
}

Bytes Read(const ethdb::Getter& db, std::string_view key) {
  return Read(db, std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()));
}

// A view without a copy: the string must stay alive until the store call returns.
std::span<const uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A put whose failure leaves the chain inconsistent ends the process.
void MustPut(ethdb::Putter& db, std::span<const uint8_t> key, std::span<const uint8_t> value,
             std::string_view failure) {
  // Because a failure does not come back from here, the writers built on MustPut can return
  // success right after it.
  if (Error err = db.Put(key, value)) log::Crit(failure, "err", err);
}

void Forget(ethdb::Database& db, std::span<const uint8_t> key) { std::ignore = db.Delete(key); }

// There is no separate "not found" result: a missing record reaches BytesToHash as empty bytes.
Hash ReadHash(const ethdb::Getter& db, std::string_view key) { return common::BytesToHash(Read(db, key)); }

}  // namespace

// --- Canonical index, numbers and head pointers.

Hash GetCanonicalHash(const ethdb::Getter& db, uint64_t number) {
  Bytes data = Read(db, CanonicalHashKey(number));
  // The older layout is asked when the current key yields nothing, so a current record wins if
  // both exist.
  if (data.empty()) data = Read(db, OldCanonicalHashKey(number));
  return common::BytesToHash(data);
}

uint64_t GetBlockNumber(const ethdb::Getter& db, const Hash& hash) {
  const Bytes data = Read(db, BlockHashKey(hash));
  // Eight bytes are folded big-endian: a record ending in 01 2c with zeros before it gives 1 * 256
  // + 44 = 300. A value of another length counts as absent and leads to the old layout.
  if (data.size() == 8) {
    uint64_t n = 0;
    for (uint8_t b : data) n = (n << 8) | b;
    return n;
  }
  // The old layout has no hash-to-number record, but its header key needs just the hash, so the
  // number is taken from the decoded header.
  const Bytes old = Read(db, OldHeaderKey(hash));
  if (old.empty()) return missingNumber;
  types::Header header;
  if (Error err = rlp::DecodeBytes(old, header)) {
    // A damaged record fails the one query that met it, not the process.
    log::Error("Invalid block header RLP", "hash", hash, "err", err);
    return missingNumber;
  }
  return header.Number.LowUint64();
}

Hash GetHeadHeaderHash(const ethdb::Getter& db) { return ReadHash(db, headHeaderKey); }
Hash GetHeadBlockHash(const ethdb::Getter& db) { return ReadHash(db, headBlockKey); }
Hash GetHeadFastBlockHash(const ethdb::Getter& db) { return ReadHash(db, headFastKey); }

// The returned Error is empty whenever this returns, since a failed put ends the process.
Error WriteCanonicalHash(ethdb::Putter& db, const Hash& hash, uint64_t number) {
  MustPut(db, CanonicalHashKey(number), hash, "Failed to store number to hash mapping");
  return {};
}

Error WriteHeadHeaderHash(ethdb::Putter& db, const Hash& hash) {
  MustPut(db, AsBytes(headHeaderKey), hash, "Failed to store last header's hash");
  return {};
}

Error WriteHeadBlockHash(ethdb::Putter& db, const Hash& hash) {
  MustPut(db, AsBytes(headBlockKey), hash, "Failed to store last block's hash");
  return {};
}

Error WriteHeadFastBlockHash(ethdb::Putter& db, const Hash& hash) {
  MustPut(db, AsBytes(headFastKey), hash, "Failed to store last fast block's hash");
  return {};
}

void DeleteCanonicalHash(ethdb::Database& db, uint64_t number) { Forget(db, CanonicalHashKey(number)); }

// --- Headers, bodies, total difficulties and blocks.

Bytes GetHeaderRLP(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  Bytes data = Read(db, HeaderKey(number, hash));
  // The old key holds no block number, so a header found this way is not checked against the
  // number passed in.
  if (data.empty()) data = Read(db, OldHeaderKey(hash));
  return data;
}

// Returns the stored bytes undecoded, or empty when neither layout has the body.
Bytes GetBodyRLP(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  Bytes data = Read(db, BodyKey(number, hash));
  if (data.empty()) data = Read(db, OldBodyKey(hash));
  return data;
}

// Missing and damaged headers both give nullopt; a damaged one is logged as well.
std::optional<types::Header> GetHeader(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  const Bytes data = GetHeaderRLP(db, hash, number);
  if (data.empty()) return std::nullopt;
  types::Header header;
  if (Error err = rlp::DecodeBytes(data, header)) {
    log::Error("Invalid block header RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  return header;
}

// Walks the canonical headers upward from a number in one pass over the store, instead of several
// lookups per block. It returns the first number not visited, or nullopt when the store offers no
// iterator. With canonical headers at 5 and 6, no keys at 7 and some at 8, a walk from 5 visits 5
// and 6 and returns 7. If the visitor stops at 5, the result is 6.
std::optional<uint64_t> WalkCanonicalHeaders(const ethdb::Database& db, uint64_t from, const HeaderVisitor& visit) {
  // Under "h" num lie, in key order, the headers of every block at num
  // ("h" num hash), their total difficulties ("h" num hash "t") and the
  // canonical hash ("h" num "n"), which may sort before or after the
  // canonical header. Bare hash keys of the trie and the transactions may
  // share the prefix byte; their lengths tell them apart.
  constexpr size_t kNumberEnd = 1 + 8;
  constexpr size_t kHeaderKeyLen = kNumberEnd + common::HashLength;
  constexpr size_t kCanonicalKeyLen = kNumberEnd + 1;

  Bytes start(headerPrefix.begin(), headerPrefix.end());
  const auto encoded = EncodeBlockNumber(from);
  start.insert(start.end(), encoded.begin(), encoded.end());
  std::unique_ptr<ethdb::Iterator> it = db.NewIteratorFrom(start);
  if (!it) return std::nullopt;

  uint64_t number = from;
  Hash canonical;  // of `number`, when has_canonical
  bool has_canonical = false;
  std::vector<std::pair<Hash, Bytes>> headers;  // of `number`
  // Visits `number` when both halves were found; false to stop the walk.
  auto finish = [&]() -> bool {
    // Without a canonical hash, or without the header it names, number stays as it is and becomes
    // the result of the walk.
    if (!has_canonical) return false;
    for (const auto& [hash, rlp] : headers) {
      if (hash != canonical) continue;
      const bool more = visit(number, hash, rlp);
      // Advanced even when the visitor asks to stop, since this number has been visited.
      ++number;
      return more;
    }
    return false;
  };

  while (it->Next()) {
    const ethdb::BytesView key = it->Key();
    if (key.empty() || key[0] != static_cast<uint8_t>(headerPrefix[0])) break;
    const bool is_canonical = key.size() == kCanonicalKeyLen && key.back() == static_cast<uint8_t>(numSuffix[0]);
    // Must come before the number is decoded: total difficulty keys (42 bytes) and bare hash keys
    // (32, or 33 with the transaction suffix) are skipped here, and the latter hold no block
    // number at bytes 1 to 8.
    if (!is_canonical && key.size() != kHeaderKeyLen) continue;
    uint64_t n = 0;
    for (size_t i = 1; i < kNumberEnd; ++i) n = (n << 8) | key[i];
    if (n != number) {
      // The first key of another number shows that the current one is complete, so it can be
      // visited now.
      if (!finish()) return number;
      if (n != number) return number;  // a number without keys
      has_canonical = false;
      headers.clear();
    }
    const ethdb::BytesView value = it->Value();
    if (is_canonical) {
      canonical = common::BytesToHash(value);
      has_canonical = true;
    } else {
      Hash hash = common::BytesToHash(key.subspan(kNumberEnd));
      // The suffix "n" is byte 0x6e, so a header whose hash starts with 0x2a comes before the
      // canonical hash and one starting with 0xc4 after it. Until the canonical hash is known,
      // headers must all be kept; afterwards just the matching one is. The bytes are copied
      // because the iterator moves on.
      if (!has_canonical || hash == canonical) headers.emplace_back(hash, Bytes(value.begin(), value.end()));
    }
  }
  // The last number has no following key to trigger its visit, so it is completed here.
  finish();
  return number;
}

std::optional<types::Body> GetBody(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  const Bytes data = GetBodyRLP(db, hash, number);
  if (data.empty()) return std::nullopt;
  types::Body body;
  if (Error err = rlp::DecodeBytes(data, body)) {
    log::Error("Invalid block body RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  return body;
}

// Both a missing and an undecodable record give nullopt, so a caller can tell them from a stored
// difficulty of 0.
std::optional<BigInt> GetTd(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  Bytes data = Read(db, TdKey(number, hash));
  if (data.empty()) data = Read(db, OldTdKey(hash));
  if (data.empty()) return std::nullopt;
  BigInt td;
  if (Error err = rlp::DecodeBytes(data, td)) {
    log::Error("Invalid block total difficulty RLP", "hash", hash, "err", err);
    return std::nullopt;
  }
  return td;
}

// Needs header and body; if either is missing or damaged the result is null, not a partial block.
types::BlockPtr GetBlock(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  auto header = GetHeader(db, hash, number);
  if (!header) return nullptr;
  auto body = GetBody(db, hash, number);
  if (!body) return nullptr;
  return types::NewBlockWithHeader(*header)->WithBody(std::move(*body));
}

Error WriteHeader(ethdb::Putter& db, const types::Header& header) {
  auto data = rlp::EncodeToBytes(header);
  // Encoding comes before the first put, so a header that cannot be encoded leaves nothing
  // written.
  if (!data) return data.error();
  const Hash hash = header.Hash();
  const uint64_t number = header.Number.LowUint64();
  // The hash-to-number record lets GetBlockNumber find a header for which just the hash is known.
  MustPut(db, BlockHashKey(hash), EncodeBlockNumber(number), "Failed to store number to hash mapping");
  MustPut(db, HeaderKey(number, hash), *data, "Failed to store header");
  return {};
}

Error WriteBody(ethdb::Putter& db, const Hash& hash, uint64_t number, const types::Body& body) {
  auto data = rlp::EncodeToBytes(body);
  if (!data) return data.error();
  return WriteBodyRLP(db, hash, number, *data);
}

// Stores the bytes as given, without decoding them; a malformed body would show up later in
// GetBody.
Error WriteBodyRLP(ethdb::Putter& db, const Hash& hash, uint64_t number, std::span<const uint8_t> rlp) {
  MustPut(db, BodyKey(number, hash), rlp, "Failed to store block body");
  return {};
}

Error WriteTd(ethdb::Putter& db, const Hash& hash, uint64_t number, const BigInt& td) {
  auto data = rlp::EncodeToBytes(td);
  if (!data) return data.error();
  MustPut(db, TdKey(number, hash), *data, "Failed to store block total difficulty");
  return {};
}

Error WriteBlock(ethdb::Putter& db, const types::Block& block) {
  // The body goes first, so that with direct puts an interruption in between leaves a body without
  // a header, not a header whose body is missing.
  if (Error err = WriteBody(db, block.Hash(), block.NumberU64(), block.GetBody())) return err;
  return WriteHeader(db, block.header());
}

// Removes the two records WriteHeader makes. The body and the total difficulty have their own
// deletes.
void DeleteHeader(ethdb::Database& db, const Hash& hash, uint64_t number) {
  Forget(db, BlockHashKey(hash));
  Forget(db, HeaderKey(number, hash));
}

void DeleteBody(ethdb::Database& db, const Hash& hash, uint64_t number) { Forget(db, BodyKey(number, hash)); }

void DeleteTd(ethdb::Database& db, const Hash& hash, uint64_t number) { Forget(db, TdKey(number, hash)); }

// --- Receipts and transaction lookups.

types::Receipts GetBlockReceipts(const ethdb::Getter& db, const Hash& hash, uint64_t number) {
  Bytes data = Read(db, BlockReceiptsKey(number, hash));
  if (data.empty()) data = Read(db, OldBlockReceiptsKey(hash));
  if (data.empty()) return {};
  std::vector<types::ReceiptForStorage> stored;
  if (Error err = rlp::DecodeBytes(data, stored)) {
    log::Error("Invalid receipt array RLP", "hash", hash, "err", err);
    return {};
  }
  types::Receipts out;
  out.reserve(stored.size());
  for (auto& r : stored) out.push_back(std::make_shared<types::Receipt>(std::move(r.receipt)));
  return out;
}

Error WriteBlockReceipts(ethdb::Putter& db, const Hash& hash, uint64_t number, const types::Receipts& receipts) {
  std::vector<types::ReceiptForStorage> stored;
  stored.reserve(receipts.size());
  // Copies the receipts into their storage form, so the pointers must not be null.
  for (const auto& r : receipts) stored.push_back({*r});
  auto data = rlp::EncodeToBytes(stored);
  if (!data) return data.error();
  MustPut(db, BlockReceiptsKey(number, hash), *data, "Failed to store block receipts");
  return {};
}

// Needs both the transaction and its position record. If one is missing or undecodable, a default
// TxLookup comes back and nothing is logged.
TxLookup GetTransaction(const ethdb::Getter& db, const Hash& tx_hash) {
  const Bytes data = Read(db, tx_hash);
  if (data.empty()) return {};
  types::TransactionPtr tx;
  if (rlp::DecodeBytes(data, tx)) return {};
  const Bytes meta_data = Read(db, TxMetaKey(tx_hash));
  if (meta_data.empty()) return {};
  TxLookupEntry meta;
  if (rlp::DecodeBytes(meta_data, meta)) return {};
  return {std::move(tx), meta.BlockHash, meta.BlockIndex, meta.Index};
}

types::ReceiptPtr GetReceipt(const ethdb::Getter& db, const Hash& tx_hash) {
  const Bytes data = Read(db, ReceiptKey(tx_hash));
  if (data.empty()) return nullptr;
  types::ReceiptForStorage stored;
  if (Error err = rlp::DecodeBytes(data, stored)) {
    log::Error("Invalid receipt RLP", "hash", tx_hash, "err", err);
    return nullptr;
  }
  return std::make_shared<types::Receipt>(std::move(stored.receipt));
}

// Puts two records per transaction, itself and its place in the block, into one batch. An early
// error return drops the batch with nothing stored. The keys hold just the transaction hash, so
// writing a block that contains an already stored transaction replaces its position.
Error WriteTransactions(ethdb::Database& db, const types::Block& block) {
  auto batch = db.NewBatch();
  const Hash block_hash = block.Hash();
  const uint64_t number = block.NumberU64();
  const auto& txs = block.Transactions();
  for (uint64_t i = 0; i < txs.size(); ++i) {
    const Hash tx_hash = txs[i]->Hash();
    auto data = rlp::EncodeToBytes(txs[i]);
    if (!data) return data.error();
    if (Error err = batch->Put(tx_hash, *data)) return err;
    auto meta = rlp::EncodeToBytes(TxLookupEntry{block_hash, number, i});
    if (!meta) return meta.error();
    if (Error err = batch->Put(TxMetaKey(tx_hash), *meta)) return err;
  }
  if (Error err = batch->Write()) log::Crit("Failed to store transactions", "err", err);
  return {};
}

Error WriteReceipts(ethdb::Database& db, const types::Receipts& receipts) {
  auto batch = db.NewBatch();
  for (const auto& r : receipts) {
    auto data = rlp::EncodeToBytes(types::ReceiptForStorage{*r});
    if (!data) return data.error();
    // The key comes from the receipt itself, so TxHash must be filled in before this call.
    if (Error err = batch->Put(ReceiptKey(r->TxHash), *data)) return err;
  }
  if (Error err = batch->Write()) log::Crit("Failed to store receipts", "err", err);
  return {};
}

void DeleteTransaction(ethdb::Database& db, const Hash& tx_hash) {
  // Both records go, since GetTransaction needs the pair.
  Forget(db, tx_hash);
  Forget(db, TxMetaKey(tx_hash));
}

void DeleteReceipt(ethdb::Database& db, const Hash& tx_hash) { Forget(db, ReceiptKey(tx_hash)); }

// --- Log-bloom index.

namespace {
// Serialises the read-merge-write of the log-bloom index across the process.
std::mutex mipmapBloomMu;
}  // namespace

// Adds the addresses of the receipts' logs to the bloom of the range holding this block, at each
// level. Block 1234567 updates the range starting at 1000000 for levels 1000000 and 500000, at
// 1200000 for 100000 and 50000, and at 1234000 for 1000. Bits are added and not cleared, so
// repeating a block changes nothing.
Error WriteMipmapBloom(ethdb::Database& db, uint64_t number, const types::Receipts& receipts) {
  // Held from the reads to the batch write: two blocks in one range could otherwise read the same
  // bloom, and the later write would lose the other's addresses.
  std::lock_guard lock(mipmapBloomMu);
  auto batch = db.NewBatch();
  for (uint64_t level : MIPMapLevels) {
    types::Bloom bloom = GetMipmapBloom(db, number, level);
    for (const auto& receipt : receipts) {
      for (const auto& log : receipt->Logs) bloom.Add(log->Address.Big());
    }
    if (Error err = batch->Put(MipmapKey(number, level), bloom)) {
      return support::Errorf("mipmap write fail for: %d: %v", number, err);
    }
  }
  if (Error err = batch->Write()) return support::Errorf("mipmap write fail for: %d: %v", number, err);
  return {};
}

// Must not take mipmapBloomMu, because WriteMipmapBloom calls this while holding it and a
// std::mutex cannot be locked twice by one thread.
types::Bloom GetMipmapBloom(const ethdb::Getter& db, uint64_t number, uint64_t level) {
  return types::BytesToBloom(Read(db, MipmapKey(number, level)));
}

// --- Hash preimages.

Error WritePreimages(ethdb::Database& db, uint64_t number,
                     const std::unordered_map<Hash, std::vector<uint8_t>>& preimages) {
  static support::metrics::Counter* const total = support::metrics::NewRegisteredCounter("db/preimage/total");
  static support::metrics::Counter* const hits = support::metrics::NewRegisteredCounter("db/preimage/hits");

  // The table puts the prefix before the keys, so both the lookup and the batch below use the bare
  // hash.
  ethdb::Table table(db, std::string(preimagePrefix));
  auto batch = table.NewBatch();
  int64_t written = 0;
  for (const auto& [hash, preimage] : preimages) {
    // A preimage is fixed by its hash, so a stored one needs no rewrite. A failed read counts as
    // absent and merely writes the same value again.
    if (table.Get(hash)) continue;
    if (Error err = batch->Put(hash, preimage)) return support::Errorf("preimage write fail for block %d: %v", number, err);
    ++written;
  }
  total->Inc(static_cast<int64_t>(preimages.size()));
  // Counts the preimages newly put in the batch, not those found in the store: 10 given with 7
  // already stored adds 10 to total and 3 to hits.
  hits->Inc(written);
  if (written > 0) {
    if (Error err = batch->Write()) return support::Errorf("preimage write fail for block %d: %v", number, err);
  }
  return {};
}

// --- Schema version and chain configuration.

uint64_t GetBlockChainVersion(const ethdb::Getter& db) {
  const Bytes data = Read(db, blockChainVersionKey);
  uint64_t version = 0;
  // Version 0 stands for both no record and one that does not decode.
  if (data.empty() || rlp::DecodeBytes(data, version)) return 0;
  return version;
}

Error WriteBlockChainVersion(ethdb::Putter& db, uint64_t version) {
  auto data = rlp::EncodeToBytes(version);
  if (!data) return data.error();
  return db.Put(AsBytes(blockChainVersionKey), *data);
}

Error CheckBlockChainVersion(ethdb::Database& db) {
  const uint64_t version = GetBlockChainVersion(db);
  // A store without a readable version is accepted and stamped with the current one. On a mismatch
  // the function returns before writing, so the recorded version stays.
  if (version != 0 && version != BlockChainVersion) {
    return support::Errorf("Blockchain DB version mismatch (%d / %d). Run tarn upgradedb.\n", version,
                           BlockChainVersion);
  }
  return WriteBlockChainVersion(db, BlockChainVersion);
}

Error WriteChainConfig(ethdb::Putter& db, const Hash& genesis_hash, const params::ChainConfig* config) {
  // No configuration is not an error: nothing is written and success is returned.
  if (config == nullptr) return {};
  const std::string json = config->MarshalJSON();
  return db.Put(ConfigKey(genesis_hash), AsBytes(json));
}

support::Result<params::ChainConfig> GetChainConfig(const ethdb::Getter& db, const Hash& genesis_hash) {
  const Bytes data = Read(db, ConfigKey(genesis_hash));
  if (data.empty()) return support::Fail(ErrChainConfigNotFound);
  // The stored JSON has no terminating zero, so the length is passed along. Parse errors reach the
  // caller in the result, apart from ErrChainConfigNotFound.
  return params::ChainConfig::UnmarshalJSON(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace tarncore::core
