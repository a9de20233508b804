/*
 * Takes an flock on a LOCK file inside a directory, keeps the descriptor open as its hold on that
 * lock, and creates missing directory chains for callers that need the directory first.
 */
#include "tarncore/node/dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "support/go_format.h"
#include "tarncore/node/errors.h"

namespace tarncore::node {

support::Result<std::unique_ptr<DirLock>> DirLock::Acquire(const std::string& dir) {
  const std::string path = (std::filesystem::path(dir) / "LOCK").string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return support::Fail(support::Errorf("open %s: %s", path, std::strerror(errno)));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, so the reason flock failed is saved before the descriptor is
    // released.
    const int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return support::Fail(ErrDatadirUsed);
    return support::Fail(support::Errorf("lock %s: %s", path, std::strerror(e)));
  }
  return std::unique_ptr<DirLock>(new DirLock(fd));
}

DirLock::~DirLock() { ::close(fd_); }

support::Error MkdirAll(const std::string& dir, unsigned perm) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return {};
  const fs::path p(dir);
  if (p.has_parent_path() && p.parent_path() != p) {
    // Parents come first: with just /a present, a call for /a/b/c makes /a/b and then /a/b/c.
    if (support::Error err = MkdirAll(p.parent_path().string(), perm)) return err;
  }
  // Another process may create dir after the check above, so EEXIST counts as success.
  if (::mkdir(dir.c_str(), perm) != 0 && errno != EEXIST) {
    return support::Errorf("mkdir %s: %s", dir, std::strerror(errno));
  }
  return {};
}

}  // namespace tarncore::node
