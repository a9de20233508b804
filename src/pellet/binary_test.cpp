/*
 * Checks the varint and byte slice encodings against fixed hex strings, along with the error and
 * count left in Progress, and then when BufferedWriter passes its bytes on. The streams are in
 * memory: BytesReader can cap what one Read returns, to force short reads, and BytesWriter fails
 * on demand, so error paths run without real I/O. Tables of cases pair wire bytes with the value
 * or error expected.
 */
#include "pellet/binary.h"

#include <gtest/gtest.h>

#include "pellet/buffered.h"
#include "pellet/testutil_stream.h"
#include "support/hex.h"

namespace pellet {
namespace {

std::vector<uint8_t> Hex(std::string_view h) { return *support::HexDecode(h); }

// Also checks that p.n matches the bytes that reached the writer, so the cases using it cover the
// count too.
std::string EncodeVarint(int32_t v) {
  BytesWriter w;
  Progress p;
  WriteVarint(v, w, p);
  EXPECT_FALSE(p.err);
  EXPECT_EQ(p.n, static_cast<int64_t>(w.bytes.size()));
  return support::HexEncode(w.bytes);
}

TEST(Varint, EncodesAndDecodes) {
  struct Case {
    int32_t v;
    std::string_view hex;
  };
  // Several values sit on both sides of a point where the magnitude gains a byte, such as 255 and
  // 256. INT32_MIN is the one value whose magnitude no positive int32 holds.
  const Case cases[] = {
      {0, "00"},          {2, "0102"},       {255, "01ff"},          {256, "020100"},
      {300, "02012c"},    {65535, "02ffff"}, {65536, "03010000"},    {70000, "03011170"},
      {16777216, "0401000000"},              {-1, "f101"},           {-300, "f2012c"},
      {INT32_MAX, "047fffffff"},             {INT32_MIN, "f480000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeVarint(c.v), c.hex) << c.v;
    EXPECT_EQ(VarintSize(c.v), static_cast<int>(c.hex.size() / 2)) << c.v;
    BytesReader r(Hex(c.hex));
    Progress p;
    EXPECT_EQ(ReadVarint(r, p), c.v) << c.hex;
    EXPECT_FALSE(p.err) << c.hex;
    EXPECT_EQ(p.n, static_cast<int64_t>(c.hex.size() / 2));
  }
}

TEST(Varint, ReadFailures) {
  struct Case {
    std::string_view hex;
    support::Error want;
  };
  // The high nibble of ef is not F, so it is a count of 239; f9 and ff are negative with counts 9
  // and 15. 0301 promises three bytes and delivers one, hence the unexpected end.
  const Case cases[] = {
      {"", ErrEOF},
      {"09", ErrVarintOverflow},
      {"ef", ErrVarintOverflow},
      {"f9", ErrVarintOverflow},
      {"ff", ErrVarintOverflow},
      {"f0", ErrVarintNegativeZero},
      {"02", ErrEOF},  // the magnitude is a step of its own
      {"0301", ErrUnexpectedEOF},
  };
  for (const Case& c : cases) {
    BytesReader r(Hex(c.hex));
    Progress p;
    EXPECT_EQ(ReadVarint(r, p), 0) << c.hex;
    EXPECT_EQ(p.err, c.want) << c.hex << ": " << p.err.Text();
  }
}

// A magnitude an int32 does not hold is refused, never cut to its low bytes
// (a prefix for 2^63 would read as 0); the extremes that fit are read.
TEST(Varint, MagnitudePastAnInt32IsRefused) {
  // The low four bytes of the first case are 00000102, so cutting would return 258. 80000000 is
  // 2^31: too large as a positive, exactly INT32_MIN as a negative.
  const struct {
    std::string_view hex;
    int32_t want;  // when accepted
    bool overflow;
  } cases[] = {
      {"08aabbccdd00000102", 0, true}, {"088000000000000000", 0, true}, {"0480000000", 0, true},
      {"f480000001", 0, true},         {"047fffffff", INT32_MAX, false}, {"f480000000", INT32_MIN, false},
  };
  for (const auto& c : cases) {
    BytesReader r(Hex(c.hex));
    Progress p;
    const int32_t got = ReadVarint(r, p);
    EXPECT_EQ(p.err == ErrVarintOverflow, c.overflow) << c.hex;
    if (!c.overflow) {
      EXPECT_EQ(got, c.want) << c.hex;
    }
  }
}

TEST(Progress, FirstErrorSticksAndLaterStepsDoNothing) {
  BytesWriter w;
  Progress p;
  WriteVarint(5, w, p);
  w.fail = support::Error::New("disk full");
  WriteVarint(6, w, p);
  const support::Error first = p.err;
  // The writer works again from here, so what stops the next write is the error held in p.
  w.fail = support::Error();
  WriteByteSlice(support::AsBytes("abc"), w, p);
  EXPECT_EQ(p.err, first);
  EXPECT_EQ(p.n, 2);
  EXPECT_EQ(support::HexEncode(w.bytes), "0105");

  // f0 fails after one byte; the two bytes 0105 must then stay unread, although they would decode
  // to 5.
  BytesReader r(Hex("f0" "0105"));
  Progress rp;
  ReadVarint(r, rp);
  EXPECT_EQ(rp.err, ErrVarintNegativeZero);
  EXPECT_EQ(ReadVarint(r, rp), 0);
  EXPECT_EQ(ReadUint8(r, rp), 0);
  EXPECT_EQ(r.remaining(), 2u);
}

TEST(ByteSlice, RoundTripAndFailures) {
  BytesWriter w;
  Progress wp;
  WriteByteSlice(support::AsBytes("hi"), w, wp);
  WriteByteSlice({}, w, wp);
  // 01 02 is the length 2, 68 69 the text, and the final 00 the whole of the empty slice.
  EXPECT_EQ(support::HexEncode(w.bytes), "0102686900");

  BytesReader r(w.bytes);
  Progress p;
  EXPECT_EQ(ReadByteSlice(r, 0, p), Hex("6869"));
  EXPECT_TRUE(ReadByteSlice(r, 0, p).empty());
  EXPECT_FALSE(p.err);
  EXPECT_EQ(p.n, 5);

  struct Case {
    std::string_view hex;
    int64_t max;
    support::Error want;
  };
  const Case cases[] = {
      {"f103", 0, ErrInvalidLength},
      {"0103616263", 4, ErrReadOverflow},  // 2 prefix bytes + 3 > 4
      {"0103616263", 5, {}},
      {"010361", 0, ErrUnexpectedEOF},
      {"0103", 0, ErrEOF},  // ends before the payload's first byte
  };
  for (const Case& c : cases) {
    BytesReader cr(Hex(c.hex));
    Progress cp;
    ReadByteSlice(cr, c.max, cp);
    EXPECT_EQ(cp.err, c.want) << c.hex << ": " << cp.err.Text();
  }
}

TEST(ByteSlice, DeclaredLengthIsNotAllocatedUpFront) {
  // A 60 MiB length followed by ten bytes: the reader must fail without
  // having reserved the declared size.
  std::vector<uint8_t> frame = Hex("0403c00000");
  frame.resize(frame.size() + 10, 7);
  BytesReader r(frame);
  Progress p;
  const int32_t len = ReadVarint(r, p);
  ASSERT_EQ(len, 60 << 20);
  std::vector<uint8_t> out;
  ReadPayload(r, static_cast<size_t>(len), out, p);
  EXPECT_EQ(p.err, ErrUnexpectedEOF);
  // Clearing a vector keeps its capacity, so this still shows the most that was reserved: the
  // first 64 KiB step, in which the data ends after ten bytes.
  EXPECT_LE(out.capacity(), 64u * 1024);
}

TEST(ByteSlice, LargePayloadArrivesInPieces) {
  std::vector<uint8_t> payload(200 * 1024);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
  BytesWriter w;
  Progress wp;
  WriteByteSlice(payload, w, wp);
  // At most 1000 bytes come per read, so filling a step takes many reads, and the 200 KiB payload
  // takes three steps of 64, 64 and 72 KiB.
  BytesReader raw(w.bytes, 1000);
  BufferedReader r(raw);
  Progress p;
  EXPECT_EQ(ReadByteSlice(r, 0, p), payload);
  EXPECT_FALSE(p.err);
}

TEST(Buffered, WriterPassesOnOnlyWhenFullOrFlushed) {
  BytesWriter sink;
  BufferedWriter w(sink, 8);
  ASSERT_FALSE(w.Write(support::AsBytes("abcde")));
  EXPECT_EQ(sink.writes, 0);
  ASSERT_FALSE(w.Write(support::AsBytes("fghij")));  // fills: 8 out, 2 kept
  EXPECT_EQ(sink.bytes.size(), 8u);
  // Six bytes top up the two kept and go out as a full buffer; the other ten exceed its size of 8.
  ASSERT_FALSE(w.Write(support::AsBytes("0123456789abcdef")));  // large rest goes straight through
  EXPECT_EQ(w.buffered(), 0u);
  ASSERT_FALSE(w.Write(support::AsBytes("xy")));
  ASSERT_FALSE(w.Flush());
  EXPECT_EQ(std::string(sink.bytes.begin(), sink.bytes.end()), "abcdefghij0123456789abcdefxy");

  sink.fail = support::Error::New("broken pipe");
  // The byte is just buffered, so the broken sink shows up only at Flush.
  ASSERT_FALSE(w.Write(support::AsBytes("z")));
  EXPECT_EQ(w.Flush(), sink.fail);
  sink.fail = support::Error();
  EXPECT_TRUE(w.Write(support::AsBytes("later")));  // the failure sticks
}

}  // namespace
}  // namespace pellet
