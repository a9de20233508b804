/*
 * Replaces one operation of a LevelDB environment, the opening of files for random access, and
 * leaves the rest to the wrapped one. PreadEnv opens the descriptor and gives it to a PreadFile,
 * which LevelDB then owns and reads through.
 */
#include "tarncore/ethdb/pread_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tarncore::ethdb {
namespace {

// A missing file becomes NotFound, so LevelDB can tell it from an I/O failure.
leveldb::Status PosixError(const std::string& context, int err) {
  if (err == ENOENT) return leveldb::Status::NotFound(context, std::strerror(err));
  return leveldb::Status::IOError(context, std::strerror(err));
}

// Owns the descriptor and closes it once; a copy would close it a second time, hence the deleted
// copy operations.
class PreadFile final : public leveldb::RandomAccessFile {
 public:
  PreadFile(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~PreadFile() override { ::close(fd_); }
  PreadFile(const PreadFile&) = delete;
  PreadFile& operator=(const PreadFile&) = delete;

  // Reads up to n bytes at offset into scratch; fewer only at the end of
  // the file. Thread-safe, as LevelDB requires.
  leveldb::Status Read(uint64_t offset, size_t n, leveldb::Slice* result, char* scratch) const override {
    size_t got = 0;
    while (got < n) {
      // pread takes its offset as an argument and moves no shared file position, so threads can
      // share the descriptor. It may return less than asked: if 1000 of 4096 bytes arrive, the
      // next turn asks for 3096 at offset + 1000.
      const ssize_t r = ::pread(fd_, scratch + got, n - got, static_cast<off_t>(offset + got));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        *result = leveldb::Slice(scratch, 0);
        return PosixError(name_, errno);
      }
      if (r == 0) break;  // end of file
      got += static_cast<size_t>(r);
    }
    *result = leveldb::Slice(scratch, got);
    return leveldb::Status::OK();
  }

 private:
  const std::string name_;
  const int fd_;
};

class PreadEnv final : public leveldb::EnvWrapper {
 public:
  explicit PreadEnv(leveldb::Env* base) : EnvWrapper(base) {}

  leveldb::Status NewRandomAccessFile(const std::string& name, leveldb::RandomAccessFile** result) override {
    *result = nullptr;
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PosixError(name, errno);
    *result = new PreadFile(name, fd);
    return leveldb::Status::OK();
  }
};

}  // namespace

std::unique_ptr<leveldb::Env> NewPreadEnv(leveldb::Env* base) { return std::make_unique<PreadEnv>(base); }

}  // namespace tarncore::ethdb
