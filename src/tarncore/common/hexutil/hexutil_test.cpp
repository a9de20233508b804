/*
 * Pins down the accepted texts, decoded values and exact error wording of the hex forms. A shared
 * table runner decodes a text into a fresh value and reduces success and failure alike to one
 * string, so good and bad inputs sit side by side in a table. Later tests cover the free decoding
 * functions, JSON texts, encoding and fixed-length targets, where the state left behind by a
 * failure matters too. The tests share no state and can run in any order.
 */
#include "tarncore/common/hexutil/hexutil.h"

#include <gtest/gtest.h>

#include "support/hex.h"

namespace tarncore::common::hexutil {
namespace {

// Expected outcome of one text: a value rendered as text, or an error text.
struct Case {
  std::string_view input;
  std::string_view want;  // the decoded value (hex digits or decimal), or the error text
};

// `render` runs only after a successful decode; on failure the error's text takes its place in the
// comparison.
template <class T, class Render>
void RunTable(std::initializer_list<Case> cases, Render render) {
  for (const auto& c : cases) {
    // A new target per row keeps a value decoded by an earlier row from hiding a failure to write.
    T v;
    const support::Error err = v.UnmarshalText(c.input);
    const std::string got = err ? err.Text() : render(v);
    EXPECT_EQ(got, c.want) << "input " << c.input;
  }
}

// Numbers reject leading zeros, so "0x0" passes but "0x00" does not. Seventeen f digits need 68
// bits and overflow, while sixteen give 2^64 - 1.
TEST(Hexutil, QuantityTexts) {
  RunTable<Uint64>(
      {
          {"", "0"},
          {"0x", "hex number has no digits after 0x"},
          {"0x0", "0"},
          {"0x00", "hex number has leading zero digits after 0x"},
          {"0x01", "hex number has leading zero digits after 0x"},
          {"0X1f", "31"},
          {"1f", "missing 0x prefix for hex data"},
          {"0xfffffffffffffffff", "hex number does not fit into 64 bits"},
          {"0xffffffffffffffff", "18446744073709551615"},
          {"0xg", "invalid hex"},
      },
      [](const Uint64& v) { return std::to_string(v.value); });
  RunTable<Uint>(
      {
          {"0xffffffff", "4294967295"},
          {"0x100000000", "hex number does not fit into 32 bits"},
      },
      [](const Uint& v) { return std::to_string(v.value); });
  const std::string digits64(64, 'f');
  // Case holds only views. The strings concatenated here are temporaries that live until this call
  // ends, so the table must not be kept beyond it.
  RunTable<Big>(
      {
          {"", "0"},
          {"0x0", "0"},
          {"0x1234", "4660"},
          {"0x0a", "hex number has leading zero digits after 0x"},
          {std::string_view("0x" + digits64), "115792089237316195423570985008687907853269984665640564039457584007913129639935"},
          {"0x1" + digits64, "hex number does not fit into 256 bits"},
          {"0x12z", "invalid hex"},
      },
      [](const Big& v) { return v.value.String(); });
}

// Byte strings keep their leading zeros but need two digits per byte: "0x123" fails for odd
// length, while a number may have a single digit, as in "0x0".
TEST(Hexutil, DataTexts) {
  RunTable<Bytes>(
      {
          {"", ""},
          {"0x", ""},
          {"0X0aFF", "0aff"},
          {"0x123", "hex string has odd length"},
          {"0x0g", "invalid hex"},
          {"abcd", "missing 0x prefix for hex data"},
      },
      [](const Bytes& v) { return support::HexEncode(v.value); });

  struct DecodeCase {
    std::string_view input, want;
  };
  // The free functions refuse an empty text, which UnmarshalText reads as zero or as no bytes.
  for (const auto& c : {DecodeCase{"", "empty hex string"}, DecodeCase{"0x", ""}, DecodeCase{"0x0102", "0102"},
                        DecodeCase{"01", "missing 0x prefix for hex data"}, DecodeCase{"0x1", "hex string has odd length"}}) {
    auto r = Decode(c.input);
    EXPECT_EQ(r ? support::HexEncode(*r) : r.error().Text(), c.want) << c.input;
  }
  for (const auto& c : {DecodeCase{"", "empty hex string"}, DecodeCase{"0x", "hex number has no digits after 0x"},
                        DecodeCase{"0x10", "16"}, DecodeCase{"0x010", "hex number has leading zero digits after 0x"}}) {
    auto r = DecodeUint64(c.input);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().Text(), c.want) << c.input;
  }
}

TEST(Hexutil, ErrorsAreSharedValues) {
  Uint64 v;
  EXPECT_EQ(v.UnmarshalText("0x00"), ErrLeadingZero);
  EXPECT_EQ(DecodeUint64("0x").error(), ErrEmptyNumber);
  EXPECT_EQ(Decode("0x1").error(), ErrOddLength);
}

TEST(Hexutil, JsonAcceptsOnlyStrings) {
  Bytes b;
  // Even null is refused here, unlike in FromJson, which accepts it and keeps the old value.
  EXPECT_EQ(b.UnmarshalJSON("null"), ErrNonString);
  EXPECT_EQ(b.UnmarshalJSON("5"), ErrNonString);
  // A lone quote is both the first and the last character, so checking the two ends without the
  // length would let it through.
  EXPECT_EQ(b.UnmarshalJSON("\""), ErrNonString);
  // Starts non-empty so that the test can see the old byte replaced by the empty result.
  b.value = {1};
  ASSERT_TRUE(b.UnmarshalJSON("\"0x\"").IsNil());
  EXPECT_TRUE(b.value.empty());
  Uint64 u;
  ASSERT_TRUE(u.UnmarshalJSON("\"0x2a\"").IsNil());
  EXPECT_EQ(u.value, 42u);
  Big big;
  EXPECT_EQ(big.UnmarshalJSON("42"), ErrNonString);
}

TEST(Hexutil, Encodings) {
  EXPECT_EQ(EncodeUint64(0), "0x0");
  EXPECT_EQ(EncodeUint64(255), "0xff");
  EXPECT_EQ(EncodeBig(support::BigInt(0)), "0x0");
  // The sign goes before the prefix, not between "0x" and the digits.
  EXPECT_EQ(EncodeBig(support::BigInt(-255)), "-0xff");
  EXPECT_EQ(Encode({}), "0x");
  const uint8_t b[] = {0x00, 0xab};
  EXPECT_EQ(Encode(b), "0x00ab");
}

TEST(Hexutil, FixedTextLeavesTargetUnchangedOnError) {
  // The nines differ from the bytes in the texts, so a partial write would show. In "0x0102030g"
  // only the last digit is bad: storing bytes while decoding would already have changed the first
  // three.
  std::array<uint8_t, 4> out{9, 9, 9, 9};
  struct FixedCase {
    std::string_view input;
    bool prefix_optional;
    std::string_view want;
  };
  for (const auto& c : {
           FixedCase{"0x0102030", false, "hex string has odd length"},
           FixedCase{"0x010203", false, "hex string has length 6, want 8 for T"},
           FixedCase{"", false, "hex string has length 0, want 8 for T"},
           FixedCase{"0x0102030g", false, "invalid hex"},
           FixedCase{"01020304", false, "missing 0x prefix for hex data"},
       }) {
    EXPECT_EQ(UnmarshalFixedText("T", c.input, out, c.prefix_optional).Text(), c.want) << c.input;
    EXPECT_EQ(out, (std::array<uint8_t, 4>{9, 9, 9, 9}));
  }
  ASSERT_TRUE(UnmarshalFixedText("T", "01020304", out, true).IsNil());
  EXPECT_EQ(out, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace tarncore::common::hexutil
