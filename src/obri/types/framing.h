// Frames on a stream transport: the pellet varint of the message's length,
// then exactly that many bytes of its Protocol Buffers encoding (do not
// change). A flush request is the frame 01 02 12 00.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pellet/io.h"
#include "support/error.h"
#include "support/result.h"

namespace google::protobuf {
class MessageLite;
}

namespace obri::types {

// The bytes of a frame do not decode as the expected message.
inline constexpr support::ErrorDef ErrInvalidMessage{"proto: cannot parse invalid wire-format data"};
// The message is too large for a frame's 32-bit length.
inline constexpr support::ErrorDef ErrMessageTooLarge{"proto: message too large for a frame"};

// Encodes msg and writes its frame. On an encoding error nothing is written.
// Otherwise returns the first write error. Does not flush.
support::Error WriteMessage(const google::protobuf::MessageLite& msg, pellet::Writer& w);

// Reads one frame's payload into buf (its capacity is reused). Read errors,
// end of stream included, pass through unchanged (pellet::ErrEOF between
// frames, pellet::ErrUnexpectedEOF inside one); framing errors are those of
// pellet::ReadVarint plus pellet::ErrInvalidLength. When max_frame is
// non-zero, a longer declared length fails with "frame of %d bytes exceeds
// the limit of %d bytes" before anything is allocated; storage grows only
// with the bytes that arrive.
support::Error ReadFrame(pellet::Reader& r, size_t max_frame, std::vector<uint8_t>& buf);

// The length prefix at the front of bytes already received: its size and
// the payload length that follows it; nullopt while the prefix is still
// incomplete. Fails with the errors of pellet::ReadVarint and
// pellet::ErrInvalidLength, as ReadFrame does.
struct FramePrefix {
  size_t size;
  size_t payload;
};
support::Result<std::optional<FramePrefix>> DecodeFramePrefix(std::span<const uint8_t> data);

// Reads one frame (ReadFrame) and decodes it into msg (ErrInvalidMessage
// when it does not decode). max_frame 0 means no limit.
support::Error ReadMessage(pellet::Reader& r, google::protobuf::MessageLite& msg, size_t max_frame = 0);

}  // namespace obri::types
