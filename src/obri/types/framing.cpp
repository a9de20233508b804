/*
 * Writes and reads length-prefixed messages. Writing builds prefix and payload in one buffer and
 * hands it over in a single call; reading checks the declared length before fetching the payload,
 * then parses it. A separate decoder examines a prefix in bytes already received without consuming
 * them, applying the same length rules as the stream reader.
 */
#include "obri/types/framing.h"

#include <google/protobuf/message_lite.h>

#include <algorithm>
#include <array>
#include <climits>

#include "pellet/binary.h"
#include "support/go_format.h"

namespace obri::types {

// ByteSizeLong also caches the sizes that the serialising call below relies on, so msg must not
// change in between.
support::Error WriteMessage(const google::protobuf::MessageLite& msg, pellet::Writer& w) {
  const size_t size = msg.ByteSizeLong();
  if (size > static_cast<size_t>(INT32_MAX)) return ErrMessageTooLarge;
  // Small messages (the common case on the block path) are framed on the
  // stack, so writing a frame allocates nothing.
  std::array<uint8_t, 512> small;
  std::vector<uint8_t> large;
  uint8_t* buf = small.data();
  const size_t prefix = static_cast<size_t>(pellet::VarintSize(static_cast<int32_t>(size)));
  // A 509-byte message has a 3-byte prefix and just fits the 512 bytes; one of 510 goes to the
  // heap.
  if (prefix + size > small.size()) {
    large.resize(prefix + size);
    buf = large.data();
  }
  // The prefix goes in front of the payload so the frame is one write.
  std::array<uint8_t, 5> head{};
  std::copy_n(head.data(), pellet::PutVarint(static_cast<int32_t>(size), head), buf);
  msg.SerializeWithCachedSizesToArray(buf + prefix);
  return w.Write({buf, prefix + size});
}

support::Error ReadFrame(pellet::Reader& r, size_t max_frame, std::vector<uint8_t>& buf) {
  pellet::Progress p;
  const int32_t len = pellet::ReadVarint(r, p);
  if (p.err) return p.err;
  if (len < 0) return pellet::ErrInvalidLength;
  // The limit counts the payload alone, and a length equal to it passes.
  if (max_frame > 0 && static_cast<size_t>(len) > max_frame) {
    return support::Errorf("frame of %d bytes exceeds the limit of %d bytes", len, max_frame);
  }
  pellet::ReadPayload(r, static_cast<size_t>(len), buf, p);
  return p.err;
}

support::Result<std::optional<FramePrefix>> DecodeFramePrefix(std::span<const uint8_t> data) {
  if (data.empty()) return std::nullopt;
  const uint8_t header = data[0];
  // A high nibble of F marks a negative number whose byte count is the low nibble; otherwise the
  // whole byte is the count. For 01 02 the count is 1 and the value 2, giving size 2 and payload
  // 2.
  const bool negative = (header >> 4) == 0x0F;
  const size_t count = negative ? header & 0x0F : header;
  // Checked before waiting for more data, so a bad first byte fails at once; eight bytes is also
  // the most u can hold.
  if (count > 8) return support::Fail(pellet::ErrVarintOverflow);
  if (count == 0 && negative) return support::Fail(pellet::ErrVarintNegativeZero);
  if (data.size() < 1 + count) return std::nullopt;
  uint64_t u = 0;
  for (size_t i = 0; i < count; ++i) u = u << 8 | data[1 + i];
  // As ReadVarint: a magnitude an int32 does not hold is refused.
  if (u > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return support::Fail(pellet::ErrVarintOverflow);
  const int64_t len = negative ? -static_cast<int64_t>(u) : static_cast<int64_t>(u);
  if (len < 0) return support::Fail(pellet::ErrInvalidLength);
  return FramePrefix{1 + count, static_cast<size_t>(len)};
}

support::Error ReadMessage(pellet::Reader& r, google::protobuf::MessageLite& msg, size_t max_frame) {
  std::vector<uint8_t> buf;
  if (support::Error err = ReadFrame(r, max_frame, buf)) return err;
  // The cast to int cannot overflow, since the length was read as an int32.
  if (!msg.ParseFromArray(buf.data(), static_cast<int>(buf.size()))) return ErrInvalidMessage;
  return {};
}

}  // namespace obri::types
