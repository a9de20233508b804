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

class BlockLog {
 public:
  ~BlockLog();
  BlockLog(const BlockLog&) = delete;
  BlockLog& operator=(const BlockLog&) = delete;

  // Opens (creating) the log at path and indexes its records. A torn or
  // corrupt record at the end (a crash while appending) is cut off: such a
  // block was never delivered. Corruption before the last record is an error.
  static support::Result<std::unique_ptr<BlockLog>> Open(const std::string& path);

  // Height of the first and last block, 0 when the log is empty.
  uint64_t first_height() const { return offsets_.empty() ? 0 : first_height_; }
  uint64_t last_height() const { return offsets_.empty() ? 0 : first_height_ + offsets_.size() - 1; }

  // Appends the block and waits until it is on disk. REQUIRES: the log is
  // empty or block.height == last_height() + 1.
  support::Error Append(const Block& block);

  // Reads the block at a height between first_height() and last_height().
  support::Result<Block> Read(uint64_t height) const;

 private:
  explicit BlockLog(int fd) : fd_(fd) {}

  int fd_;
  uint64_t first_height_ = 0;
  std::vector<uint64_t> offsets_;  // file offset of each record, by height
  uint64_t end_ = 0;               // where the next record goes
};

}  // namespace corvane_dev
