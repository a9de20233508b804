// LDBDatabase: the Database on disk, in a LevelDB directory.
//
// Opened with an open-files cache of `handles`, a block cache of half of
// `cache` megabytes, a write buffer of a quarter, and bloom filters of 10 bits
// per key; table files are read with pread, not mapped (pread_env.h), so the
// process's memory stays within those settings however large the store
// grows. A damaged directory is never repaired behind the operator's back:
// Open checks what it cheaply can first (a CURRENT file beside the tables,
// each table file's footer) and refuses a damaged store with an error that
// names the damage and the way out; Repair rebuilds one on request. A new
// store killed before its first open wrote CURRENT holds nothing and is
// opened as new.
//
// Optional metering (Meter) times gets, puts and deletes, counts misses and
// bytes, and runs a collector thread that samples LevelDB's compaction
// statistics every 3 seconds. The collector is stopped and joined by Close.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/metrics.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/log/logger.h"

namespace leveldb {
class Cache;
class DB;
class Env;
class FilterPolicy;
}  // namespace leveldb

namespace tarncore::ethdb {

// What Open's errors for a damaged store begin with.
inline constexpr support::ErrorDef ErrDamaged{"the database is damaged"};

class LDBDatabase final : public Database {
 public:
  // Opens (creating if needed) the store at path. cache is in megabytes;
  // cache and handles are raised to at least 16.
  // A damaged store fails with ErrDamaged's text first.
  static support::Result<std::unique_ptr<LDBDatabase>> Open(const std::string& path, int cache, int handles);
  // LevelDB's repair of the store at path: rebuilds its manifest from the
  // table and log files it finds, keeping what is readable. The store must
  // not be open.
  static support::Error Repair(const std::string& path);
  ~LDBDatabase() override;

  support::Error Put(BytesView key, BytesView value) override;
  support::Result<Bytes> Get(BytesView key) const override;
  support::Error Delete(BytesView key) override;
  void Close() override;
  std::unique_ptr<Batch> NewBatch() override;

  // Reads a consistent snapshot of the store taken when created.
  std::unique_ptr<Iterator> NewIteratorFrom(BytesView start) const override;
  // Over the whole store.
  std::unique_ptr<Iterator> NewIterator() const { return NewIteratorFrom({}); }
  const std::string& Path() const { return fn_; }
  leveldb::DB* LDB() const { return db_.get(); }
  // A LevelDB property ("leveldb.stats", ...), or an error.
  support::Result<std::string> Property(const std::string& name) const;

  // Registers the instruments under prefix and starts the collector; does
  // nothing when metrics are off.
  void Meter(const std::string& prefix);

 private:
  LDBDatabase(std::string fn, std::unique_ptr<leveldb::DB> db, std::unique_ptr<leveldb::Env> env,
              std::unique_ptr<leveldb::Cache> cache, std::unique_ptr<const leveldb::FilterPolicy> filter);
  void Collect(std::stop_token stop);

  const std::string fn_;
  const tarncore::log::Logger log_;
  // Destruction order matters: the DB before its environment, cache and filter.
  std::unique_ptr<leveldb::Env> env_;
  std::unique_ptr<const leveldb::FilterPolicy> filter_;
  std::unique_ptr<leveldb::Cache> block_cache_;
  std::unique_ptr<leveldb::DB> db_;

  // Instruments (null until Meter).
  support::metrics::Timer* get_timer_ = nullptr;
  support::metrics::Timer* put_timer_ = nullptr;
  support::metrics::Timer* del_timer_ = nullptr;
  support::metrics::Meter* miss_meter_ = nullptr;
  support::metrics::Meter* read_meter_ = nullptr;
  support::metrics::Meter* write_meter_ = nullptr;
  support::metrics::Meter* comp_time_meter_ = nullptr;
  support::metrics::Meter* comp_read_meter_ = nullptr;
  support::metrics::Meter* comp_write_meter_ = nullptr;

  std::mutex quit_lock_;
  std::condition_variable_any quit_cv_;
  support::Error collector_err_;  // guarded by quit_lock_; read after join
  std::jthread collector_;
};

// Raises the process's soft open-files limit towards wanted (up to the hard
// limit). Returns the limit now in force.
support::Result<uint64_t> RaiseOpenFilesLimit(uint64_t wanted);

// Sums the Time(sec), Read(MB) and Write(MB) columns of the compaction table
// in LevelDB's "leveldb.stats" text.
struct CompactionTotals {
  double seconds = 0, read_mb = 0, write_mb = 0;
};
support::Result<CompactionTotals> ParseCompactionStats(const std::string& stats);

}  // namespace tarncore::ethdb
