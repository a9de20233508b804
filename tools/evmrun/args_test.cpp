/*
 * Pins what the argument readers accept and the exact wording of their errors, including the
 * argument name at the front. Hex text is tried both directly and through a temporary file;
 * numbers are tried on both sides of the 64-bit and 256-bit limits.
 */
#include "evmrun/args.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/hex.h"

namespace evmrun {
namespace {

TEST(ArgsTest, HexArguments) {
  struct Case {
    const char* text;
    const char* want;  // hex, or the error text
    bool ok;
  };
  const Case cases[] = {
      {"0x6001", "6001", true},
      {"60 01\n", "6001", true},
      {"0X60aB", "60ab", true},
      {"", "", true},
      {"0x", "", true},
      {"600", "code: odd number of hex digits (3)", false},
      {"60zz", "code: not hex: \"z\" at digit 3", false},
      {"@", "code: \"@\" needs a file name (or \"@-\" for standard input)", false},
      {"@/nonexistent/code.hex", "code: cannot read file /nonexistent/code.hex", false},
  };
  for (const Case& c : cases) {
    // Names the failing row, since all rows share the same assertions.
    SCOPED_TRACE(c.text);
    auto got = ReadHexArg("code", c.text);
    if (c.ok) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(support::HexEncode(*got), c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.want);
    }
  }
}

TEST(ArgsTest, HexFromAFile) {
  const std::string path = ::testing::TempDir() + "evmrun_code.hex";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before ReadHexArg opens it.
  std::ofstream(path) << "0x60016002\n01\n";
  auto got = ReadHexArg("code", "@" + path);
  // Removed before the assertions, so a failing one leaves no file behind.
  std::remove(path.c_str());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(support::HexEncode(*got), "6001600201");
}

TEST(ArgsTest, Numbers) {
  EXPECT_EQ(ParseWord("--value", "1000").value(), support::Uint256(1000));
  EXPECT_EQ(ParseWord("--value", "0xff").value(), support::Uint256(255));
  // 64 f digits are exactly 256 bits, the largest word. The next case is 2^256: its 67 characters
  // also show the cut after 40.
  EXPECT_EQ(ParseWord("--value", "0x" + std::string(64, 'f')).value(), support::Uint256::Max());
  EXPECT_EQ(ParseWord("--value", "0x1" + std::string(64, '0')).error().Text(),
            "--value: \"0x10000000000000000000000000000000000000...\" does not fit 256 bits");
  // A leading space is an error in a number, though hex arguments ignore whitespace.
  for (const char* bad : {"", "-1", "12a", "0x", "0xg1", " 1"})
    EXPECT_EQ(ParseWord("--value", bad).error().Text(),
              "--value: not a number: \"" + std::string(bad) + "\" (use decimal or 0x hex)");

  // 2^64 - 1 is the last value that fits; the next line adds one.
  EXPECT_EQ(ParseUint64("--gas", "18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(ParseUint64("--gas", "18446744073709551616").error().Text(),
            "--gas: \"18446744073709551616\" does not fit 64 bits");
}

TEST(ArgsTest, StorageSlots) {
  auto slot = ParseStorageSlot("0x01=42");
  ASSERT_TRUE(slot.has_value());
  EXPECT_EQ(slot->first, support::Uint256(1));
  EXPECT_EQ(slot->second, support::Uint256(42));
  EXPECT_EQ(ParseStorageSlot("1").error().Text(), "--storage: want KEY=VALUE, got \"1\"");
  // An empty key is still split off and blamed on the key, not on a missing "=".
  EXPECT_EQ(ParseStorageSlot("=1").error().Text(),
            "--storage key: not a number: \"\" (use decimal or 0x hex)");
  EXPECT_EQ(ParseStorageSlot("1=x").error().Text(),
            "--storage value: not a number: \"x\" (use decimal or 0x hex)");
}

}  // namespace
}  // namespace evmrun
