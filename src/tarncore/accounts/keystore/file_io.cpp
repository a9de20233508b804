#include "tarncore/accounts/keystore/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/go_format.h"

namespace tarncore::accounts::keystore {
namespace {

support::Error OsError(std::string_view op, const std::string& path, int err) {
  return support::Errorf("%s %s: %s", op, path, std::strerror(err));
}

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Creates dir and its missing parents with mode 0700.
support::Error MkdirAll(const std::filesystem::path& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return support::Errorf("mkdir %s: not a directory", dir.string());
  }
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (support::Error err = MkdirAll(dir.parent_path())) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OsError("mkdir", dir.string(), errno);
  return {};
}

}  // namespace

support::Error WriteKeyFile(const std::string& path, std::span<const uint8_t> content) {
  const std::filesystem::path target(path);
  const std::filesystem::path dir = target.parent_path();
  if (support::Error err = MkdirAll(dir)) return err;
  std::string tmp = (dir / ("." + target.filename().string() + ".tmpXXXXXX")).string();
  // mkstemp creates the file with mode 0600 and a random, unused name.
  Fd fd(::mkstemp(tmp.data()));
  if (fd.get() < 0) return OsError("create", tmp, errno);
  auto fail = [&](std::string_view op, int err) {
    fd.Close();
    ::unlink(tmp.c_str());
    return OsError(op, tmp, err);
  };
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // The data must be on disk before the name points at it: a crash between
  // the rename and a later flush would otherwise leave an empty key file.
  if (::fsync(fd.get()) != 0) return fail("sync", errno);
  if (fd.Close() != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return OsError("close", tmp, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return OsError("rename", tmp, err);
  }
  // Make the rename itself durable; a failure here loses nothing that is
  // already written, so it is not reported.
  Fd dirfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() >= 0) ::fsync(dirfd.get());
  return {};
}

support::Result<std::string> ReadKeyFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return support::Fail(OsError("open", path, errno));
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      return support::Fail(OsError("read", path, errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > kMaxKeyFileSize) {
      return support::Fail(support::Errorf("read %s: file too large", path));
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace tarncore::accounts::keystore
