#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "support/hex.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/ethdb/table.h"

namespace tarncore::ethdb {
namespace {

using support::AsBytes;
namespace fs = std::filesystem;

Bytes Val(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct TempDir {
  fs::path path;
  TempDir() {
    path = fs::temp_directory_path() / ("quillon-ethdb-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The same behaviour from every implementation.
class DatabaseContract : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "leveldb") {
      auto db = LDBDatabase::Open((dir_.path / "db").string(), 0, 0);
      ASSERT_TRUE(db) << db.error().Text();
      db_ = std::move(*db);
    } else if (GetParam() == "memory") {
      db_ = std::make_unique<MemDatabase>();
    } else {
      inner_ = std::make_unique<MemDatabase>();
      db_ = NewTable(*inner_, "secure-key-");
    }
  }
  TempDir dir_;
  std::unique_ptr<Database> inner_;
  std::unique_ptr<Database> db_;
};

TEST_P(DatabaseContract, PutGetDelete) {
  EXPECT_FALSE(db_->Get(AsBytes("absent")).has_value());
  std::string value = "v1";
  ASSERT_FALSE(db_->Put(AsBytes("k"), AsBytes(value)));
  value[0] = 'X';  // the caller's buffer is not the stored value
  EXPECT_EQ(db_->Get(AsBytes("k")).value(), Val("v1"));
  ASSERT_FALSE(db_->Put(AsBytes("k"), AsBytes("v2")));
  EXPECT_EQ(db_->Get(AsBytes("k")).value(), Val("v2"));
  EXPECT_FALSE(db_->Delete(AsBytes("k")));
  EXPECT_FALSE(db_->Get(AsBytes("k")).has_value());
  EXPECT_FALSE(db_->Delete(AsBytes("never there")));
  // Empty values and binary keys.
  const uint8_t key[] = {0, 1, 0xff};
  ASSERT_FALSE(db_->Put(key, {}));
  auto empty = db_->Get(key);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_P(DatabaseContract, BatchAppliesAtWriteLastPutWins) {
  auto batch = db_->NewBatch();
  ASSERT_FALSE(batch->Put(AsBytes("a"), AsBytes("1")));
  ASSERT_FALSE(batch->Put(AsBytes("a"), AsBytes("2")));
  ASSERT_FALSE(batch->Put(AsBytes("b"), AsBytes("3")));
  EXPECT_FALSE(db_->Get(AsBytes("a")).has_value());
  EXPECT_GE(batch->ValueSize(), 6u);  // a table also counts its prefixes
  ASSERT_FALSE(batch->Write());
  EXPECT_EQ(db_->Get(AsBytes("a")).value(), Val("2"));
  EXPECT_EQ(db_->Get(AsBytes("b")).value(), Val("3"));
}

INSTANTIATE_TEST_SUITE_P(Implementations, DatabaseContract, testing::Values("leveldb", "memory", "table"));

TEST(MemDatabase, NotFoundText) {
  MemDatabase db;
  auto r = db.Get(AsBytes("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "not found");
}

TEST(Table, PrefixesEveryKeyIncludingBatches) {
  MemDatabase db;
  Table t(db, "secure-key-");
  ASSERT_FALSE(t.Put(AsBytes("k1"), AsBytes("v1")));
  auto batch = t.NewBatch();
  ASSERT_FALSE(batch->Put(AsBytes("k2"), AsBytes("v2")));
  ASSERT_FALSE(batch->Write());
  EXPECT_EQ(db.Get(AsBytes("secure-key-k1")).value(), Val("v1"));
  EXPECT_EQ(db.Get(AsBytes("secure-key-k2")).value(), Val("v2"));
  EXPECT_FALSE(db.Get(AsBytes("k1")).has_value());
  EXPECT_EQ(db.Len(), 2u);
}

TEST(LDBDatabase, ReopensWithTheDataAndIteratesInOrder) {
  TempDir dir;
  const std::string path = (dir.path / "chaindata").string();
  {
    auto db = LDBDatabase::Open(path, 512, 64).value();
    ASSERT_FALSE(db->Put(AsBytes("b"), AsBytes("2")));
    ASSERT_FALSE(db->Put(AsBytes("a"), AsBytes("1")));
    db->Close();
  }
  auto db = LDBDatabase::Open(path, 16, 16).value();
  EXPECT_EQ(db->Get(AsBytes("a")).value(), Val("1"));
  std::string seen;
  {
    auto it = db->NewIterator();
    while (it->Next()) seen.append(reinterpret_cast<const char*>(it->Key().data()), it->Key().size());
  }
  EXPECT_EQ(seen, "ab");
  auto missing = db->Get(AsBytes("zz"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrLevelDBNotFound);
}

TEST(LDBDatabase, RepairsACorruptedDirectory) {
  TempDir dir;
  const std::string path = (dir.path / "chaindata").string();
  {
    auto db = LDBDatabase::Open(path, 16, 16).value();
    for (int i = 0; i < 100; ++i) {
      ASSERT_FALSE(db->Put(AsBytes("key" + std::to_string(i)), AsBytes(std::string(100, 'x'))));
    }
  }
  // Destroy the manifest: opening now reports corruption.
  for (const auto& e : fs::directory_iterator(path)) {
    if (e.path().filename().string().starts_with("MANIFEST")) {
      std::ofstream(e.path(), std::ios::trunc) << "garbage";
    }
  }
  auto db = LDBDatabase::Open(path, 16, 16);
  ASSERT_TRUE(db) << db.error().Text();
  EXPECT_EQ((*db)->Get(AsBytes("key7")).value(), Val(std::string(100, 'x')));
}

TEST(LDBDatabase, CompactionStatsParse) {
  const std::string stats =
      "                               Compactions\n"
      "Level  Files Size(MB) Time(sec) Read(MB) Write(MB)\n"
      "--------------------------------------------------\n"
      "  0        2        1         1        0         1\n"
      "  1        1        3         2        4         3\n";
  auto t = ParseCompactionStats(stats);
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->seconds, 3);
  EXPECT_DOUBLE_EQ(t->read_mb, 4);
  EXPECT_DOUBLE_EQ(t->write_mb, 4);
  EXPECT_FALSE(ParseCompactionStats("no table here"));
  EXPECT_FALSE(ParseCompactionStats(stats + "  2  x  y  z  w  v\n"));
}

TEST(LDBDatabase, MeterWithMetricsOffStartsNothing) {
  TempDir dir;
  auto db = LDBDatabase::Open((dir.path / "db").string(), 16, 16).value();
  db->Meter("eth/db/chaindata/");
  db->Close();  // nothing to join
}

TEST(LDBDatabase, RaisingTheOpenFilesLimitNeverLowersIt) {
  auto now = RaiseOpenFilesLimit(16);
  ASSERT_TRUE(now);
  EXPECT_GE(*now, 16u);
}

}  // namespace
}  // namespace tarncore::ethdb
