// BlockLog: the append-only file of decided blocks, so that a block the
// application has not committed is delivered again after either process
// restarts. The byte format is described in block_log.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corvane-dev/block.h"
#include "support/result.h"

namespace corvane_dev {

// The largest record body the log writes or reads back: a bound, so a
// corrupt length cannot ask for gigabytes.
inline constexpr size_t kMaxRecordBody = size_t{1} << 30;

class BlockLog {
 public:
  ~BlockLog();
  BlockLog(const BlockLog&) = delete;
  BlockLog& operator=(const BlockLog&) = delete;

  // Opens (creating) the log at path and indexes its records. A torn or
  // corrupt record at the end (a crash while appending) is cut off: such a
  // block was never delivered. Corruption before the last record is an error.
  // Records whose body exceeds max_body are corrupt, and Append refuses them.
  static support::Result<std::unique_ptr<BlockLog>> Open(const std::string& path,
                                                         size_t max_body = kMaxRecordBody);

  // Height of the first and last block, 0 when the log is empty.
  uint64_t first_height() const { return offsets_.empty() ? 0 : first_height_; }
  uint64_t last_height() const { return offsets_.empty() ? 0 : first_height_ + offsets_.size() - 1; }

  // Appends the block and waits until it is on disk. Refuses a block that
  // does not follow the last one, or whose record would exceed the bound.
  support::Error Append(const Block& block);

  // Reads the block at a height between first_height() and last_height().
  support::Result<Block> Read(uint64_t height) const;

 private:
  BlockLog(int fd, size_t max_body) : fd_(fd), max_body_(max_body) {}

  int fd_;
  const size_t max_body_;
  uint64_t first_height_ = 0;
  std::vector<uint64_t> offsets_;  // file offset of each record, by height
  uint64_t end_ = 0;               // where the next record goes
};

}  // namespace corvane_dev
