#include "tarncore/ethdb/leveldb_database.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/env.h>
#include <leveldb/filter_policy.h>
#include <leveldb/iterator.h>
#include <leveldb/write_batch.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>
#include <sstream>

#include "support/go_format.h"
#include "tarncore/ethdb/pread_env.h"

namespace tarncore::ethdb {
namespace {

constexpr size_t kMB = 1 << 20;
constexpr auto kCollectInterval = std::chrono::seconds(3);

// Both helpers only reinterpret pointer and length, so a result is valid just as long as the bytes
// it was made from.
leveldb::Slice S(BytesView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
BytesView B(const leveldb::Slice& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// An absent key gets its own error value, so callers can tell it from a real failure, whose text
// carries LevelDB's message.
support::Error StatusError(const leveldb::Status& s) {
  if (s.ok()) return {};
  if (s.IsNotFound()) return ErrLevelDBNotFound;
  return support::Error::New("leveldb: " + s.ToString());
}

// Collects writes in a WriteBatch, which copies the bytes, and applies them in one atomic step.
// Write does not empty the batch, so a second Write applies the same entries again. The database
// must still be open at each Write.
class LDBBatch final : public Batch {
 public:
  explicit LDBBatch(leveldb::DB* db) : db_(db) {}
  support::Error Put(BytesView key, BytesView value) override {
    batch_.Put(S(key), S(value));
    size_ += key.size() + value.size();
    return {};
  }
  support::Error Delete(BytesView key) override {
    batch_.Delete(S(key));
    // A delete counts its key alone: putting a 3-byte key with a 5-byte value and then deleting
    // that key gives 8 + 3 = 11.
    size_ += key.size();
    return {};
  }
  support::Error Write() override { return StatusError(db_->Write(leveldb::WriteOptions(), &batch_)); }
  size_t ValueSize() const override { return size_; }

 private:
  leveldb::DB* db_;
  leveldb::WriteBatch batch_;
  size_t size_ = 0;
};

// Adapts LevelDB's iterator, which needs a seek before use, to a loop that calls Next first. It
// must be destroyed before the database is closed, as LevelDB requires.
class LDBIterator final : public Iterator {
 public:
  LDBIterator(std::unique_ptr<leveldb::Iterator> it, BytesView start)
      : it_(std::move(it)), start_(start.begin(), start.end()) {}

  bool Next() override {
    // The first call seeks, so a key equal to the start is included. Later calls advance, except
    // past the end, where LevelDB forbids Next; they then keep returning false.
    if (!started_) {
      it_->Seek(S(start_));
      started_ = true;
    } else if (it_->Valid()) {
      it_->Next();
    }
    return it_->Valid();
  }
  // Key and Value point into LevelDB's memory until the next step, and need the last Next to have
  // returned true.
  BytesView Key() const override { return B(it_->key()); }
  BytesView Value() const override { return B(it_->value()); }

 private:
  const std::unique_ptr<leveldb::Iterator> it_;
  // Copied because the seek happens after construction, when the caller's bytes may be gone.
  const Bytes start_;
  bool started_ = false;
};

class ScopedTimer {
 public:
  // Without a timer the clock is not read at either end.
  explicit ScopedTimer(support::metrics::Timer* t) : t_(t), start_(t ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{}) {}
  ~ScopedTimer() {
    if (t_ != nullptr) t_->Update(std::chrono::steady_clock::now() - start_);
  }

 private:
  support::metrics::Timer* t_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

LDBDatabase::LDBDatabase(std::string fn, std::unique_ptr<leveldb::DB> db, std::unique_ptr<leveldb::Env> env,
                         std::unique_ptr<leveldb::Cache> cache, std::unique_ptr<const leveldb::FilterPolicy> filter)
    : fn_(std::move(fn)),
      log_(tarncore::log::New("database", fn_)),
      env_(std::move(env)),
      filter_(std::move(filter)),
      block_cache_(std::move(cache)),
      db_(std::move(db)) {}

LDBDatabase::~LDBDatabase() { Close(); }

namespace {

// The last eight bytes of every table file (LevelDB's table magic number,
// little-endian).
constexpr unsigned char kTableMagic[8] = {0x57, 0xfb, 0x80, 0x8b, 0x24, 0x75, 0x47, 0xdb};
constexpr size_t kTableFooterSize = 48;

support::Error Damaged(const std::string& path, const std::string& what) {
  return support::Errorf("%s: %s at %s; restore the directory from a backup, or run 'quillon repair' to rebuild "
                         "it from what is readable (what is not is lost)",
                         support::Error(ErrDamaged), what, path);
}

// Before opening: a CURRENT file wherever there are tables or a manifest
// (without it LevelDB would start an empty store beside them). One state
// without CURRENT is no damage: a new store's first open writes its first
// manifest, MANIFEST-000001, then CURRENT, and no table or log record before
// both. Killed in between, the store holds nothing, and is opened as new once
// that manifest (and the CURRENT it was writing, 000001.dbtmp) is removed, as
// LevelDB itself does when writing CURRENT fails. Any later manifest, any
// table or any log record without CURRENT is refused.
support::Error CheckCurrent(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(path, ec)) return {};
  bool has_current = false;
  bool has_data = false;     // a table or a manifest
  bool has_records = false;  // a table, a log record, or a manifest but the first
  bool first_manifest = false;
  for (const auto& entry : fs::directory_iterator(path, ec)) {
    const std::string name = entry.path().filename().string();
    const bool manifest = name.starts_with("MANIFEST-");
    const bool table = name.ends_with(".ldb") || name.ends_with(".sst");
    if (name == "CURRENT") has_current = true;
    has_data = has_data || manifest || table;
    if (name == "MANIFEST-000001") {
      first_manifest = true;
    } else if (manifest || table) {
      has_records = true;
    } else if (name.ends_with(".log")) {
      std::error_code size_ec;
      has_records = has_records || fs::file_size(entry.path(), size_ec) != 0 || size_ec;
    }
  }
  if (ec) return support::Errorf("could not list %s: %s", path, ec.message());
  if (!has_data || has_current) return {};
  if (!first_manifest || has_records) return Damaged(path, "its CURRENT file is missing");
  // Under the store's lock, and only if CURRENT is still missing: a first
  // open under way elsewhere keeps its manifest.
  leveldb::Env* env = leveldb::Env::Default();
  leveldb::FileLock* lock = nullptr;
  if (leveldb::Status s = env->LockFile((fs::path(path) / "LOCK").string(), &lock); !s.ok()) return StatusError(s);
  if (!fs::exists(fs::path(path) / "CURRENT", ec) && !ec) {
    for (const char* name : {"MANIFEST-000001", "000001.dbtmp"}) {
      if (fs::remove(fs::path(path) / name, ec); ec) break;
    }
  }
  env->UnlockFile(lock);
  if (ec) return support::Errorf("could not clear %s: %s", path, ec.message());
  tarncore::log::New("database", path).Warn("Starting anew a store whose first open was cut short before it held data");
  return {};
}

// The numbers of the table files the store's current version is made of,
// from LevelDB's "leveldb.sstables" listing (a line " number:size[...]" a
// file). A file a compaction is still writing is not among them.
std::vector<uint64_t> LiveTables(leveldb::DB& db) {
  std::string listing;
  std::vector<uint64_t> live;
  if (!db.GetProperty("leveldb.sstables", &listing)) return live;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(' ')) continue;
    uint64_t number = 0;
    const char* last = line.data() + line.size();
    const auto [end, ec] = std::from_chars(line.data() + 1, last, number);
    if (ec == std::errc() && end != last && *end == ':') live.push_back(number);
  }
  return live;
}

// After opening: the footer of each table file the store is made of. A
// truncated or overwritten table would otherwise fail reads later, at a time
// nobody chose, and again after every restart. Only the live tables count:
// the compaction the open may start at once writes a new table, footerless
// until it is done, and a crash leaves unfinished ones the open deletes. A
// live table a finished compaction deleted meanwhile is skipped (a live
// table missing at open LevelDB itself reports).
support::Error CheckTables(const std::string& path, leveldb::DB& db) {
  namespace fs = std::filesystem;
  for (const uint64_t number : LiveTables(db)) {
    const std::string stem = support::GoFormat("%06d", number);
    std::string name = stem + ".ldb";
    std::ifstream in(fs::path(path) / name, std::ios::binary);
    if (!in.is_open()) {
      name = stem + ".sst";
      in.open(fs::path(path) / name, std::ios::binary);
    }
    if (!in.is_open()) continue;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    unsigned char tail[8] = {};
    if (size >= static_cast<std::streamoff>(kTableFooterSize)) {
      in.seekg(size - 8);
      in.read(reinterpret_cast<char*>(tail), sizeof tail);
    }
    if (!in || size < static_cast<std::streamoff>(kTableFooterSize) ||
        !std::equal(std::begin(tail), std::end(tail), std::begin(kTableMagic))) {
      return Damaged(path, "table file " + name + " is truncated or overwritten");
    }
  }
  return {};
}

}  // namespace

support::Error LDBDatabase::Repair(const std::string& path) {
  std::unique_ptr<const leveldb::FilterPolicy> filter(leveldb::NewBloomFilterPolicy(10));
  leveldb::Options options;
  options.filter_policy = filter.get();
  return StatusError(leveldb::RepairDB(path, options));
}

support::Result<std::unique_ptr<LDBDatabase>> LDBDatabase::Open(const std::string& path, int cache, int handles) {
  if (support::Error err = CheckCurrent(path)) return support::Fail(err);
  cache = std::max(cache, 16);
  handles = std::max(handles, 16);
  tarncore::log::New("database", path).Info("Allocated cache and file handles", "cache", cache, "handles", handles);

  std::unique_ptr<leveldb::Cache> block_cache(leveldb::NewLRUCache(static_cast<size_t>(cache) / 2 * kMB));
  std::unique_ptr<const leveldb::FilterPolicy> filter(leveldb::NewBloomFilterPolicy(10));
  std::unique_ptr<leveldb::Env> env = NewPreadEnv(leveldb::Env::Default());
  leveldb::Options options;
  options.env = env.get();
  options.create_if_missing = true;
  options.max_open_files = handles;
  options.block_cache = block_cache.get();
  options.write_buffer_size = static_cast<size_t>(cache) / 4 * kMB;
  options.filter_policy = filter.get();

  leveldb::DB* raw = nullptr;
  leveldb::Status s = leveldb::DB::Open(options, path, &raw);
  if (s.IsCorruption()) return support::Fail(Damaged(path, s.ToString()));
  if (!s.ok()) return support::Fail(StatusError(s));
  if (support::Error err = CheckTables(path, *raw)) {
    delete raw;
    return support::Fail(err);
  }
  return std::unique_ptr<LDBDatabase>(
      new LDBDatabase(path, std::unique_ptr<leveldb::DB>(raw), std::move(env), std::move(block_cache), std::move(filter)));
}

support::Error LDBDatabase::Put(BytesView key, BytesView value) {
  ScopedTimer t(put_timer_);
  if (write_meter_ != nullptr) write_meter_->Mark(static_cast<int64_t>(value.size()));
  // Default write options do not sync: a finished write survives a crash of the process, but a
  // crash of the machine may lose the latest ones.
  return StatusError(db_->Put(leveldb::WriteOptions(), S(key), S(value)));
}

support::Result<Bytes> LDBDatabase::Get(BytesView key) const {
  ScopedTimer t(get_timer_);
  std::string value;
  leveldb::Status s = db_->Get(leveldb::ReadOptions(), S(key), &value);
  if (!s.ok()) {
    if (miss_meter_ != nullptr) miss_meter_->Mark(1);
    return support::Fail(StatusError(s));
  }
  if (read_meter_ != nullptr) read_meter_->Mark(static_cast<int64_t>(value.size()));
  return Bytes(value.begin(), value.end());
}

support::Error LDBDatabase::Delete(BytesView key) {
  ScopedTimer t(del_timer_);
  return StatusError(db_->Delete(leveldb::WriteOptions(), S(key)));
}

std::unique_ptr<Batch> LDBDatabase::NewBatch() { return std::make_unique<LDBBatch>(db_.get()); }

std::unique_ptr<Iterator> LDBDatabase::NewIteratorFrom(BytesView start) const {
  return std::make_unique<LDBIterator>(std::unique_ptr<leveldb::Iterator>(db_->NewIterator(leveldb::ReadOptions())),
                                       start);
}

support::Result<std::string> LDBDatabase::Property(const std::string& name) const {
  std::string value;
  if (!db_->GetProperty(name, &value)) return support::Fail(support::Errorf("leveldb: unknown property %s", name));
  return value;
}

void LDBDatabase::Meter(const std::string& prefix) {
  if (!support::metrics::Enabled() || collector_.joinable()) return;
  using namespace support::metrics;
  get_timer_ = NewRegisteredTimer(prefix + "user/gets");
  put_timer_ = NewRegisteredTimer(prefix + "user/puts");
  del_timer_ = NewRegisteredTimer(prefix + "user/dels");
  miss_meter_ = NewRegisteredMeter(prefix + "user/misses", Unit::kNone, "Reads of keys the database does not hold.");
  read_meter_ = NewRegisteredMeter(prefix + "user/reads", Unit::kBytes, "Values read from the database.");
  write_meter_ = NewRegisteredMeter(prefix + "user/writes", Unit::kBytes, "Values written to the database.");
  comp_time_meter_ = NewRegisteredMeter(prefix + "compact/time", Unit::kNanoseconds, "Time LevelDB spent compacting.");
  comp_read_meter_ = NewRegisteredMeter(prefix + "compact/input", Unit::kBytes, "Bytes LevelDB's compactions read.");
  comp_write_meter_ = NewRegisteredMeter(prefix + "compact/output", Unit::kBytes, "Bytes LevelDB's compactions wrote.");
  collector_ = std::jthread([this](std::stop_token stop) { Collect(stop); });
}

// Runs on the collector thread: samples, marks the growth since the previous sample, then sleeps.
// A failure ends the sampling but not the thread, which stays until Close asks it to stop.
void LDBDatabase::Collect(std::stop_token stop) {
  CompactionTotals prev;
  support::Error failure;
  while (!stop.stop_requested() && !failure) {
    auto stats = Property("leveldb.stats");
    if (!stats) {
      log_.Error("Failed to read database stats", "err", stats.error());
      failure = stats.error();
      break;
    }
    auto totals = ParseCompactionStats(*stats);
    if (!totals) {
      // This text must match the error made in ParseCompactionStats, or the case falls into the
      // general message.
      if (totals.error().Text() == "compaction table not found") {
        log_.Error("Compaction table not found");
      } else {
        log_.Error("Compaction entry parsing failed", "err", totals.error());
      }
      failure = totals.error();
      break;
    }
    // LevelDB's figures are running totals, so only differences are marked, in nanoseconds and
    // bytes. Totals of 1.5 s and then 2 s mark 1.5e9 and then 0.5e9; the first sample is compared
    // with zero.
    comp_time_meter_->Mark(static_cast<int64_t>((totals->seconds - prev.seconds) * 1e9));
    comp_read_meter_->Mark(static_cast<int64_t>((totals->read_mb - prev.read_mb) * 1024 * 1024));
    comp_write_meter_->Mark(static_cast<int64_t>((totals->write_mb - prev.write_mb) * 1024 * 1024));
    prev = *totals;
    std::unique_lock lock(quit_lock_);
    // The predicate is always false, so only the timeout or a stop request ends the wait, not a
    // spurious wakeup.
    quit_cv_.wait_for(lock, stop, kCollectInterval, [] { return false; });
  }
  // After a failure, sample no more: wait for the stop request and hand the
  // error to Close.
  std::unique_lock lock(quit_lock_);
  quit_cv_.wait(lock, stop, [] { return false; });
  collector_err_ = failure;
}

// A second call finds db_ null and returns, which lets the destructor call Close after an explicit
// one.
void LDBDatabase::Close() {
  if (db_ == nullptr) return;
  if (collector_.joinable()) {
    // The stop request wakes the collector from its wait at once. The join must come before
    // db_.reset, because Collect reads the store through db_.
    collector_.request_stop();
    collector_.join();
    std::lock_guard lock(quit_lock_);
    if (collector_err_) log_.Error("Metrics collection failed", "err", collector_err_);
  }
  db_.reset();
  log_.Info("Database closed");
}

support::Result<uint64_t> RaiseOpenFilesLimit(uint64_t wanted) {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return support::Fail(support::Errorf("getrlimit: %s", std::strerror(errno)));
  // A limit that is already high enough is left alone, never lowered.
  if (lim.rlim_cur >= wanted) return static_cast<uint64_t>(lim.rlim_cur);
  // With a soft limit of 1024, a hard limit of 4096 and 8192 wanted, this sets 4096 and succeeds,
  // so callers must look at the returned value.
  lim.rlim_cur = std::min<rlim_t>(wanted, lim.rlim_max);
  if (setrlimit(RLIMIT_NOFILE, &lim) != 0) return support::Fail(support::Errorf("setrlimit: %s", std::strerror(errno)));
  return static_cast<uint64_t>(lim.rlim_cur);
}

support::Result<CompactionTotals> ParseCompactionStats(const std::string& stats) {
  std::istringstream in(stats);
  std::string line;
  bool found = false;
  while (std::getline(in, line)) {
    if (line.find("Compactions") != std::string::npos) {
      found = true;
      break;
    }
  }
  if (!found) return support::Fail(support::Error::New("compaction table not found"));
  std::getline(in, line);  // column headings
  std::getline(in, line);  // dashes
  CompactionTotals totals;
  // One row per level: level, files, size, time, read, write. Rows "0 2 5 1 0 9" and "1 5 9 3 12
  // 11" sum to 4 seconds, 12 MB read and 20 MB written. A blank line or the end of the text closes
  // the table, and a table without rows gives zeros.
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::vector<std::string> fields;
    for (std::string f; row >> f;) fields.push_back(f);
    if (fields.empty()) break;
    if (fields.size() < 6) return support::Fail(support::Errorf("compaction entry too short: %q", line));
    try {
      totals.seconds += std::stod(fields[3]);
      totals.read_mb += std::stod(fields[4]);
      totals.write_mb += std::stod(fields[5]);
    } catch (const std::exception&) {
      return support::Fail(support::Errorf("compaction entry not a number: %q", line));
    }
  }
  return totals;
}

}  // namespace tarncore::ethdb
