// DirLock: an exclusive lock on a directory, held through an flock(2) on its
// "LOCK" file. The lock belongs to the open file, so it is released when the
// lock is destroyed or the process ends, however it ends: a killed node
// never leaves a stale lock behind.
#pragma once

#include <memory>
#include <string>

#include "support/result.h"

namespace tarncore::node {

class DirLock {
 public:
  // Locks dir (which must exist). ErrDatadirUsed when another open file
  // holds the lock (another process, or another node of this one); other
  // failures as the operating system reports them.
  static support::Result<std::unique_ptr<DirLock>> Acquire(const std::string& dir);
  ~DirLock();
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;

 private:
  explicit DirLock(int fd) : fd_(fd) {}
  int fd_;
};

// Creates dir and its missing parents, each new one with mode perm.
support::Error MkdirAll(const std::string& dir, unsigned perm);

}  // namespace tarncore::node
