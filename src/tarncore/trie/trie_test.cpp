/*
 * Exercises the trie from its key encodings up to storage on disk. Fixed cases pin known roots,
 * shapes and error texts, and a random run compares the trie with a std::map across commits and
 * reopenings. Further tests count stored records and loaded or dropped nodes to show what a commit
 * writes and what stays in memory. The last ones cover a second process reading the data and the
 * cache of unhashed keys. Calls that return an Error are wrapped in ASSERT_FALSE, since an error
 * converts to true.
 */
#include "tarncore/trie/trie.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include "support/hex.h"
#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/trie/iterator.h"
#include "tarncore/trie/secure_trie.h"

namespace tarncore::trie {
namespace {

using support::AsBytes;

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }
Bytes H(std::string_view hex) { return support::HexDecode(hex).value(); }

// The first nibble of the compact form holds flags: 2 for a terminator, plus 1 for an odd count.
// So 1 2 3 becomes 11 23, while f 1 c b 8 with a terminator becomes 3f 1c b8. An even count is
// padded with a zero nibble.
TEST(Encoding, HexPrefixForms) {
  struct Case {
    Nibbles hex;
    Bytes compact;
  } cases[] = {
      {{}, {0x00}},
      {{16}, {0x20}},
      {{1, 2, 3}, {0x11, 0x23}},
      {{0, 1, 2, 3, 16}, {0x20, 0x01, 0x23}},
      {{0xf, 0x1, 0xc, 0xb, 0x8, 16}, {0x3f, 0x1c, 0xb8}},
      {{1, 2, 3, 4, 5}, {0x11, 0x23, 0x45}},
      {{0, 1, 2, 3, 4, 5}, {0x00, 0x01, 0x23, 0x45}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HexToCompact(c.hex), c.compact);
    EXPECT_EQ(CompactToHex(c.compact), c.hex);
  }
  const Bytes key = {0x12, 0x34, 0x56};
  EXPECT_EQ(KeybytesToHex(key), (Nibbles{1, 2, 3, 4, 5, 6, 16}));
  EXPECT_EQ(HexToKeybytes(KeybytesToHex(key)), key);
  // Three nibbles without a terminator cannot be paired into bytes, which stops the process.
  EXPECT_DEATH(HexToKeybytes(Nibbles{1, 2, 3}), "can't convert hex key of odd length");
}

TEST(Trie, EmptyRoots) {
  Trie empty;
  EXPECT_EQ(empty.Hash(), kEmptyRoot);
  ethdb::MemDatabase db;
  EXPECT_EQ(Trie::New(common::Hash(), &db)->Hash(), kEmptyRoot);
  // No database is needed here, because the empty root is never looked up.
  EXPECT_EQ(Trie::New(kEmptyRoot, nullptr)->Hash(), kEmptyRoot);
}

TEST(Trie, KnownRootWhateverTheOrder) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"do", "verb"}, {"dog", "puppy"}, {"doge", "coin"}, {"horse", "stallion"}};
  const common::Hash want = common::HexToHash("5991bb8c6514148a29db676a14ac506cd2cd5775ace63c30a4fe457715e9ac84");
  // Starts sorted, so next_permutation runs through all 24 orders before it returns false.
  std::vector<size_t> order = {0, 1, 2, 3};
  do {
    Trie t;
    for (size_t i : order) ASSERT_FALSE(t.TryUpdate(AsBytes(pairs[i].first), AsBytes(pairs[i].second)));
    EXPECT_EQ(t.Hash(), want);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(Trie, GetUpdateDelete) {
  Trie t;
  ASSERT_FALSE(t.TryUpdate(AsBytes("dog"), AsBytes("puppy")));
  ASSERT_FALSE(t.TryUpdate(AsBytes("doge"), AsBytes("coin")));
  EXPECT_EQ(t.TryGet(AsBytes("dog")).value(), B("puppy"));
  // "do" ends inside the short node's key and "doges" runs past a leaf, so the two lookups stop at
  // different places.
  EXPECT_EQ(t.TryGet(AsBytes("do")).value(), std::nullopt);
  EXPECT_EQ(t.TryGet(AsBytes("doges")).value(), std::nullopt);

  // Updating with the stored value changes nothing.
  const NodePtr before = t.root_node();
  ASSERT_FALSE(t.TryUpdate(AsBytes("dog"), AsBytes("puppy")));
  // Compares pointers, not content: the very same root node must still be in place.
  EXPECT_EQ(t.root_node(), before);
  // Deleting a missing key changes nothing.
  ASSERT_FALSE(t.TryDelete(AsBytes("cat")));
  EXPECT_EQ(t.root_node(), before);
  // An empty value deletes.
  ASSERT_FALSE(t.TryUpdate(AsBytes("doge"), {}));
  EXPECT_EQ(t.TryGet(AsBytes("doge")).value(), std::nullopt);

  Trie only;
  ASSERT_FALSE(only.TryUpdate(AsBytes("dog"), AsBytes("puppy")));
  // Equal hashes show that deletion leaves the shape a trie would have had if "doge" had never
  // been added.
  EXPECT_EQ(t.Hash(), only.Hash());  // the branch collapsed
  EXPECT_EQ(t.root_node()->kind, Node::Kind::kShort);
  ASSERT_FALSE(t.TryDelete(AsBytes("dog")));
  EXPECT_EQ(t.Hash(), kEmptyRoot);
}

TEST(Trie, ShortRootIsStillHashed) {
  Trie t;
  ASSERT_FALSE(t.TryUpdate(AsBytes("a"), AsBytes("b")));
  // [0x20 0x61 ? ...]: the encoding is tiny, the root is its Keccak anyway.
  EXPECT_NE(t.Hash(), kEmptyRoot);
  EXPECT_FALSE(t.Hash().IsZero());
}

// Random operations against a std::map, with commits and reopenings.
TEST(Trie, AgreesWithAMapModel) {
  // The fixed seed makes a failing run repeatable.
  std::mt19937_64 rng(7);
  ethdb::MemDatabase db;
  Trie t = Trie::New(common::Hash(), &db).value();
  std::map<Bytes, Bytes> model;
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 200; ++i) {
      // Keys are 1 to 6 bytes long, so some are prefixes of others and values also land in slot 16
      // of a branch.
      Bytes key(1 + rng() % 6);
      for (auto& b : key) b = static_cast<uint8_t>(rng() % 4);  // many shared prefixes
      if (rng() % 3 == 0) {
        ASSERT_FALSE(t.TryDelete(key));
        model.erase(key);
      } else {
        // Lengths from 1 to 40 bytes give both nodes small enough to embed and nodes stored under
        // their own hash.
        Bytes value(1 + rng() % 40, static_cast<uint8_t>(rng()));
        ASSERT_FALSE(t.TryUpdate(key, value));
        model[key] = value;
      }
    }
    const common::Hash root = t.Commit().value();
    // A fresh trie from the committed root, and one built from the model,
    // agree with the model.
    Trie reopened = Trie::New(root, &db).value();
    // Has no database and sees only insertions, so an equal root shows that the hash depends on
    // the content and not on the history of deletions and commits.
    Trie rebuilt;
    for (const auto& [k, v] : model) {
      ASSERT_EQ(reopened.TryGet(k).value(), v);
      ASSERT_FALSE(rebuilt.TryUpdate(k, v));
    }
    ASSERT_EQ(rebuilt.Hash(), root);
    // Iteration visits every leaf once (a value ending at a branch comes
    // after the branch's children, so the order is not the map's).
    Iterator it(NodeIterator(reopened, {}));
    std::map<Bytes, Bytes> seen;
    while (it.Next()) EXPECT_TRUE(seen.emplace(it.Key, it.Value).second);
    EXPECT_FALSE(it.Err());
    EXPECT_EQ(seen, model);
  }
}

TEST(Trie, CommitWritesOnlyDirtyNodes) {
  ethdb::MemDatabase db;
  Trie t = Trie::New(common::Hash(), &db).value();
  // Values of 40 bytes push each leaf over the 32-byte limit, so leaves become records of their
  // own.
  for (int i = 0; i < 100; ++i) t.Update(AsBytes("key" + std::to_string(i)), AsBytes(std::string(40, 'v')));
  ASSERT_TRUE(t.Commit());
  const size_t stored = db.Len();
  EXPECT_GT(stored, 1u);
  ethdb::MemDatabase second;
  // A different, empty store makes any write visible. Writing to db again would hide it, as the
  // same keys would just be replaced.
  ASSERT_TRUE(t.CommitTo(second));
  EXPECT_EQ(second.Len(), 0u);  // nothing changed since the last commit
}

TEST(Trie, MissingRootAndMissingNodes) {
  ethdb::MemDatabase db;
  const common::Hash unknown = common::HexToHash("0x" + std::string(63, '0') + "1");
  auto t = Trie::New(unknown, &db);
  ASSERT_FALSE(t);
  const auto* missing = t.error().As<MissingNodeError>();
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->NodeHash, unknown);
  EXPECT_EQ(t.error().Text(), "Missing trie node " + std::string(63, '0') + "1");

  // A committed trie whose nodes then vanish: reads fail, the trie stays.
  Trie full = Trie::New(common::Hash(), &db).value();
  for (int i = 0; i < 50; ++i) full.Update(AsBytes("k" + std::to_string(i)), AsBytes(std::string(40, 'x')));
  const common::Hash root = full.Commit().value();
  ethdb::MemDatabase partial;
  // Only the root record is copied, so opening succeeds and the first step below the root fails.
  ASSERT_FALSE(partial.Put(root, db.Get(root).value()));
  Trie broken = Trie::New(root, &partial).value();
  auto r = broken.TryGet(AsBytes("k7"));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().As<MissingNodeError>(), nullptr);
  // Compared with a default Error, which means success; the update has to load the same missing
  // node as the read.
  EXPECT_NE(broken.TryUpdate(AsBytes("k7"), AsBytes("y")), support::Error());
}

TEST(Trie, OldCleanNodesLeaveMemoryAndReload) {
  ethdb::MemDatabase db;
  Trie t = Trie::New(common::Hash(), &db).value();
  t.SetCacheLimit(2);
  for (int i = 0; i < 64; ++i) t.Update(AsBytes("cold" + std::to_string(i)), AsBytes(std::string(40, 'c')));
  ASSERT_TRUE(t.Commit());
  // The counters are shared by the whole process, so the test compares them with earlier readings
  // instead of fixed numbers.
  const int64_t unloads = Trie::CacheUnloads();
  for (int gen = 0; gen < 3; ++gen) {
    // The value differs each round, so every commit has a change, while the "cold" nodes off this
    // path stay clean and age past the limit of 2.
    t.Update(AsBytes("hot"), AsBytes("v" + std::to_string(gen)));
    ASSERT_TRUE(t.Commit());
  }
  EXPECT_GT(Trie::CacheUnloads(), unloads);
  const int64_t misses = Trie::CacheMisses();
  EXPECT_EQ(t.TryGet(AsBytes("cold5")).value(), B(std::string(40, 'c')));
  // The value came back right, and the higher count shows it was loaded again instead of found in
  // memory.
  EXPECT_GT(Trie::CacheMisses(), misses);
}

TEST(Trie, EmbeddedNodesUnder32Bytes) {
  ethdb::MemDatabase db;
  Trie t = Trie::New(common::Hash(), &db).value();
  // Two leaves under a branch whose encodings are tiny: both embedded, so the
  // commit stores the root only.
  ASSERT_FALSE(t.TryUpdate(H("01"), H("aa")));
  ASSERT_FALSE(t.TryUpdate(H("02"), H("bb")));
  ASSERT_TRUE(t.Commit());
  EXPECT_EQ(db.Len(), 1u);
}

// Written by this process, read back by a fresh one (a forked child that
// opens the database itself).
TEST(Trie, CommittedToLevelDBReadsBackInAnotherProcess) {
  // The process id keeps parallel runs apart, and the directory is removed first in case an
  // earlier run left one behind.
  const auto dir = std::filesystem::temp_directory_path() / ("quillon-trie-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  common::Hash root;
  {
    // The inner scope closes the database before the reader opens it, since LevelDB lets only one
    // process hold a database at a time.
    auto db = ethdb::LDBDatabase::Open(dir.string(), 16, 16).value();
    SecureTrie t = SecureTrie::New(common::Hash(), db.get(), 0).value();
    for (int i = 0; i < 500; ++i) t.Update(AsBytes("key" + std::to_string(i)), AsBytes("value" + std::to_string(i)));
    root = t.Commit().value();
  }
  // Runs in the child process and reports through its exit code: 3 for a wrong value, 4 for a
  // wrong root, 0 for success.
  auto reader = [&] {
    auto db = ethdb::LDBDatabase::Open(dir.string(), 16, 16).value();
    SecureTrie t = SecureTrie::New(root, db.get(), 0).value();
    for (int i = 0; i < 500; ++i) {
      if (t.TryGet(AsBytes("key" + std::to_string(i))).value() != B("value" + std::to_string(i))) std::exit(3);
    }
    if (t.Hash() != root) std::exit(4);
    std::exit(0);
  };
  EXPECT_EXIT(reader(), testing::ExitedWithCode(0), "");
  std::filesystem::remove_all(dir);
}

TEST(SecureTrie, PreimagesBeforeAndAfterCommit) {
  ethdb::MemDatabase db;
  SecureTrie t = SecureTrie::New(common::Hash(), &db, 0).value();
  ASSERT_FALSE(t.TryUpdate(AsBytes("foo"), AsBytes("bar")));
  const common::Hash hk(crypto::sha3::Keccak256(AsBytes("foo")));
  EXPECT_EQ(t.GetKey(hk), B("foo"));
  // Taken before the commit, so the key is at this point known only to the cache of t, which is
  // not copied.
  SecureTrie copy = t;
  EXPECT_EQ(copy.GetKey(hk), std::nullopt);  // fresh cache, nothing stored yet
  const common::Hash root = t.Commit().value();
  EXPECT_EQ(copy.GetKey(hk), B("foo"));  // now from the database
  SecureTrie reopened = SecureTrie::New(root, &db, 0).value();
  EXPECT_EQ(reopened.TryGet(AsBytes("foo")).value(), B("bar"));
  // This trie never saw the update, so the answer can only come from the record stored by the
  // commit.
  EXPECT_EQ(reopened.GetKey(hk), B("foo"));
  EXPECT_DEATH((void)SecureTrie::New(common::Hash(), nullptr, 0), "NewSecure called with nil database");
}

}  // namespace
}  // namespace tarncore::trie
