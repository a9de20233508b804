// Buffered streams: fewer system calls for many small frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pellet/io.h"

namespace pellet {

// Reads from an underlying Reader in blocks of up to `size` bytes. Not
// thread-safe. The underlying reader must outlive this one.
class BufferedReader final : public Reader {
 public:
  explicit BufferedReader(Reader& r, size_t size = 4096) : r_(r), buf_(size) {}

  // Serves buffered bytes first; a read larger than the buffer with an empty
  // buffer goes to the underlying reader directly.
  support::Result<size_t> Read(std::span<uint8_t> buf) override;

  // Bytes buffered and not yet read.
  size_t buffered() const { return end_ - pos_; }

 private:
  Reader& r_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t end_ = 0;
};

// Collects writes in a buffer of `size` bytes and passes them on when it fills
// or on Flush. After a failed write every later write and flush returns the
// same error. Not thread-safe. The underlying writer must outlive this one.
class BufferedWriter final : public Writer {
 public:
  explicit BufferedWriter(Writer& w, size_t size = 4096) : w_(w), buf_(size) {}

  support::Error Write(std::span<const uint8_t> data) override;
  // Passes every buffered byte on.
  support::Error Flush();

  size_t buffered() const { return len_; }

 private:
  Writer& w_;
  std::vector<uint8_t> buf_;
  size_t len_ = 0;
  support::Error err_;
};

}  // namespace pellet
