/*
 * Fills a buffer by repeating short reads, and tells a clean end of stream from a truncated step.
 */
#include "pellet/io.h"

namespace pellet {

support::Error ReadFull(Reader& r, std::span<uint8_t> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    auto n = r.Read(buf.subspan(got));
    if (!n) {
      if (n.error() == ErrEOF && got > 0) return ErrUnexpectedEOF;
      return n.error();
    }
    got += *n;
  }
  return {};
}

}  // namespace pellet
