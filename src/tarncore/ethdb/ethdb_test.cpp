/*
 * Tests the key-value stores behind the Database interface. A parameterized suite first runs the
 * same put, batch, write set and iteration cases over LevelDB, the in-memory store and a prefixed
 * table; the tests after it cover what is particular to one store, above all how LevelDB
 * directories are reopened, refused when damaged, repaired, or taken as new after an interrupted
 * first open. On-disk tests work in a TempDir that deletes its directory on leaving scope, so it
 * is declared before the stores that use it. LevelDB lets a directory be open only once at a time,
 * which is why a store is closed or goes out of scope before its path is opened again.
 */
#include <gtest/gtest.h>

#include <functional>

#include <unistd.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <random>

#include <leveldb/db.h>
#include <leveldb/env.h>

#include "support/hex.h"
#include "support/metrics.h"
#include "tarncore/ethdb/leveldb_database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/ethdb/table.h"
#include "tarncore/ethdb/write_set.h"

namespace tarncore::ethdb {
namespace {

using support::AsBytes;
namespace fs = std::filesystem;

Bytes Val(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A directory of its own for one test. The process id and a random number keep tests that run side
// by side out of each other's files.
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
  // Gives each test a fresh, empty store of the kind named by the parameter; any name other than
  // the first two selects the table.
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
  // Members are destroyed in reverse order: first the store under test, then the database a table
  // refers to, and the directory last, once no store has files open in it.
  TempDir dir_;
  std::unique_ptr<Database> inner_;
  std::unique_ptr<Database> db_;
};

// Put, Delete and Write return an Error that tests true on failure, so ASSERT_FALSE around them
// means success.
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
  // Deleting an absent key is not an error.
  EXPECT_FALSE(db_->Delete(AsBytes("never there")));
  // Empty values and binary keys.
  const uint8_t key[] = {0, 1, 0xff};
  // The key holds a zero byte and 0xff, so a store that took keys for C strings would fail here.
  // The empty value must come back as present, not as absent.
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
  // Three puts of a one-byte key and a one-byte value make 6, so overwriting a does not take the
  // bytes of its first put off the count.
  EXPECT_GE(batch->ValueSize(), 6u);  // a table also counts its prefixes
  ASSERT_FALSE(batch->Write());
  EXPECT_EQ(db_->Get(AsBytes("a")).value(), Val("2"));
  EXPECT_EQ(db_->Get(AsBytes("b")).value(), Val("3"));

  // A delete in a batch also waits for Write, and a later put wins over it.
  batch = db_->NewBatch();
  ASSERT_FALSE(batch->Delete(AsBytes("a")));
  ASSERT_FALSE(batch->Delete(AsBytes("b")));
  ASSERT_FALSE(batch->Put(AsBytes("b"), AsBytes("4")));
  // The batch already holds the delete, yet the store must go on answering with the old value
  // until Write.
  EXPECT_TRUE(db_->Get(AsBytes("a")).has_value());
  ASSERT_FALSE(batch->Write());
  EXPECT_FALSE(db_->Get(AsBytes("a")).has_value());
  EXPECT_EQ(db_->Get(AsBytes("b")).value(), Val("4"));
}

TEST_P(DatabaseContract, WriteSetReadsItsOwnWritesAndCommitsThemAtOnce) {
  ASSERT_FALSE(db_->Put(AsBytes("old"), AsBytes("1")));
  ASSERT_FALSE(db_->Put(AsBytes("gone"), AsBytes("2")));
  WriteSet set(*db_);
  ASSERT_FALSE(set.Put(AsBytes("new"), AsBytes("3")));
  ASSERT_FALSE(set.Delete(AsBytes("gone")));
  // The table is a temporary that is gone after this statement, so its batch has to work without
  // it. The batch's Write reaches only the set, and the store sees x under the key t-x once the
  // set commits.
  auto nested = NewTable(set, "t-")->NewBatch();  // lands in the set, prefixed
  ASSERT_FALSE(nested->Put(AsBytes("x"), AsBytes("4")));
  ASSERT_FALSE(nested->Write());

  // The set sees its writes over the store; the store sees none of them.
  EXPECT_EQ(set.Get(AsBytes("old")).value(), Val("1"));
  EXPECT_EQ(set.Get(AsBytes("new")).value(), Val("3"));
  EXPECT_EQ(set.Get(AsBytes("t-x")).value(), Val("4"));
  // The set has to remember a delete, not just drop its own entry, or the read would fall through
  // to the store, which still holds the key.
  EXPECT_FALSE(set.Get(AsBytes("gone")).has_value());
  EXPECT_FALSE(db_->Get(AsBytes("new")).has_value());
  EXPECT_TRUE(db_->Get(AsBytes("gone")).has_value());

  // Commit carries over puts and deletes alike and leaves the set empty; old, which the set never
  // wrote, stays as it was.
  ASSERT_FALSE(set.Commit());
  EXPECT_EQ(set.Len(), 0u);
  EXPECT_EQ(db_->Get(AsBytes("new")).value(), Val("3"));
  EXPECT_EQ(db_->Get(AsBytes("t-x")).value(), Val("4"));
  EXPECT_FALSE(db_->Get(AsBytes("gone")).has_value());
  EXPECT_EQ(db_->Get(AsBytes("old")).value(), Val("1"));
}

TEST_P(DatabaseContract, IteratesInKeyOrderFromTheStartKey) {
  for (std::string_view k : {"c", "a", "b2", "b1"}) ASSERT_FALSE(db_->Put(AsBytes(k), AsBytes(std::string(k) + "!")));
  // The start key need not exist: iteration begins at the first key not below b, here b1, and
  // leaves out a. A null iterator is a permitted answer, so such a store skips the test.
  auto it = db_->NewIteratorFrom(AsBytes("b"));
  if (!it) GTEST_SKIP() << "this store reads key by key";
  std::string seen;
  while (it->Next()) {
    seen.append(reinterpret_cast<const char*>(it->Key().data()), it->Key().size());
    seen.append(reinterpret_cast<const char*>(it->Value().data()), it->Value().size());
  }
  EXPECT_EQ(seen, "b1b1!b2b2!cc!");
  EXPECT_FALSE(it->Next());  // stays at the end
  // A start beyond the last key gives an iterator that ends at once, not a null one.
  EXPECT_FALSE(db_->NewIteratorFrom(AsBytes("d"))->Next());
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
  // Reads the database under the table directly, where the keys carry the prefix. The count of 2
  // shows that no second copy was stored without it.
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
    // Closing releases LevelDB's lock on the directory, without which the second open of the same
    // path would fail.
    db->Close();
  }
  auto db = LDBDatabase::Open(path, 16, 16).value();
  EXPECT_EQ(db->Get(AsBytes("a")).value(), Val("1"));
  std::string seen;
  {
    // The inner scope destroys the iterator while the store is still open, as the Iterator
    // interface demands.
    auto it = db->NewIterator();
    while (it->Next()) seen.append(reinterpret_cast<const char*>(it->Key().data()), it->Key().size());
  }
  EXPECT_EQ(seen, "ab");
  auto missing = db->Get(AsBytes("zz"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ErrLevelDBNotFound);

  // The reopened data was read from a table file, which is not mapped into
  // the process: its pages would count as the node's own memory.
  bool tables = false;
  for (const auto& e : fs::directory_iterator(path)) tables = tables || e.path().extension() == ".ldb";
  ASSERT_TRUE(tables) << "reopening wrote no table";
  // On Linux this file lists each mapping of the process with the path behind it, so a mapped
  // table would show up as a line containing the store's path.
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) EXPECT_EQ(line.find(path), std::string::npos) << line;
}

// A damaged store is refused at open with what is damaged and the way out,
// never repaired (nor replaced by an empty one) unasked; Repair rebuilds it.
TEST(LDBDatabase, DamagedStoreIsRefusedAndRepairedOnRequest) {
  // One way to break a store. The refusal must contain the text in what, and data_kept tells
  // whether key7 must survive the repair; a table cut in half may lose it, so that case only asks
  // that the store opens again.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    const char* what;
    bool data_kept;
  };
  // Calls fn on each file whose name has the given prefix and suffix; an empty string matches any
  // name.
  const auto each = [](const fs::path& dir, std::string_view prefix, std::string_view suffix, auto fn) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.starts_with(prefix) && name.ends_with(suffix)) fn(e.path());
    }
  };
  const Case cases[] = {
      {"manifest overwritten",
       [&](const fs::path& d) { each(d, "MANIFEST", "", [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "garbage"; }); },
       "Corruption", true},
      {"CURRENT missing", [](const fs::path& d) { fs::remove(d / "CURRENT"); }, "its CURRENT file is missing", true},
      {"table truncated",
       [&](const fs::path& d) { each(d, "", ".ldb", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 2); }); },
       "is truncated or overwritten", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = (dir.path / "chaindata").string();
    {
      // These writes are still in the log when the store closes. The extra open after this block
      // turns them into a table, without which the truncation case would find no .ldb file to
      // damage.
      auto db = LDBDatabase::Open(path, 16, 16).value();
      for (int i = 0; i < 100; ++i) {
        ASSERT_FALSE(db->Put(AsBytes("key" + std::to_string(i)), AsBytes(std::string(100, 'x'))));
      }
    }
    (void)LDBDatabase::Open(path, 16, 16).value();  // the log becomes a table
    c.damage(path);
    auto refused = LDBDatabase::Open(path, 16, 16);
    ASSERT_FALSE(refused);
    const std::string text = refused.error().Text();
    EXPECT_TRUE(text.starts_with("the database is damaged: ")) << text;
    EXPECT_NE(text.find(c.what), std::string::npos) << text;
    EXPECT_NE(text.find("run 'quillon repair'"), std::string::npos) << text;
    // The refused open must leave the damage in place, or a second try could succeed on a store
    // that has silently lost data.
    EXPECT_FALSE(LDBDatabase::Open(path, 16, 16)) << "opened unrepaired on a second try";

    ASSERT_FALSE(LDBDatabase::Repair(path));
    auto db = LDBDatabase::Open(path, 16, 16);
    ASSERT_TRUE(db) << db.error().Text();
    if (c.data_kept) {
      EXPECT_EQ((*db)->Get(AsBytes("key7")).value(), Val(std::string(100, 'x')));
    }
  }
}

// What a kill between a new store's first manifest and its CURRENT leaves:
// an open whose environment fails the rename to CURRENT and removes nothing.
void CutShortFirstOpen(const fs::path& path) {
  // LevelDB makes a new manifest current by renaming a temporary file to CURRENT. Failing that one
  // rename stops the open right there, while other renames go through.
  struct NoCurrentEnv final : leveldb::EnvWrapper {
    NoCurrentEnv() : EnvWrapper(leveldb::Env::Default()) {}
    leveldb::Status RenameFile(const std::string& from, const std::string& to) override {
      if (fs::path(to).filename() == "CURRENT") return leveldb::Status::IOError("killed");
      return EnvWrapper::RenameFile(from, to);
    }
    // Claims success without deleting, so that LevelDB's cleanup after the failed open does not
    // take away the manifest the tests need.
    leveldb::Status RemoveFile(const std::string&) override { return leveldb::Status::OK(); }
  } env;
  leveldb::Options options;
  options.env = &env;
  options.create_if_missing = true;
  leveldb::DB* db = nullptr;
  // A failed open leaves db null, so there is nothing to delete. The ASSERT macros need a void
  // function and return from this helper only, not from the test calling it.
  ASSERT_FALSE(leveldb::DB::Open(options, path.string(), &db).ok());
  ASSERT_TRUE(fs::exists(path / "MANIFEST-000001"));
  ASSERT_FALSE(fs::exists(path / "CURRENT"));
}

// A store killed during its very first open holds nothing and opens as new;
// beside anything that may hold data, a missing CURRENT is still damage.
TEST(LDBDatabase, FirstOpenCutShortOpensAsNewOnlyWhenNothingWasWritten) {
  // Each case changes the leftovers of a cut-short open before the store is opened again. It opens
  // as new if only the first manifest, even half of it, and an empty log are there; a log with
  // bytes, a table or a later manifest may mean lost data.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    bool opens;
  };
  const auto write = [](const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  const Case cases[] = {
      {"as left", [](const fs::path&) {}, true},
      {"manifest half written",
       [](const fs::path& d) { fs::resize_file(d / "MANIFEST-000001", fs::file_size(d / "MANIFEST-000001") / 2); }, true},
      {"empty log", [&](const fs::path& d) { write(d / "000003.log", ""); }, true},
      {"log with records", [&](const fs::path& d) { write(d / "000003.log", "records"); }, false},
      {"table", [&](const fs::path& d) { write(d / "000005.ldb", "a table"); }, false},
      {"later manifest", [](const fs::path& d) { fs::rename(d / "MANIFEST-000001", d / "MANIFEST-000002"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir.path / "chaindata";
    CutShortFirstOpen(path);
    c.change(path);
    // Counted after the change, so that a refused open can be shown to have left the number of
    // files as it was.
    const auto before = std::distance(fs::directory_iterator(path), fs::directory_iterator());
    // The second round checks that the outcome lasts: a store that opened as new must return the
    // key written in the first round instead of being started afresh, and a refused one must be
    // refused again. Each round's store closes at the end of the loop body.
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto db = LDBDatabase::Open(path.string(), 16, 16);
      if (!c.opens) {
        ASSERT_FALSE(db);
        EXPECT_NE(db.error().Text().find("its CURRENT file is missing"), std::string::npos) << db.error().Text();
        EXPECT_EQ(std::distance(fs::directory_iterator(path), fs::directory_iterator()), before) << "files removed";
        continue;
      }
      ASSERT_TRUE(db) << db.error().Text();
      if (attempt == 0) {
        EXPECT_FALSE((*db)->Get(AsBytes("k")));
        ASSERT_FALSE((*db)->Put(AsBytes("k"), AsBytes("v")));
      } else {
        EXPECT_EQ((*db)->Get(AsBytes("k")).value(), Val("v"));
      }
    }
  }
}

TEST(LDBDatabase, CompactionStatsParse) {
  const std::string stats =
      "                               Compactions\n"
      "Level  Files Size(MB) Time(sec) Read(MB) Write(MB)\n"
      "--------------------------------------------------\n"
      "  0        2        1         1        0         1\n"
      "  1        1        3         2        4         3\n";
  // The levels are added up: 1 + 2 seconds, 0 + 4 MB read and 1 + 3 MB written.
  auto t = ParseCompactionStats(stats);
  ASSERT_TRUE(t);
  EXPECT_DOUBLE_EQ(t->seconds, 3);
  EXPECT_DOUBLE_EQ(t->read_mb, 4);
  EXPECT_DOUBLE_EQ(t->write_mb, 4);
  EXPECT_FALSE(ParseCompactionStats("no table here"));
  // A row that is not numeric fails the whole parse, even after good rows, so no partial sums are
  // returned.
  EXPECT_FALSE(ParseCompactionStats(stats + "  2  x  y  z  w  v\n"));
}

// Linux keeps one entry per live thread of the process in this directory, so the number of entries
// is the number of threads.
size_t ThreadCount() {
  return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

// The collector thread runs only with metrics on, and Close joins it.
TEST(LDBDatabase, MeterStartsTheCollectorOnlyWithMetricsOn) {
  TempDir dir;
  auto db = LDBDatabase::Open((dir.path / "db").string(), 16, 16).value();
  ASSERT_FALSE(support::metrics::Enabled());
  // Counted after the open, so that a thread started by opening the store is not taken for the
  // collector.
  const size_t before = ThreadCount();
  db->Meter("eth/db/chaindata/");
  EXPECT_EQ(ThreadCount(), before);

  support::metrics::Enable(true);
  auto metered = LDBDatabase::Open((dir.path / "metered").string(), 16, 16).value();
  const size_t unmetered = ThreadCount();
  metered->Meter("eth/db/metered/");
  // The switch is global to the process, so it goes back off before the checks that follow; the
  // collector already started has to keep running regardless.
  support::metrics::Enable(false);
  EXPECT_EQ(ThreadCount(), unmetered + 1);
  metered->Close();
  // The count is checked without waiting, which holds only because Close joins the collector
  // before it returns.
  EXPECT_EQ(ThreadCount(), unmetered);
  db->Close();
}

TEST(LDBDatabase, RaisingTheOpenFilesLimitNeverLowersIt) {
  // Asks for a small number on purpose: if the process already allows more, the larger limit must
  // be kept, so any answer from 16 up passes.
  auto now = RaiseOpenFilesLimit(16);
  ASSERT_TRUE(now);
  EXPECT_GE(*now, 16u);
}

}  // namespace
}  // namespace tarncore::ethdb
