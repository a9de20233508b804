/*
 * Checks the encoder, the typed decoder, the stream cursor and the split functions against hex
 * strings worked out by hand. Encoding tests go through EncHex and the table of decoding errors
 * through DecodeHex, so a row is just an input and the expected text. The small records below
 * supply the field shapes: nested, optional and tail. Later tests step through a Stream call by
 * call, where the order of calls matters, and probe header sizes and nesting depth.
 */
#include "tarncore/rlp/rlp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/hex.h"

namespace tarncore::rlp {
namespace {

using support::BigInt;

// The result is dereferenced unchecked, so pass only valid hex.
Bytes Hex(std::string_view s) { return *support::HexDecode(s); }
std::string HexOf(std::span<const uint8_t> b) { return support::HexEncode(b); }
std::string Repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Returns the encoding as hex and, on the way, compares its size with Length(v), so each row that
// uses it tests the size calculation as well.
template <class T>
std::string EncHex(const T& v) {
  auto r = EncodeToBytes(v);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->size(), Length(v)) << "Length must match the encoding";
  return r ? HexOf(*r) : "";
}

// A record in the shape of a transaction's payload, with a nested record,
// an optional field and a tail.
struct Inner {
  uint64_t a = 0;
  std::vector<uint8_t> b;
  static constexpr std::string_view kTypeName = "rlp.inner";
  // Self is a template parameter, so one field list can serve a const record being encoded and a
  // mutable one being decoded. The order of the calls is the order of the fields in the encoding.
  template <class Self, class F>
  static void RlpFields(Self& self, F&& f) {
    f("A", self.a);
    f("B", self.b);
  }
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct TxData {
  uint64_t nonce = 0;
  BigInt price;
  std::optional<std::array<uint8_t, 4>> to;
  Inner inner;
  std::vector<uint64_t> rest;
  static constexpr std::string_view kTypeName = "types.txdata";
  template <class Self, class F>
  static void RlpFields(Self& self, F&& f) {
    f("AccountNonce", self.nonce);
    f("Price", self.price);
    // With kNil an empty item decodes to an absent value instead of failing on the array length.
    f("Recipient", self.to, kNil);
    f("Inner", self.inner);
    // The tail's elements follow the other fields directly, without a list header of their own. It
    // takes whatever is left in the record's list, so it has to come last.
    f("Rest", self.rest, kTail);
  }
  friend bool operator==(const TxData&, const TxData&) = default;
};

struct Three {
  uint64_t a = 0, b = 0, c = 0;
  static constexpr std::string_view kTypeName = "rlp.three";
  template <class Self, class F>
  static void RlpFields(Self& self, F&& f) {
    f("A", self.a);
    f("B", self.b);
    f("C", self.c);
  }
};

// Two fields of the same type that differ only in kNil, so NilOption can compare how each treats
// an empty item.
struct WithOptionalRecord {
  std::optional<Inner> nil_ok;
  std::optional<Inner> plain;
  static constexpr std::string_view kTypeName = "rlp.opt";
  template <class Self, class F>
  static void RlpFields(Self& self, F&& f) {
    f("NilOK", self.nil_ok, kNil);
    f("Plain", self.plain);
  }
};

TEST(RlpEncode, Primitives) {
  // Zero has no significant bytes, so it becomes the empty string 80 and not the byte 00.
  EXPECT_EQ(EncHex(uint64_t{0}), "80");
  EXPECT_EQ(EncHex(uint64_t{127}), "7f");
  // 127 is below 0x80 and stands for itself; 128 is the first value that needs a header, 0x80 + 1
  // = 81.
  EXPECT_EQ(EncHex(uint64_t{128}), "8180");
  EXPECT_EQ(EncHex(uint64_t{256}), "820100");
  EXPECT_EQ(EncHex(UINT64_MAX), "88ffffffffffffffff");
  EXPECT_EQ(EncHex(uint8_t{0x80}), "8180");
  EXPECT_EQ(EncHex(true), "01");
  EXPECT_EQ(EncHex(false), "80");
  EXPECT_EQ(EncHex(BigInt(0)), "80");
  EXPECT_EQ(EncHex(BigInt(0x7f)), "7f");
  EXPECT_EQ(EncHex(BigInt(1).Lsh(64)), "89010000000000000000");
  // 2^256 takes 33 bytes, giving the header 0x80 + 33 = a1, then 01 and 32 zero bytes.
  EXPECT_EQ(EncHex(BigInt(1).Lsh(256)), "a1" "01" + std::string(64, '0'));
  EXPECT_EQ(EncodeToBytes(BigInt(-1)).error().Text(), "rlp: cannot encode negative *big.Int");
  EXPECT_EQ(EncHex(std::string("")), "80");
  EXPECT_EQ(EncHex(std::string("\x7f")), "7f");
  EXPECT_EQ(EncHex(std::string("\x80")), "8180");
  EXPECT_EQ(EncHex(std::string("dog")), "83646f67");
  // 55 bytes is the longest short form: 0x80 + 55 = b7. At 56 the header becomes b8 followed by
  // the size, 38.
  EXPECT_EQ(EncHex(std::string(55, 'a')), "b7" + Repeat("61", 55));
  EXPECT_EQ(EncHex(std::string(56, 'a')), "b838" + Repeat("61", 56));
  // 1024 is 0x0400, which needs two size bytes, so the header starts with 0xb7 + 2 = b9.
  EXPECT_EQ(EncHex(std::string(1024, 'a')), "b90400" + Repeat("61", 1024));
  EXPECT_EQ(EncHex(std::array<uint8_t, 2>{1, 2}), "820102");
}

TEST(RlpEncode, Lists) {
  EXPECT_EQ(EncHex(std::vector<uint64_t>{}), "c0");
  // Each word takes four bytes with its header, so the payload is 8 and the list header 0xc0 + 8 =
  // c8.
  EXPECT_EQ(EncHex(std::vector<std::string>{"cat", "dog"}), "c88363617483646f67");
  // 28 two-byte items: a 56-byte payload takes the long form.
  EXPECT_EQ(EncHex(std::vector<uint64_t>(28, 0x80)), "f838" + Repeat("8180", 28));
  EXPECT_EQ(EncHex(std::vector<std::vector<uint64_t>>{{}, {1}}), "c3c0c101");
  EXPECT_EQ(EncHex(std::array<uint64_t, 2>{1, 2}), "c20102");
  auto list = EncodeListToBytes(std::string("cat"), uint64_t{1});
  EXPECT_EQ(HexOf(*list), "c58363617401");
}

TEST(RlpEncode, RecordsOptionalsAndTails) {
  TxData tx{1, BigInt(2), std::array<uint8_t, 4>{1, 2, 3, 4}, Inner{3, {4}}, {5, 6}};
  // The payload is 1 + 1 + 5 + 3 + 2 = 12 bytes, hence cc. The one-byte string in Inner is its own
  // encoding, 04, and the tail adds 05 and 06 with no header.
  EXPECT_EQ(EncHex(tx), "cc01028401020304c203040506");
  tx.to.reset();
  tx.rest.clear();
  // Absent byte array: empty string; no elements in the tail: nothing.
  EXPECT_EQ(EncHex(tx), "c6010280c20304");
  // An absent optional takes the empty form of what it would hold: an empty list for records and
  // vectors of integers, an empty string for integers.
  EXPECT_EQ(EncHex(std::optional<Inner>{}), "c0");
  EXPECT_EQ(EncHex(std::optional<std::vector<uint64_t>>{}), "c0");
  EXPECT_EQ(EncHex(std::optional<uint64_t>{}), "80");
  EXPECT_EQ(EncHex(std::optional<BigInt>{}), "80");
  // A RawValue already holds a complete item, so its bytes go out without another header.
  EXPECT_EQ(EncHex(RawValue{Hex("c20102")}), "c20102");
  EXPECT_EQ(EncHex(Value::List({Value::String({}), Value::List({})})), "c280c0");
}

TEST(RlpDecode, RoundTrips) {
  // The values reach the edges: four zero bytes must come back as a present array, not an absent
  // one, 100 bytes need the long form and 300 needs two bytes.
  const TxData tx{9, BigInt(1).Lsh(200), std::array<uint8_t, 4>{0, 0, 0, 0}, Inner{0, std::vector<uint8_t>(100, 7)},
                  {1, 2, 300}};
  const Bytes enc = *EncodeToBytes(tx);
  TxData got;
  ASSERT_TRUE(DecodeBytes(enc, got).IsNil());
  EXPECT_EQ(got, tx);

  // Value and RawValue know nothing of the record's type, yet must give back exactly the same
  // bytes.
  Value v;
  ASSERT_TRUE(DecodeBytes(enc, v).IsNil());
  EXPECT_EQ(*EncodeToBytes(v), enc);
  RawValue raw;
  ASSERT_TRUE(DecodeBytes(enc, raw).IsNil());
  EXPECT_EQ(raw.bytes, enc);
}

// One row per input: decoded into T, the result is the value's encoding or
// the error text.
template <class T>
std::string DecodeHex(std::string_view in) {
  T v{};
  if (auto err = DecodeBytes(Hex(in), v)) return err.Text();
  return HexOf(*EncodeToBytes(v));
}

TEST(RlpDecode, CanonicalFormAndErrors) {
  struct Case {
    // A plain function pointer lets DecodeHex instances for different types share one table.
    std::string (*decode)(std::string_view);
    std::string in;
    std::string want;
  };
  const std::string s56 = Repeat("61", 56);
  // In 8105 the byte 05 should stand alone, and b805 uses the long form for a size below 56. In
  // c3850102 the list holds 3 bytes but its string announces 5; in c38501 the list itself
  // announces 3 where 2 follow, so the outer size fails first. In c50180c0c100 the fields are 01,
  // 80, c0 and the record c1 00, whose A is the non-canonical 00.
  const Case cases[] = {
      {DecodeHex<uint64_t>, "00", "rlp: non-canonical integer (leading zero bytes) for uint64"},
      {DecodeHex<uint64_t>, "8105", "rlp: non-canonical size information for uint64"},
      {DecodeHex<uint64_t>, "820001", "rlp: non-canonical integer (leading zero bytes) for uint64"},
      {DecodeHex<uint64_t>, "b80500000000", "rlp: non-canonical size information for uint64"},
      {DecodeHex<std::string>, "b90038" + s56, "rlp: non-canonical size information for string"},
      {DecodeHex<std::string>, "b838" + s56, "b838" + s56},
      {DecodeHex<uint64_t>, "89010000000000000000", "rlp: input string too long for uint64"},
      {DecodeHex<BigInt>, "89010000000000000000", "89010000000000000000"},
      {DecodeHex<BigInt>, "820001", "rlp: non-canonical integer (leading zero bytes) for *big.Int"},
      {DecodeHex<BigInt>, "00", "rlp: non-canonical integer (leading zero bytes) for *big.Int"},
      {DecodeHex<uint8_t>, "820100", "rlp: input string too long for uint8"},
      {DecodeHex<uint64_t>, "c0", "rlp: expected input string or byte for uint64"},
      {DecodeHex<std::vector<uint64_t>>, "80", "rlp: expected input list for []uint64"},
      {DecodeHex<uint64_t>, "0102", "rlp: input contains more than one value"},
      {DecodeHex<bool>, "02", "rlp: invalid boolean value: 2"},
      {DecodeHex<bool>, "01", "01"},
      {DecodeHex<std::array<uint8_t, 32>>, "9f" + Repeat("01", 31), "rlp: input string too short for [32]uint8"},
      {DecodeHex<std::array<uint8_t, 2>>, "83010203", "rlp: input string too long for [2]uint8"},
      {DecodeHex<std::array<uint8_t, 2>>, "01", "rlp: input string too short for [2]uint8"},
      {DecodeHex<std::array<uint8_t, 1>>, "8101", "rlp: non-canonical size information for [1]uint8"},
      {DecodeHex<std::array<uint64_t, 3>>, "c20102", "rlp: input list has too few elements for [3]uint64"},
      {DecodeHex<std::array<uint64_t, 1>>, "c20102", "rlp: input list has too many elements for [1]uint64"},
      {DecodeHex<Three>, "c20102", "rlp: too few elements for rlp.three"},
      {DecodeHex<Three>, "c401020304", "rlp: input list has too many elements for rlp.three"},
      // A header that announces more than its list or the input holds.
      {DecodeHex<std::vector<std::string>>, "c3850102", "rlp: element is larger than containing list"},
      {DecodeHex<std::vector<std::string>>, "c38501", "rlp: value size exceeds available input length"},
      {DecodeHex<std::string>, "8501", "rlp: value size exceeds available input length"},
      {DecodeHex<std::string>, "bf" + std::string(16, 'f'), "rlp: value size exceeds available input length"},
      {DecodeHex<std::vector<uint64_t>>, "ff" + std::string(16, 'f'), "rlp: value size exceeds available input length"},
      {DecodeHex<std::string>, "", "EOF"},
      // Errors name the path from the outermost type inwards.
      {DecodeHex<TxData>, "cb8901000000000000000080", "rlp: input string too long for uint64, decoding into (types.txdata).AccountNonce"},
      {DecodeHex<TxData>, "c50180c0c100", "rlp: non-canonical integer (leading zero bytes) for uint64, decoding into (types.txdata).Inner.A"},
      {DecodeHex<TxData>, "c70180c0c20180c0", "rlp: expected input string or byte for uint64, decoding into (types.txdata).Rest[0]"},
      {DecodeHex<std::vector<Three>>, "c5c3010203c0", "rlp: too few elements for rlp.three, decoding into ([]rlp.three)[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.in), c.want) << "input " << c.in;
}

TEST(RlpDecode, NilOption) {
  WithOptionalRecord v;
  // The payload is 80 for NilOK and c2 01 80 for Plain, that is a = 1 and an empty b. The next
  // input has c0 in the first place: both empty forms mean absent.
  ASSERT_TRUE(DecodeBytes(Hex("c480c20180"), v).IsNil());
  EXPECT_FALSE(v.nil_ok.has_value());
  ASSERT_TRUE(DecodeBytes(Hex("c4c0c20180"), v).IsNil());
  EXPECT_FALSE(v.nil_ok.has_value());
  ASSERT_TRUE(v.plain.has_value());
  EXPECT_EQ(v.plain->a, 1u);
  // Without the option an empty list is a record with no fields.
  EXPECT_EQ(DecodeBytes(Hex("c2c0c0"), v).Text(), "rlp: too few elements for rlp.inner, decoding into (rlp.opt).Plain");
  TxData tx;
  ASSERT_TRUE(DecodeBytes(Hex("c6010280c20304"), tx).IsNil());
  EXPECT_FALSE(tx.to.has_value());
  EXPECT_TRUE(tx.rest.empty());
}

TEST(RlpStream, PeekRawAndListEnd) {
  // A list of 4 + 3 + 1 = 8 payload bytes: a string, a nested list and a single byte.
  const Bytes in = Hex("c8" "83636174" "c20102" "05");
  Stream s(in);
  // Kind only peeks: asking twice describes the same item and consumes nothing.
  auto k1 = s.Kind();
  auto k2 = s.Kind();
  ASSERT_TRUE(k1 && k2);
  EXPECT_EQ(k1->kind, Kind::List);
  EXPECT_EQ(k2->size, 8u);
  EXPECT_EQ(*s.List(), 8u);
  // Leaving the list early fails without moving the cursor, so Raw below still returns the first
  // item, header included.
  EXPECT_EQ(s.ListEnd(), ErrNotAtEOL);
  EXPECT_EQ(HexOf(*s.Raw()), "83636174");
  EXPECT_EQ(HexOf(*s.Raw()), "c20102");
  EXPECT_EQ(*s.Uint(), 5u);
  // The end of the list is reported again and again until ListEnd leaves it. After that the same
  // question gives ErrEOF, because the cursor is back at the top level.
  EXPECT_EQ(s.Kind().error(), EOL);
  EXPECT_EQ(s.Kind().error(), EOL);
  EXPECT_TRUE(s.ListEnd().IsNil());
  EXPECT_EQ(s.ListEnd(), ErrNotInList);
  EXPECT_EQ(s.Kind().error(), ErrEOF);

  const std::string payload = Repeat("ab", 60);
  const Bytes long_string = Hex("b83c" + payload);
  Stream r(long_string);
  EXPECT_EQ(HexOf(*r.Raw()), "b83c" + payload);

  // Errors stay with the peeked item.
  const Bytes bad = Hex("8105");
  Stream b(bad);
  EXPECT_EQ(b.Bytes().error(), ErrCanonSize);
  const Bytes list = Hex("c0");
  Stream u(list);
  // A kind mismatch does not consume the item, so the second call fails the same way.
  EXPECT_EQ(u.Uint().error(), ErrExpectedString);
  EXPECT_EQ(u.Uint().error(), ErrExpectedString);
  EXPECT_EQ(KindString(Kind::String), "String");
  EXPECT_EQ(KindString(static_cast<Kind>(7)), "Unknown(7)");
}

TEST(RlpSplit, ItemsWithoutStream) {
  struct Case {
    std::string in;
    std::string want;  // kind/content/rest or error
  };
  auto render = [](std::string_view in) -> std::string {
    const Bytes bytes = Hex(in);
    auto r = Split(bytes);
    if (!r) return r.error().Text();
    return KindString(r->kind) + "/" + HexOf(r->content) + "/" + HexOf(r->rest);
  };
  // b8 lacks its size byte, while b838 has a size of 56 but no content, so they fail with
  // different errors. b80101 gives a size below 56 and b90001 a size with a leading zero.
  for (const auto& c : {
           Case{"", "unexpected EOF"},
           Case{"7f00", "Byte/7f/00"},
           Case{"820102ff", "String/0102/ff"},
           Case{"8105", "rlp: non-canonical size information"},
           Case{"b8", "unexpected EOF"},
           Case{"b838", "rlp: value size exceeds available input length"},
           Case{"b80101", "rlp: non-canonical size information"},
           Case{"b90001", "rlp: non-canonical size information"},
           Case{"c101", "List/01/"},
           Case{"c201", "rlp: value size exceeds available input length"},
       }) {
    EXPECT_EQ(render(c.in), c.want) << c.in;
  }
  EXPECT_EQ(SplitString(Hex("c0")).error(), ErrExpectedString);
  EXPECT_EQ(SplitList(Hex("80")).error(), ErrExpectedList);
  EXPECT_EQ(*CountValues(Hex("c08001")), 3u);
  EXPECT_EQ(*CountValues({}), 0u);
  // The final 81 announces one byte that is not there; the whole count fails, although two items
  // came before it.
  EXPECT_EQ(CountValues(Hex("c08081")).error(), ErrValueTooLarge);
  // 55 bytes need a one-byte header, 1 + 55 = 56; 56 bytes need f8 38, so 2 + 56 = 58.
  EXPECT_EQ(ListSize(55), 56u);
  EXPECT_EQ(ListSize(56), 58u);
}

TEST(RlpDecode, DeepNestingIsRefused) {
  // 2000 nested lists: fine for a fixed type, refused for Value (whose
  // recursion follows the input).
  Bytes nested = Hex("c0");
  // Each round wraps the previous bytes in one more list. The header depends on the finished inner
  // size, so the nesting is built from the inside out.
  for (size_t i = 0; i < 2000; ++i) {
    Bytes outer;
    Writer w(outer);
    w.AppendListHeader(nested.size());
    outer.insert(outer.end(), nested.begin(), nested.end());
    nested = std::move(outer);
  }
  Value v;
  EXPECT_EQ(DecodeBytes(nested, v), ErrNestingTooDeep);
  // CountValues reads only the outermost header here, so depth does not matter to it.
  EXPECT_EQ(*CountValues(nested), 1u);
}

}  // namespace
}  // namespace tarncore::rlp
