/*
 * Tests the hex codec over its whole input range: the digit value of all 256 characters, then a
 * round trip of all 256 bytes in both letter cases. Texts that must be refused come last, along
 * with the promise that a refused text changes nothing.
 */
#include "support/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace support {
namespace {

TEST(Hex, DigitValuesOfEveryCharacter) {
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    // Worked out by character arithmetic, so the lookup table is checked against a separate rule.
    int want = -1;
    if (c >= '0' && c <= '9') want = c - '0';
    if (c >= 'a' && c <= 'f') want = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') want = c - 'A' + 10;
    EXPECT_EQ(HexDigitValue(ch), want) << "character " << c;
  }
}

TEST(Hex, EveryByteRoundTripsInBothCases) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const std::string lower = HexEncode(all);
  const std::string upper = HexEncode(all, HexCase::kUpper);
  EXPECT_EQ(lower.substr(0, 8) + lower.substr(lower.size() - 4), "00010203feff");
  EXPECT_EQ(upper.substr(upper.size() - 8), "FCFDFEFF");
  EXPECT_EQ(HexDecode(lower), all);
  EXPECT_EQ(HexDecode(upper), all);
}

TEST(Hex, BadTextsAreRefusedAndLeaveTheTargetAlone) {
  struct Case {
    std::string_view text;
    bool ok;
  } cases[] = {
      {"", true}, {"aB09", true}, {"a", false}, {"abc", false}, {"0g", false}, {"0x00", false}, {"00 ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HexDecode(c.text).has_value(), c.ok) << c.text;

  std::array<uint8_t, 2> out{7, 7};
  // The pair ff is valid and z comes after it, so a decoder that wrote as it went would leave 0xff
  // in out[0].
  EXPECT_FALSE(HexDecodeTo("ffz0", out));
  EXPECT_EQ(out, (std::array<uint8_t, 2>{7, 7}));
  EXPECT_TRUE(HexDecodeTo("fF10", out));
  EXPECT_EQ(out, (std::array<uint8_t, 2>{0xff, 0x10}));
}

}  // namespace
}  // namespace support
