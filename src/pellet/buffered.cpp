/*
 * Puts a memory buffer in front of a Reader or Writer. The reader serves the window from pos_ to
 * end_ and refills it only once it is empty. The writer holds len_ pending bytes, so a caller must
 * Flush to push out the last of them.
 */
#include "pellet/buffered.h"

#include <algorithm>
#include <cstring>

namespace pellet {

support::Result<size_t> BufferedReader::Read(std::span<uint8_t> buf) {
  if (pos_ == end_) {
    if (buf.size() >= buf_.size()) return r_.Read(buf);
    auto n = r_.Read(buf_);
    if (!n) return n;
    pos_ = 0;
    end_ = *n;
  }
  // May return less than asked for; pellet::ReadFull loops for the rest.
  const size_t n = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

support::Error BufferedWriter::Write(std::span<const uint8_t> data) {
  if (err_) return err_;
  if (len_ + data.size() <= buf_.size()) {
    std::memcpy(buf_.data() + len_, data.data(), data.size());
    len_ += data.size();
    return {};
  }
  // Fill the buffer, pass it on, and keep the rest (or write a large rest
  // straight through).
  const size_t head = buf_.size() - len_;
  std::memcpy(buf_.data() + len_, data.data(), head);
  len_ = buf_.size();
  // Pending bytes must leave first, or a large rest written directly would overtake them.
  if (support::Error err = Flush()) return err;
  data = data.subspan(head);
  if (data.size() >= buf_.size()) {
    if (support::Error err = w_.Write(data)) {
      err_ = err;
      return err;
    }
    return {};
  }
  std::memcpy(buf_.data(), data.data(), data.size());
  len_ = data.size();
  return {};
}

support::Error BufferedWriter::Flush() {
  if (err_) return err_;
  if (len_ == 0) return {};
  if (support::Error err = w_.Write({buf_.data(), len_})) {
    err_ = err;
    return err;
  }
  len_ = 0;
  return {};
}

}  // namespace pellet
