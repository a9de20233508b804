/*
 * Moves blocks between a chain and a file of back-to-back RLP values. On export the chain hands
 * encoded bytes to a callback that writes them to a ChainFile. On import an RlpReader cuts the
 * file into single values by their length headers, and ImportChain decodes these and passes them
 * on in batches. ChainFile hides whether zlib or the bare descriptor does the work. The reader and
 * the progress counter keep references to the file object and its name, so both must outlive them.
 * Nothing here undoes batches inserted before a later one fails.
 */
#include "tarncore/eth/chain_io.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "support/go_format.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::eth {

namespace {

constexpr size_t kImportBatchSize = 2500;
constexpr auto kProgressInterval = std::chrono::seconds(8);

// The name alone decides, case included: "a.GZ" is handled as a plain file. An uncompressed file
// named ".gz" can still be imported, as gzread passes through data without a gzip header.
bool IsGzip(const std::string& file) { return file.ends_with(".gz"); }

support::Error OsError(std::string_view op, const std::string& file, int err) {
  return support::Errorf("%s %s: %s", op, file, std::strerror(err));
}

// A file read or written plainly or through gzip. Owns the descriptor.
class ChainFile {
 public:
  static support::Result<std::unique_ptr<ChainFile>> Open(const std::string& file, bool write) {
    const int fd = write ? ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                         : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return support::Fail(OsError("open", file, errno));
    // Wrapped before gzdopen so that its failure path closes the descriptor through the
    // destructor.
    std::unique_ptr<ChainFile> f(new ChainFile(file, fd));
    if (IsGzip(file)) {
      f->gz_ = ::gzdopen(fd, write ? "wb" : "rb");
      if (f->gz_ == nullptr) return support::Fail(support::Errorf("gzip %s: cannot open", file));
      // gzclose also closes the descriptor; keeping the number here would close it twice, perhaps
      // hitting a file opened since.
      f->fd_ = -1;  // owned by gz_ now
    }
    return f;
  }

  // An error is lost here, so a writer that must know its data was flushed calls Close itself
  // first.
  ~ChainFile() { (void)Close(); }

  support::Error Write(std::span<const uint8_t> data) {
    if (gz_ != nullptr) {
      // gzwrite returns 0 for an error but also for zero bytes, hence empty data never reaches it.
      if (!data.empty() && ::gzwrite(gz_, data.data(), static_cast<unsigned>(data.size())) == 0) return GzError();
      return {};
    }
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return OsError("write", name_, errno);
      }
      // write may take only part: if 60 of 100 bytes are accepted, the loop goes on with the last
      // 40.
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  // Reads up to buf.size() bytes; 0 at the end of the file.
  support::Result<size_t> Read(std::span<uint8_t> buf) {
    if (gz_ != nullptr) {
      const int n = ::gzread(gz_, buf.data(), static_cast<unsigned>(buf.size()));
      if (n < 0) return support::Fail(GzError());
      return static_cast<size_t>(n);
    }
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return support::Fail(OsError("read", name_, errno));
    }
  }

  // Flushes and closes; the first close reports its error.
  support::Error Close() {
    support::Error err;
    if (gz_ != nullptr) {
      // The handle is gone after gzclose even when it fails, so gz_ is cleared either way and a
      // second Close does nothing.
      if (::gzclose(gz_) != Z_OK) err = support::Errorf("gzip %s: close failed", name_);
      gz_ = nullptr;
    }
    if (fd_ >= 0) {
      if (::close(fd_) != 0) err = OsError("close", name_, errno);
      fd_ = -1;
    }
    return err;
  }

 private:
  ChainFile(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}

  support::Error GzError() {
    int code = 0;
    const char* msg = ::gzerror(gz_, &code);
    // Z_ERRNO means a system call failed and the reason is in errno, not in zlib's message.
    if (code == Z_ERRNO) return OsError("gzip", name_, errno);
    return support::Errorf("gzip %s: %s", name_, msg ? msg : "error");
  }

  std::string name_;
  int fd_;
  gzFile gz_ = nullptr;
};

// Buffered reads of whole RLP values from a ChainFile.
class RlpReader {
 public:
  explicit RlpReader(ChainFile& file) : file_(file) {}

  // The next top-level value's bytes; empty at a clean end of the file.
  support::Result<std::span<const uint8_t>> Next() {
    // Drops the value returned last time, so a span from Next is valid only until the next call.
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(consumed_));
    consumed_ = 0;
    if (auto err = Fill(1)) return support::Fail(err);
    if (buf_.empty()) return std::span<const uint8_t>();
    const uint8_t b = buf_[0];
    size_t head = 1, size = 0;
    // The first byte gives the size or the number of size bytes. 0x83 means 3 bytes follow, 4 in
    // total. 0xf9 0x02 0x10 has head 3 and size 0x0210 = 528, 531 in total. Below 0x80 the byte is
    // the whole value.
    if (b < 0x80) {
      size = 0;
    } else if (b < 0xb8) {
      size = b - 0x80;
    } else if (b < 0xc0) {
      head += b - 0xb7;
    } else if (b < 0xf8) {
      size = b - 0xc0;
    } else {
      head += b - 0xf7;
    }
    if (head > 1) {
      if (auto err = Fill(head)) return support::Fail(err);
      if (buf_.size() < head) return support::Fail(support::Error::New("unexpected EOF"));
      for (size_t i = 1; i < head; ++i) size = (size << 8) | buf_[i];
    }
    const size_t total = head + size;
    if (auto err = Fill(total)) return support::Fail(err);
    if (buf_.size() < total) return support::Fail(support::Error::New("unexpected EOF"));
    consumed_ = total;
    return std::span<const uint8_t>(buf_.data(), total);
  }

 private:
  // Reads until at least n bytes are buffered or the file ends.
  support::Error Fill(size_t n) {
    uint8_t chunk[64 * 1024];
    while (buf_.size() < n) {
      auto got = file_.Read(chunk);
      if (!got) return got.error();
      // The end of the file is no error here; Next compares the buffered size to tell a clean end
      // from a value cut short.
      if (*got == 0) return {};
      // A chunk often runs past n; the surplus stays buffered for later values.
      buf_.insert(buf_.end(), chunk, chunk + *got);
    }
    return {};
  }

  ChainFile& file_;
  std::vector<uint8_t> buf_;
  size_t consumed_ = 0;
};

// Logs "done so far" at most every kProgressInterval.
class Progress {
 public:
  Progress(const char* msg, const std::string& file) : msg_(msg), file_(file) {}
  void Add(size_t n) {
    done_ += n;
    const auto now = std::chrono::steady_clock::now();
    // last_ begins at start_, so a run shorter than the interval logs no progress. The rate logged
    // is the average since the start.
    if (now - last_ < kProgressInterval) return;
    last_ = now;
    const double secs = std::chrono::duration<double>(now - start_).count();
    log::Info(msg_, "file", file_, "blocks", done_, "bps", static_cast<uint64_t>(secs > 0 ? done_ / secs : 0));
  }
  size_t done() const { return done_; }

 private:
  const char* msg_;
  const std::string& file_;
  size_t done_ = 0;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_ = start_;
};

}  // namespace

support::Error ExportChain(const core::BlockChain& chain, const std::string& file) {
  auto out = ChainFile::Open(file, /*write=*/true);
  if (!out) return out.error();
  Progress progress("Exporting blocks", file);
  support::Error err = chain.Export([&](std::span<const uint8_t> rlp) {
    progress.Add(1);
    return (*out)->Write(rlp);
  });
  // Close runs even after a failed export, and the earlier error wins. Its own result counts
  // because gzip writes its last data only on closing.
  if (support::Error close_err = (*out)->Close(); !err) err = close_err;
  if (!err) log::Info("Exported blockchain", "file", file, "blocks", progress.done());
  return err;
}

support::Error ImportChain(core::BlockChain& chain, const std::string& file) {
  auto in = ChainFile::Open(file, /*write=*/false);
  if (!in) return in.error();
  RlpReader reader(**in);
  Progress progress("Importing blocks", file);
  std::vector<core::types::BlockPtr> blocks;
  blocks.reserve(kImportBatchSize);
  size_t parsed = 0;
  for (size_t batch = 0;; ++batch) {
    blocks.clear();
    while (blocks.size() < kImportBatchSize) {
      auto raw = reader.Next();
      support::Error err = raw ? support::Error() : raw.error();
      // Even the shortest RLP value has one byte, so an empty span can only mean the end.
      if (!err && raw->empty()) break;
      auto block = std::make_shared<core::types::Block>();
      if (!err) err = rlp::DecodeBytes(*raw, *block);
      if (err) return support::Errorf("block %d: failed to parse: %v", parsed, err);
      blocks.push_back(std::move(block));
      ++parsed;
    }
    // A short last batch is still inserted; 5001 blocks make batches of 2500, 2500 and 1, then an
    // empty one ends the loop.
    if (blocks.empty()) break;
    // Blocks the chain has already are not inserted again: a whole known
    // batch is skipped, and so is a known start (the genesis block of an
    // export, which has no parent to insert it on).
    auto first_new = std::find_if(blocks.begin(), blocks.end(), [&](const core::types::BlockPtr& b) {
      return !chain.HasBlock(b->Hash(), b->NumberU64());
    });
    if (first_new != blocks.end()) {
      // Only the known start is cut off. Known blocks after the first new one are still passed to
      // InsertChain.
      const std::vector<core::types::BlockPtr> fresh(first_new, blocks.end());
      if (auto res = chain.InsertChain(fresh); res.err) {
        return support::Errorf("batch %d: failed to insert: %v", batch, res.err);
      }
    }
    progress.Add(blocks.size());
  }
  log::Info("Imported blockchain", "file", file, "blocks", progress.done());
  return {};
}

}  // namespace tarncore::eth
