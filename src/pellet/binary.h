// The pellet encodings of integers and byte slices.
//
// Varint (a signed 32-bit value n), as written on the wire (do not change):
//
//   header byte   count of magnitude bytes (0..8); 0xF0 | count when n < 0
//   magnitude     |n| big-endian, leading zero bytes removed (none for 0)
//
// So 0 is 00, 2 is 01 02, 300 is 02 01 2C, -1 is F1 01. A writer emits at
// most four magnitude bytes. A byte slice is the varint of its length
// followed by the bytes.
//
// Every operation takes the stream and a Progress: it adds the bytes it moved
// to progress.n and records its error in progress.err only when no error is
// recorded yet. Once an error is recorded, writes do nothing and reads return
// zero values, so a sequence of steps needs one error check at its end.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pellet/io.h"
#include "support/error.h"

namespace pellet {

inline constexpr support::ErrorDef ErrVarintOverflow{"Varint overflow"};
inline constexpr support::ErrorDef ErrVarintNegativeZero{"Varint does not allow negative zero"};
inline constexpr support::ErrorDef ErrInvalidLength{"Error: binary read invalid length"};
inline constexpr support::ErrorDef ErrReadOverflow{"Error: binary read overflow"};

// Running byte count and first error of a sequence of reads or writes.
struct Progress {
  int64_t n = 0;
  support::Error err;
};

// Number of bytes WriteVarint emits for v (1 to 5).
int VarintSize(int32_t v);

// Encodes v into the front of out and returns the bytes used (VarintSize).
size_t PutVarint(int32_t v, std::span<uint8_t, 5> out);

void WriteUint8(uint8_t v, Writer& w, Progress& p);
uint8_t ReadUint8(Reader& r, Progress& p);

void WriteVarint(int32_t v, Writer& w, Progress& p);
// Fails with ErrVarintOverflow (count above 8) or ErrVarintNegativeZero
// (header 0xF0). With more than four magnitude bytes only the last four
// count.
int32_t ReadVarint(Reader& r, Progress& p);

void WriteTo(std::span<const uint8_t> bytes, Writer& w, Progress& p);
// Reads exactly buf.size() bytes (see pellet::ReadFull for end of stream).
void ReadFull(std::span<uint8_t> buf, Reader& r, Progress& p);

void WriteByteSlice(std::span<const uint8_t> bytes, Writer& w, Progress& p);
// Reads a length varint and that many bytes. A negative length fails with
// ErrInvalidLength; when max is non-zero, a length that would bring p.n
// beyond max fails with ErrReadOverflow before anything is allocated.
// Storage grows with the bytes that actually arrive, so a declared length
// never reserves more than a chunk ahead of the data.
std::vector<uint8_t> ReadByteSlice(Reader& r, int64_t max, Progress& p);

// Reads len payload bytes into out (resized to len), growing it chunk by
// chunk as the bytes arrive. out's capacity is reused across calls.
void ReadPayload(Reader& r, size_t len, std::vector<uint8_t>& out, Progress& p);

}  // namespace pellet
