/*
 * Turns int32 values and byte slices into their wire form and back over a Writer or Reader. The
 * larger operations are built from WriteTo and ReadFull, which share the caller's Progress: it
 * gathers the byte count and the first error, and steps after an error leave the stream alone.
 * ReadByteSlice checks the decoded length before ReadPayload grows the output as data arrives.
 */
#include "pellet/binary.h"

#include <algorithm>
#include <array>

namespace pellet {
namespace {

// The most a payload read reserves ahead of the bytes that have arrived.
constexpr size_t kPayloadChunk = 64 * 1024;

void Record(Progress& p, support::Error err) {
  if (err && !p.err) p.err = std::move(err);
}

int MagnitudeBytes(uint32_t u) {
  int count = 0;
  while (u != 0) {
    ++count;
    u >>= 8;
  }
  return count;
}

}  // namespace

int VarintSize(int32_t v) {
  // Subtracting as unsigned gives INT32_MIN its magnitude 2147483648, where negating the int32
  // would overflow.
  const uint32_t u = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return 1 + MagnitudeBytes(u);
}

void WriteTo(std::span<const uint8_t> bytes, Writer& w, Progress& p) {
  if (p.err) return;
  if (support::Error err = w.Write(bytes)) {
    Record(p, std::move(err));
    return;
  }
  p.n += static_cast<int64_t>(bytes.size());
}

void ReadFull(std::span<uint8_t> buf, Reader& r, Progress& p) {
  if (p.err) {
    std::fill(buf.begin(), buf.end(), 0);
    return;
  }
  if (support::Error err = ReadFull(r, buf)) {
    Record(p, std::move(err));
    return;
  }
  // A step counts whole or not at all: bytes consumed before a failure are not added.
  p.n += static_cast<int64_t>(buf.size());
}

void WriteUint8(uint8_t v, Writer& w, Progress& p) { WriteTo({&v, 1}, w, p); }

uint8_t ReadUint8(Reader& r, Progress& p) {
  uint8_t v = 0;
  ReadFull({&v, 1}, r, p);
  return p.err ? 0 : v;
}

size_t PutVarint(int32_t v, std::span<uint8_t, 5> out) {
  const bool negative = v < 0;
  const uint32_t u = negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  const int count = MagnitudeBytes(u);
  // -300 has the magnitude 01 2C, two bytes, so its header is F2.
  out[0] = static_cast<uint8_t>(negative ? 0xF0 | count : count);
  for (int i = 0; i < count; ++i) out[1 + i] = static_cast<uint8_t>(u >> (8 * (count - 1 - i)));
  return static_cast<size_t>(1 + count);
}

void WriteVarint(int32_t v, Writer& w, Progress& p) {
  std::array<uint8_t, 5> buf{};
  WriteTo({buf.data(), PutVarint(v, buf)}, w, p);
}

int32_t ReadVarint(Reader& r, Progress& p) {
  const uint8_t header = ReadUint8(r, p);
  if (p.err) return 0;
  const bool negative = (header >> 4) == 0x0F;
  // Only a high nibble of F marks a negative; EF therefore means a count of 239 and is refused
  // below.
  const int count = negative ? header & 0x0F : header;
  // Eight bytes fill mag and u exactly. Counts of 5 to 8 pass when the value fits, as with leading
  // zeros: 05 00 00 00 00 07 reads as 7.
  if (count > 8) {
    Record(p, ErrVarintOverflow);
    return 0;
  }
  if (count == 0) {
    if (negative) Record(p, ErrVarintNegativeZero);
    return 0;
  }
  std::array<uint8_t, 8> mag{};
  ReadFull({mag.data(), static_cast<size_t>(count)}, r, p);
  if (p.err) return 0;
  uint64_t u = 0;
  for (int i = 0; i < count; ++i) u = u << 8 | mag[i];
  // Only what an int32 holds: a longer magnitude is refused, never cut to
  // its low bits (a prefix for 2^63 would read as 0).
  if (u > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) {
    Record(p, ErrVarintOverflow);
    return 0;
  }
  // Negating in 64 bits lets a magnitude of 2^31 become INT32_MIN.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(u)) : static_cast<int32_t>(u);
}

void WriteByteSlice(std::span<const uint8_t> bytes, Writer& w, Progress& p) {
  WriteVarint(static_cast<int32_t>(bytes.size()), w, p);
  WriteTo(bytes, w, p);
}

void ReadPayload(Reader& r, size_t len, std::vector<uint8_t>& out, Progress& p) {
  out.clear();
  if (p.err) return;
  size_t got = 0;
  while (got < len) {
    // A step is 64 KiB or as much as has already arrived, whichever is larger, capped by what is
    // left: 200 KiB is read as 64, 64 and 72 KiB.
    const size_t step = std::min(len - got, std::max(kPayloadChunk, got));
    out.resize(got + step);
    if (support::Error err = ReadFull(r, {out.data() + got, step})) {
      // The payload began with the length prefix: an end inside it is unexpected.
      Record(p, err == ErrEOF && got > 0 ? support::Error(ErrUnexpectedEOF) : err);
      out.clear();
      return;
    }
    got += step;
    p.n += static_cast<int64_t>(step);
  }
}

std::vector<uint8_t> ReadByteSlice(Reader& r, int64_t max, Progress& p) {
  std::vector<uint8_t> out;
  const int32_t len = ReadVarint(r, p);
  if (p.err) return out;
  if (len < 0) {
    Record(p, ErrInvalidLength);
    return out;
  }
  // p.n already counts the prefix and earlier reads with this Progress, so max bounds the running
  // total, not this slice alone.
  if (max > 0 && p.n + len > max) {
    Record(p, ErrReadOverflow);
    return out;
  }
  ReadPayload(r, static_cast<size_t>(len), out, p);
  return out;
}

}  // namespace pellet
