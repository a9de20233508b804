// Byte streams: the Reader and Writer interfaces the pellet encodings move
// bytes through, and the end-of-stream errors they report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "support/error.h"
#include "support/result.h"

namespace pellet {

// The stream ended before a step's first byte.
inline constexpr support::ErrorDef ErrEOF{"EOF"};
// The stream ended inside a step (a header, a magnitude, a payload).
inline constexpr support::ErrorDef ErrUnexpectedEOF{"unexpected EOF"};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at least one and at most buf.size() bytes, waiting for them.
  // REQUIRES: !buf.empty(). At end of stream returns ErrEOF; other failures
  // return the stream's error.
  virtual support::Result<size_t> Read(std::span<uint8_t> buf) = 0;
};

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of data or returns the error that stopped it.
  virtual support::Error Write(std::span<const uint8_t> data) = 0;
};

// Reads exactly buf.size() bytes. ErrEOF when the stream ends before the
// first byte, ErrUnexpectedEOF when it ends after some; other errors as the
// stream gives them. An empty buf reads nothing and succeeds.
support::Error ReadFull(Reader& r, std::span<uint8_t> buf);

}  // namespace pellet
