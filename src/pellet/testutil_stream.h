// In-memory streams for tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pellet/io.h"

namespace pellet {

// Serves fixed bytes, at most `chunk` per Read, then ErrEOF.
class BytesReader final : public Reader {
 public:
  explicit BytesReader(std::vector<uint8_t> data, size_t chunk = SIZE_MAX)
      : data_(std::move(data)), chunk_(chunk) {}
  support::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ == data_.size()) return support::Fail(ErrEOF);
    const size_t n = std::min({buf.size(), data_.size() - pos_, chunk_});
    std::memcpy(buf.data(), data_.data() + pos_, n);
    pos_ += n;
    ++reads;
    return n;
  }
  size_t remaining() const { return data_.size() - pos_; }
  int reads = 0;

 private:
  std::vector<uint8_t> data_;
  size_t chunk_;
  size_t pos_ = 0;
};

// Appends everything written; fails every write once `fail` is set.
class BytesWriter final : public Writer {
 public:
  support::Error Write(std::span<const uint8_t> data) override {
    if (fail) return fail;
    bytes.insert(bytes.end(), data.begin(), data.end());
    ++writes;
    return {};
  }
  std::vector<uint8_t> bytes;
  support::Error fail;
  int writes = 0;
};

}  // namespace pellet
