/*
 * Checks the chain data helpers against in-memory stores: records are written, read back, deleted,
 * corrupted or placed under the older keys, and what the readers return is compared with the
 * originals. The builders at the top derive headers, transactions and receipts from their
 * arguments alone, so building one twice gives the same hash. Tests that need a store create their
 * own and do not depend on each other's order. A support::Error tests true when it holds an error,
 * so ASSERT_FALSE around a write demands success and ends the test otherwise. ProbeDatabase
 * replaces the plain memory store where batch writes are counted, puts refused or iteration
 * unavailable.
 */
#include "tarncore/core/database_util.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "tarncore/core/chain_keys.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/log/format.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::core {
namespace {

using common::Address;
using common::Hash;
using support::BigInt;

std::string Hex(std::span<const uint8_t> b) { return support::HexEncode(b); }

// Sets the first byte as well as the last, so even HashOf(0) is not the zero hash that readers
// return for an absent record.
Hash HashOf(uint8_t b) {
  Hash h;
  h[31] = b;
  h[0] = 0xaa;
  return h;
}

// Views the characters without copying them, so the string must outlive the span; the callers here
// pass literals.
std::span<const uint8_t> Key(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The number is the sole input: two headers of the same number are identical and share a hash
// until a test changes another field.
types::Header MakeHeader(uint64_t number) {
  types::Header h;
  h.Number = BigInt::FromUint64(number);
  h.Difficulty = BigInt(131072);
  h.GasLimit = BigInt(4712388);
  h.Time = BigInt(1500000000);
  h.Extra = {1, 2, 3};
  return h;
}

// The nonce alone varies, which is enough to give the transactions of one block different hashes
// and so different lookup keys.
types::TransactionPtr MakeTx(uint64_t nonce) {
  return types::NewTransaction(nonce, common::HexToAddress("0x1000000000000000000000000000000000000001"), BigInt(7),
                               BigInt(21000), BigInt(1), std::vector<uint8_t>{0xde, 0xad});
}

types::ReceiptPtr MakeReceipt(const Hash& tx_hash, const Address& log_address) {
  auto r = std::make_shared<types::Receipt>(types::NewReceipt(std::vector<uint8_t>(32, 9), BigInt(21000)));
  r->TxHash = tx_hash;
  r->GasUsed = BigInt(21000);
  auto log = std::make_shared<types::Log>();
  log->Address = log_address;
  log->Topics = {HashOf(5)};
  log->Data = {1};
  log->TxHash = tx_hash;
  r->Logs = {log};
  // Computed last because the bloom is built from the logs; set before r->Logs, it would miss the
  // log address and topic.
  r->Bloom = types::CreateBloom({r});
  return r;
}

// A store that counts batch writes and can refuse every put.
class ProbeDatabase final : public ethdb::Database {
 public:
  // Affects direct puts alone. Batches come from mem and write straight to it, so refuse_puts does
  // not stop them.
  support::Error Put(ethdb::BytesView key, ethdb::BytesView value) override {
    if (refuse_puts) return support::Error::New("disk full");
    return mem.Put(key, value);
  }
  support::Result<ethdb::Bytes> Get(ethdb::BytesView key) const override { return mem.Get(key); }
  support::Error Delete(ethdb::BytesView key) override { return mem.Delete(key); }
  void Close() override {}
  // Wraps a batch of mem so that its Write can be counted. The batch keeps a reference to this
  // database and must not outlive it.
  std::unique_ptr<ethdb::Batch> NewBatch() override {
    class CountingBatch final : public ethdb::Batch {
     public:
      CountingBatch(ProbeDatabase& db) : db_(db), inner_(db.mem.NewBatch()) {}
      support::Error Put(ethdb::BytesView key, ethdb::BytesView value) override { return inner_->Put(key, value); }
      support::Error Delete(ethdb::BytesView key) override { return inner_->Delete(key); }
      support::Error Write() override {
        // Counted before the inner write, so this is the number of attempts, whatever their
        // outcome or the number of entries in the batch.
        ++db_.batch_writes;
        return inner_->Write();
      }
      size_t ValueSize() const override { return inner_->ValueSize(); }

     private:
      ProbeDatabase& db_;
      std::unique_ptr<ethdb::Batch> inner_;
    };
    return std::make_unique<CountingBatch>(*this);
  }

  ethdb::MemDatabase mem;
  bool refuse_puts = false;
  int batch_writes = 0;
};

// Pins the key bytes, since a changed layout would make existing records unreadable. Block numbers
// take eight big-endian bytes, so keys sort by number. The mipmap key rounds the number down to
// its range and drops leading zeros: 1234567 at level 1000 gives 1234000, which is 12d450, while
// 500 gives 0 and adds no bytes. The older canonical key is trimmed the same way: 0 adds nothing,
// 256 adds 0100.
TEST(ChainKeys, Layout) {
  const Hash x = HashOf(1);
  const std::string num1 = "0000000000000001";
  struct Case {
    Bytes key;
    std::string want;
  } cases[] = {
      {HeaderKey(1, x), "68" + num1 + Hex(x)},
      {TdKey(1, x), "68" + num1 + Hex(x) + "74"},
      {CanonicalHashKey(1), "68" + num1 + "6e"},
      {BlockHashKey(x), "48" + Hex(x)},
      {BodyKey(1, x), "62" + num1 + Hex(x)},
      {BlockReceiptsKey(1, x), "72" + num1 + Hex(x)},
      {TxMetaKey(x), Hex(x) + "01"},
      {MipmapKey(1234567, 1000), Hex(Key("mipmap-log-bloom-")) + "00000000000003e8" + "12d450"},
      {MipmapKey(500, 1000), Hex(Key("mipmap-log-bloom-")) + "00000000000003e8"},
      {OldCanonicalHashKey(0), Hex(Key("block-num-"))},
      {OldCanonicalHashKey(256), Hex(Key("block-num-")) + "0100"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(c.key), c.want);
}

TEST(DatabaseUtil, HeadersBodiesTdAndCanonicalRoundTrip) {
  ethdb::MemDatabase db;
  const types::Header header = MakeHeader(7);
  const Hash hash = header.Hash();
  auto block = types::NewBlock(header, {MakeTx(0), MakeTx(1)}, {MakeHeader(6)}, {});
  // The records of the block are keyed by the block's own hash; hash, taken from the bare header,
  // serves for the case of a header stored without a body.
  const Hash block_hash = block->Hash();

  EXPECT_FALSE(GetHeader(db, block_hash, 7));
  EXPECT_FALSE(GetBlock(db, block_hash, 7));
  EXPECT_EQ(GetBlockNumber(db, block_hash), missingNumber);
  // Repeats the check with the literal value, so that a change of the constant itself is noticed
  // too.
  EXPECT_EQ(GetBlockNumber(db, block_hash), 18446744073709551615u);
  EXPECT_TRUE(GetCanonicalHash(db, 7).IsZero());
  EXPECT_TRUE(GetHeadBlockHash(db).IsZero());

  // A header alone is not a block.
  ASSERT_FALSE(WriteHeader(db, header));
  EXPECT_EQ(GetHeader(db, hash, 7)->Hash(), hash);
  EXPECT_EQ(GetBlockNumber(db, hash), 7u);
  EXPECT_FALSE(GetBlock(db, hash, 7));

  ASSERT_FALSE(WriteBlock(db, *block));
  // WriteBlock stores just body and header; the total difficulty and the canonical hash are
  // separate records and need their own writes.
  ASSERT_FALSE(WriteTd(db, block_hash, 7, BigInt(123456789)));
  ASSERT_FALSE(WriteCanonicalHash(db, block_hash, 7));
  // Three different hashes, so that two head pointers sharing a key or swapped in a reader would
  // show up below.
  ASSERT_FALSE(WriteHeadHeaderHash(db, HashOf(1)));
  ASSERT_FALSE(WriteHeadBlockHash(db, HashOf(2)));
  ASSERT_FALSE(WriteHeadFastBlockHash(db, HashOf(3)));

  auto got = GetBlock(db, block_hash, 7);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Hash(), block_hash);
  ASSERT_EQ(got->Transactions().size(), 2u);
  EXPECT_EQ(got->Transactions()[1]->Hash(), block->Transactions()[1]->Hash());
  ASSERT_EQ(got->Uncles().size(), 1u);
  EXPECT_EQ(got->Uncles()[0].Hash(), MakeHeader(6).Hash());
  EXPECT_EQ(GetBodyRLP(db, block_hash, 7), *rlp::EncodeToBytes(block->GetBody()));
  EXPECT_EQ(GetTd(db, block_hash, 7), BigInt(123456789));
  EXPECT_EQ(GetCanonicalHash(db, 7), block_hash);
  EXPECT_EQ(GetHeadHeaderHash(db), HashOf(1));
  EXPECT_EQ(GetHeadBlockHash(db), HashOf(2));
  EXPECT_EQ(GetHeadFastBlockHash(db), HashOf(3));
  // The same hash under another number is another record.
  EXPECT_FALSE(GetHeader(db, block_hash, 8));

  DeleteCanonicalHash(db, 7);
  DeleteTd(db, block_hash, 7);
  DeleteBody(db, block_hash, 7);
  DeleteHeader(db, block_hash, 7);
  EXPECT_TRUE(GetCanonicalHash(db, 7).IsZero());
  EXPECT_FALSE(GetTd(db, block_hash, 7));
  EXPECT_FALSE(GetBody(db, block_hash, 7));
  EXPECT_FALSE(GetHeader(db, block_hash, 7));
  // WriteHeader also stored the number under the hash. The deletes have to remove that entry as
  // well, or this would still read 7.
  EXPECT_EQ(GetBlockNumber(db, block_hash), missingNumber);
}

// A block of the later rule sets keeps its header fields and withdrawals
// through the store; one of before keeps its old form (no withdrawals list).
TEST(DatabaseUtil, LaterHeaderFieldsAndWithdrawalsRoundTrip) {
  ethdb::MemDatabase db;
  types::Header header = MakeHeader(9);
  header.BaseFee = BigInt(7);
  header.BlobGasUsed = 0;
  header.ExcessBlobGas = 131072;
  header.ParentBeaconRoot = HashOf(4);
  header.RequestsHash = types::EmptyRequestsHash;
  const types::Withdrawals withdrawals = {{5, 6, common::Address(), 1'000'000'000}};
  const auto prague = types::NewBlock(header, {MakeTx(0)}, {}, {}, withdrawals);
  const auto london = types::NewBlock(MakeHeader(8), {MakeTx(1)}, {}, {});
  for (const auto& block : {prague, london}) {
    ASSERT_FALSE(WriteBlock(db, *block));
    const auto got = GetBlock(db, block->Hash(), block->NumberU64());
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Hash(), block->Hash());
    EXPECT_EQ(got->Withdrawals(), block->Withdrawals());
    // Comparing the whole encoding covers the fields that are not checked one by one, and shows
    // that the older block gains no trailing fields on its way through the store.
    EXPECT_EQ(*rlp::EncodeToBytes(*got), *rlp::EncodeToBytes(*block));
  }
  EXPECT_EQ(GetHeader(db, prague->Hash(), 9)->ExcessBlobGas, 131072u);
  EXPECT_FALSE(GetBlock(db, london->Hash(), 8)->Withdrawals().has_value());
}

TEST(DatabaseUtil, UndecodableRecordsReadAsAbsent) {
  ethdb::MemDatabase db;
  const Hash h = HashOf(9);
  // Bytes that none of the record decoders accepts. They go under each key read below, so the
  // readers find a value and fail in decoding it, not in looking it up.
  const std::vector<uint8_t> junk = {0xc1, 0xff, 0x00};
  ASSERT_FALSE(db.Put(HeaderKey(3, h), junk));
  ASSERT_FALSE(db.Put(BodyKey(3, h), junk));
  ASSERT_FALSE(db.Put(TdKey(3, h), junk));
  ASSERT_FALSE(db.Put(BlockReceiptsKey(3, h), junk));
  ASSERT_FALSE(db.Put(ReceiptKey(h), junk));
  ASSERT_FALSE(db.Put(h, junk));
  ASSERT_FALSE(db.Put(TxMetaKey(h), junk));
  // No number entry is stored for h, so GetBlockNumber falls back to the older header record; junk
  // there must give missingNumber.
  ASSERT_FALSE(db.Put(OldHeaderKey(h), junk));
  EXPECT_EQ(GetBlockNumber(db, h), missingNumber);
  EXPECT_FALSE(GetHeader(db, h, 3));
  EXPECT_FALSE(GetBody(db, h, 3));
  EXPECT_FALSE(GetTd(db, h, 3));
  EXPECT_TRUE(GetBlockReceipts(db, h, 3).empty());
  EXPECT_FALSE(GetReceipt(db, h));
  EXPECT_FALSE(GetTransaction(db, h).tx);
}

TEST(DatabaseUtil, OlderLayoutIsReadAsFallback) {
  ethdb::MemDatabase db;
  const types::Header header = MakeHeader(300);
  const Hash hash = header.Hash();
  // The older keys of header, body, difficulty and receipts hold the hash without the number.
  // Nothing valid is stored under the current keys, so each read below succeeds through the
  // fallback.
  ASSERT_FALSE(db.Put(OldCanonicalHashKey(300), hash));
  ASSERT_FALSE(db.Put(OldHeaderKey(hash), *rlp::EncodeToBytes(header)));
  // An empty body is still a record, which is what GetBlock needs beside the header to return a
  // block.
  ASSERT_FALSE(db.Put(OldBodyKey(hash), *rlp::EncodeToBytes(types::Body{})));
  ASSERT_FALSE(db.Put(OldTdKey(hash), *rlp::EncodeToBytes(BigInt(99))));
  auto receipt = MakeReceipt(HashOf(4), common::HexToAddress("0x00000000000000000000000000000000000000ff"));
  ASSERT_FALSE(db.Put(OldBlockReceiptsKey(hash), *rlp::EncodeToBytes(std::vector{types::ReceiptForStorage{*receipt}})));
  // A number entry of the wrong length is ignored in favour of the old header.
  ASSERT_FALSE(db.Put(BlockHashKey(hash), std::vector<uint8_t>{1, 2, 3}));

  EXPECT_EQ(GetCanonicalHash(db, 300), hash);
  EXPECT_EQ(GetBlockNumber(db, hash), 300u);
  EXPECT_EQ(GetHeader(db, hash, 300)->Hash(), hash);
  EXPECT_TRUE(GetBlock(db, hash, 300));
  EXPECT_EQ(GetTd(db, hash, 300), BigInt(99));
  auto receipts = GetBlockReceipts(db, hash, 300);
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0]->TxHash, HashOf(4));
}

TEST(DatabaseUtil, WalkCanonicalHeadersVisitsTheCanonicalBlocksInOrder) {
  ethdb::MemDatabase db;
  // Blocks 0..5 with their total difficulties, and a side block at 2 and 3:
  // one whose header key sorts before the canonical-hash key, one after.
  std::vector<Hash> canonical;
  for (uint64_t n = 0; n <= 5; ++n) {
    const types::Header h = MakeHeader(n);
    ASSERT_FALSE(WriteHeader(db, h));
    ASSERT_FALSE(WriteTd(db, h.Hash(), n, BigInt(n + 1)));
    ASSERT_FALSE(WriteCanonicalHash(db, h.Hash(), n));
    canonical.push_back(h.Hash());
  }
  for (auto [n, before] : {std::pair<uint64_t, bool>{2, true}, {3, false}}) {
    types::Header side = MakeHeader(n);
    // Both keys begin with 'h' and the number; then comes the hash in one and 'n' in the other, so
    // the first hash byte decides the order. The extra data is varied until that byte lies on the
    // wanted side. A byte equal to 'n' counts as after, because the shorter canonical key sorts
    // first.
    for (uint8_t extra = 0; (side.Hash()[0] < 'n') != before; ++extra) side.Extra = {extra};
    ASSERT_FALSE(WriteHeader(db, side));
    ASSERT_FALSE(WriteTd(db, side.Hash(), n, BigInt(1)));
  }
  // A bare hash key (a trie node) that starts with the header prefix.
  Hash node;
  // With the other 31 bytes zero, the key reads as 'h', number 0 and 23 more zero bytes, so it
  // lies among the keys of block 0. Its length tells it apart: 32 bytes, against 41 for a header
  // key and 10 for a canonical one.
  node[0] = 'h';
  ASSERT_FALSE(db.Put(node, std::vector<uint8_t>{1}));
  // Block 7 has a canonical hash but no header; 8 is stored only in the older layout.
  ASSERT_FALSE(WriteCanonicalHash(db, HashOf(7), 7));
  const types::Header old = MakeHeader(8);
  ASSERT_FALSE(db.Put(OldCanonicalHashKey(8), old.Hash()));
  ASSERT_FALSE(db.Put(OldHeaderKey(old.Hash()), *rlp::EncodeToBytes(old)));

  std::vector<uint64_t> seen;
  // Walks from `from`, recording the numbers in seen, and asks to stop at last. Each header is
  // compared with a direct read of the same record. canonical.at throws for a number above 5, so a
  // walk that goes too far fails the test.
  auto walk = [&](uint64_t from, uint64_t last) {
    seen.clear();
    return WalkCanonicalHeaders(db, from, [&](uint64_t n, const Hash& hash, std::span<const uint8_t> rlp) {
      seen.push_back(n);
      EXPECT_EQ(hash, canonical.at(n));
      EXPECT_EQ(Bytes(rlp.begin(), rlp.end()), GetHeaderRLP(db, hash, n));
      return n < last;
    });
  };
  // next is the expected return value, the first number not visited. The block at which the
  // visitor returns false counts as visited: stopping at 3 gives 4.
  struct Case {
    uint64_t from, last, next;
    std::vector<uint64_t> seen;
  } cases[] = {
      {0, 100, 6, {0, 1, 2, 3, 4, 5}},  // ends where number 6 has no keys
      {2, 3, 4, {2, 3}},                // the visitor stops it
      {7, 100, 7, {}},                  // a canonical hash without its header
      {8, 100, 8, {}},                  // the older layout is not walked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    EXPECT_EQ(walk(c.from, c.last), c.next);
    EXPECT_EQ(seen, c.seen);
  }

  // ProbeDatabase offers no iteration, so the result is nullopt, which differs from a walk that
  // visits nothing and returns its starting number.
  ProbeDatabase cannot_iterate;
  EXPECT_FALSE(WalkCanonicalHeaders(cannot_iterate, 0, [](auto...) { return true; }));
}

TEST(DatabaseUtil, ReceiptsAndTransactionLookups) {
  ethdb::MemDatabase db;
  auto block = types::NewBlock(MakeHeader(12), {MakeTx(0), MakeTx(1), MakeTx(2)}, {}, {});
  const auto& txs = block->Transactions();
  types::Receipts receipts;
  for (const auto& tx : txs) receipts.push_back(MakeReceipt(tx->Hash(), common::HexToAddress("0x01")));

  EXPECT_FALSE(GetTransaction(db, txs[1]->Hash()).tx);
  ASSERT_FALSE(WriteTransactions(db, *block));
  ASSERT_FALSE(WriteReceipts(db, receipts));
  // The same receipts are now stored twice, singly under their transaction hashes and as a list
  // under the block; the two forms are read back separately below.
  ASSERT_FALSE(WriteBlockReceipts(db, block->Hash(), 12, receipts));

  for (uint64_t i = 0; i < txs.size(); ++i) {
    TxLookup found = GetTransaction(db, txs[i]->Hash());
    ASSERT_TRUE(found.tx);
    EXPECT_EQ(found.tx->Hash(), txs[i]->Hash());
    EXPECT_EQ(found.block_hash, block->Hash());
    EXPECT_EQ(found.block_number, 12u);
    EXPECT_EQ(found.index, i);

    auto r = GetReceipt(db, txs[i]->Hash());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->TxHash, txs[i]->Hash());
    EXPECT_EQ(r->GasUsed, BigInt(21000));
    ASSERT_EQ(r->Logs.size(), 1u);
    EXPECT_EQ(r->Logs[0]->Topics, std::vector<Hash>{HashOf(5)});
  }
  auto stored = GetBlockReceipts(db, block->Hash(), 12);
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[2]->TxHash, txs[2]->Hash());
  EXPECT_EQ(stored[2]->Bloom, receipts[2]->Bloom);

  // The lookup needs both of its records.
  ASSERT_FALSE(db.Delete(TxMetaKey(txs[0]->Hash())));
  EXPECT_FALSE(GetTransaction(db, txs[0]->Hash()).tx);
  DeleteTransaction(db, txs[1]->Hash());
  DeleteReceipt(db, txs[1]->Hash());
  EXPECT_FALSE(GetTransaction(db, txs[1]->Hash()).tx);
  EXPECT_FALSE(GetReceipt(db, txs[1]->Hash()));
  // Deleting one transaction must leave its neighbours in the block readable.
  EXPECT_TRUE(GetTransaction(db, txs[2]->Hash()).tx);
}

TEST(DatabaseUtil, MipmapBloomMergesLogAddressesPerRange) {
  ethdb::MemDatabase db;
  // Leading zero bytes of the address are dropped before hashing.
  const Address a = common::HexToAddress("0x00000000000000000000000000000000000000aa");
  const Address b = common::HexToAddress("0xbb00000000000000000000000000000000000000");
  ASSERT_FALSE(WriteMipmapBloom(db, 1234567, {MakeReceipt(HashOf(1), a)}));
  // 1234567 and 1234999 both fall into the range starting at 1234000, so this write has to merge
  // with the stored bloom; replacing it would lose the bits of a.
  ASSERT_FALSE(WriteMipmapBloom(db, 1234999, {MakeReceipt(HashOf(2), b)}));

  for (uint64_t level : MIPMapLevels) {
    types::Bloom bloom = GetMipmapBloom(db, 1234567, level);
    EXPECT_TRUE(bloom.Test(a.Big())) << level;
    EXPECT_TRUE(types::BloomLookup(bloom, std::vector<uint8_t>{0xaa})) << level;
    EXPECT_TRUE(bloom.Test(b.Big())) << level;  // same range at every level
  }
  // The next range of 1000 starts empty; the coarser ones share the bits.
  EXPECT_EQ(GetMipmapBloom(db, 1235000, 1000), types::Bloom());
  // At level 50000 both 1234567 and 1235000 round down to 1200000, so they share one bloom.
  EXPECT_TRUE(GetMipmapBloom(db, 1235000, 50000).Test(a.Big()));
}

TEST(DatabaseUtil, PreimagesAreWrittenOnce) {
  ProbeDatabase db;
  std::unordered_map<Hash, std::vector<uint8_t>> preimages = {{HashOf(1), {1}}, {HashOf(2), {2, 2}}};
  ASSERT_FALSE(WritePreimages(db, 5, preimages));
  EXPECT_EQ(db.batch_writes, 1);
  // Builds the key by hand, prefix then hash, which pins the layout independently of the writer.
  Bytes key(preimagePrefix.begin(), preimagePrefix.end());
  const Hash h2 = HashOf(2);
  key.insert(key.end(), h2.begin(), h2.end());
  EXPECT_EQ(*db.Get(key), (std::vector<uint8_t>{2, 2}));

  // Only known preimages: nothing to write.
  ASSERT_FALSE(WritePreimages(db, 6, preimages));
  EXPECT_EQ(db.batch_writes, 1);
  // One unknown preimage among three is enough to cause a second batch write.
  preimages[HashOf(3)] = {3};
  ASSERT_FALSE(WritePreimages(db, 7, preimages));
  EXPECT_EQ(db.batch_writes, 2);
}

TEST(DatabaseUtil, BlockChainVersion) {
  ethdb::MemDatabase db;
  EXPECT_EQ(GetBlockChainVersion(db), 0u);
  // A fresh store is accepted and stamped.
  ASSERT_FALSE(CheckBlockChainVersion(db));
  EXPECT_EQ(GetBlockChainVersion(db), 3u);
  ASSERT_FALSE(CheckBlockChainVersion(db));

  ASSERT_FALSE(WriteBlockChainVersion(db, 2));
  EXPECT_EQ(CheckBlockChainVersion(db).Text(), "Blockchain DB version mismatch (2 / 3). Run tarn upgradedb.\n");
  // A refused version is left as it was; stamping it with 3 would let the next start accept a
  // store that was never upgraded.
  EXPECT_EQ(GetBlockChainVersion(db), 2u);

  // c0 is an empty RLP list and not an integer, so the version cannot be decoded. The key is
  // spelled out here and must match the one the helpers use.
  ASSERT_FALSE(db.Put(Key("BlockchainVersion"), std::vector<uint8_t>{0xc0}));
  EXPECT_EQ(GetBlockChainVersion(db), 0u);
}

TEST(DatabaseUtil, ChainConfig) {
  ethdb::MemDatabase db;
  const Hash genesis = HashOf(1);
  auto missing = GetChainConfig(db, genesis);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrChainConfigNotFound);
  EXPECT_EQ(missing.error().Text(), "ChainConfig not found");

  ASSERT_FALSE(WriteChainConfig(db, genesis, nullptr));
  EXPECT_FALSE(GetChainConfig(db, genesis));

  // Compared below through its JSON, the form in which the configuration is stored.
  ASSERT_FALSE(WriteChainConfig(db, genesis, &params::TestChainConfig()));
  auto got = GetChainConfig(db, genesis);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(got->MarshalJSON(), params::TestChainConfig().MarshalJSON());

  ASSERT_FALSE(db.Put(ConfigKey(genesis), Key("{not json")));
  auto bad = GetChainConfig(db, genesis);
  ASSERT_FALSE(bad);
  // A malformed value must stay distinguishable from a missing one, so the error may not be the
  // not-found sentinel.
  EXPECT_NE(bad.error(), ErrChainConfigNotFound);
}

TEST(DatabaseUtil, RefusedWritesEndTheProcess) {
  // Runs inside the child process of EXPECT_EXIT, so the changed log handler does not reach the
  // other tests. The log goes to descriptor 2 because EXPECT_EXIT matches its pattern against
  // standard error. If the write returned instead of ending the process, the check would fail.
  const auto refuse = [](const std::function<void(ProbeDatabase&)>& write) {
    log::Root().SetHandler(log::StreamHandler(log::FdWriter(2), log::TerminalFormat(false)));
    ProbeDatabase db;
    db.refuse_puts = true;
    write(db);
  };
  EXPECT_EXIT(refuse([](ProbeDatabase& db) { std::ignore = WriteHeadBlockHash(db, HashOf(1)); }),
              testing::ExitedWithCode(1), "Failed to store last block's hash.*err=\"?disk full");
  // The first refused put ends the process, so the expected message also shows that the number
  // entry is written before the header itself.
  EXPECT_EXIT(refuse([](ProbeDatabase& db) { std::ignore = WriteHeader(db, MakeHeader(1)); }),
              testing::ExitedWithCode(1), "Failed to store number to hash mapping");
  EXPECT_EXIT(refuse([](ProbeDatabase& db) { std::ignore = WriteTd(db, HashOf(1), 1, BigInt(1)); }),
              testing::ExitedWithCode(1), "Failed to store block total difficulty");
}

}  // namespace
}  // namespace tarncore::core
