/*
 * Tests the fixed-size byte types and the helpers around them: strict parsing through
 * UnmarshalText, forgiving conversion through HexToHash, HexToAddress and FromHex, and the short
 * forms written for logs. Byte values are mostly compared as hex digits, so a failure prints
 * readable text. The tests share no state, so their order does not matter.
 */
#include "tarncore/common/types.h"

#include <gtest/gtest.h>

#include <chrono>
#include <unordered_map>

#include "support/hex.h"
#include "tarncore/common/bytes.h"
#include "tarncore/common/size.h"

namespace tarncore::common {
namespace {

using support::HexEncode;

TEST(Common, FixedSizeTextForms) {
  struct Case {
    std::string input, want;  // want: hex digits of the result, or the error text
  };
  const std::string h64(64, 'a');
  for (const auto& c : {
           Case{"0x" + h64, h64},
           Case{"0X" + std::string(64, 'B'), std::string(64, 'b')},
           Case{"0x" + std::string(63, 'a'), "hex string has odd length"},
           Case{"0x" + std::string(62, 'a'), "hex string has length 62, want 64 for Hash"},
           Case{h64, "missing 0x prefix for hex data"},
           Case{"0x" + std::string(63, 'a') + "z", "invalid hex"},
       }) {
    // Starts from a nonzero value, so a failed parse that cleared or partly filled the target
    // would differ from before.
    Hash h = HexToHash("0x01");
    const Hash before = h;
    auto err = h.UnmarshalText(c.input);
    EXPECT_EQ(err ? err.Text() : HexEncode(h), c.want) << c.input;
    if (err) {
      EXPECT_EQ(h, before) << "unchanged on error: " << c.input;
    }
  }
  Address a;
  EXPECT_EQ(a.UnmarshalText("0x1234").Text(), "hex string has length 4, want 40 for Address");
  UnprefixedAddress u;
  EXPECT_EQ(u.UnmarshalText("0x12").Text(), "hex string has length 2, want 40 for UnprefixedAddress");
  ASSERT_TRUE(u.UnmarshalText(std::string(38, '0') + "ff").IsNil());
  EXPECT_EQ(u.MarshalText(), std::string(38, '0') + "ff");
  EXPECT_EQ(HexToAddress("0xff").Hex(), "0x" + std::string(38, '0') + "ff");
}

TEST(Common, ByteConversionsAlignRight) {
  const std::vector<uint8_t> long_input(40, 0x11);
  // The input bytes are all equal, so this shows only the cut from 40 bytes to 20; the 64-digit
  // address below shows which end is kept.
  EXPECT_EQ(HexEncode(BytesToAddress(long_input)), std::string(40, '1'));
  const uint8_t short_input[] = {0xab, 0xcd};
  EXPECT_EQ(HexEncode(BytesToHash(short_input)), std::string(60, '0') + "abcd");
  // A 64-digit text as an address keeps its last 20 bytes.
  EXPECT_EQ(HexToAddress("0x" + std::string(24, '0') + std::string(40, 'e')).Hex(), "0x" + std::string(40, 'e'));
  EXPECT_EQ(BigToHash(support::BigInt(258)).Big(), support::BigInt(258));
  EXPECT_TRUE(BytesToHash({}).IsZero());
  EXPECT_TRUE(HexToAddress("").IsZero());
  EXPECT_EQ(HexEncode(HexToAddress("0x01").Hash()), std::string(62, '0') + "01");
}

TEST(Common, FromHexIsLenient) {
  struct Case {
    std::string_view input, want;
  };
  // An odd digit count gets a leading zero (abc becomes 0abc), but a lone digit without a prefix
  // and invalid digits both give no bytes rather than an error.
  for (const auto& c : {Case{"0x1", "01"}, Case{"1", ""}, Case{"0X0a0b", "0a0b"}, Case{"abc", "0abc"}, Case{"0xzz", ""}}) {
    EXPECT_EQ(HexEncode(FromHex(c.input)), c.want) << c.input;
  }
  EXPECT_EQ(ToHex({}), "0x0");
  EXPECT_TRUE(Hex2Bytes("0g").empty());
}

TEST(Common, LogForms) {
  Hash h;
  for (size_t i = 0; i < h.size(); ++i) h[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(h.TerminalString(), "000102…1d1e1f");
  EXPECT_EQ(support::GoFormat("%x", h), HexEncode(h));
  EXPECT_EQ(support::GoFormat("%s", h.Hex()), h.Hex());
  // Units step by 1000, not 1024: 1500 / 1000 is 1.50 kB, while 999 stays in bytes.
  EXPECT_EQ(StorageSize{1500}.String(), "1.50 kB");
  EXPECT_EQ(StorageSize{2500000}.String(), "2.50 mB");
  EXPECT_EQ(StorageSize{999}.String(), "999.00 B");
  using namespace std::chrono_literals;
  // Extra decimals are cut, not rounded: 1.234567 ms prints as 1.234, where rounding would give
  // 1.235.
  EXPECT_EQ(PrettyDuration{1234567ns}.String(), "1.234ms");
  EXPECT_EQ(PrettyDuration{3723500000000ns}.String(), "1h2m3.5s");
  EXPECT_EQ(PrettyDuration{999ns}.String(), "999ns");
  EXPECT_EQ(DurationString(1500us), "1.5ms");
}

TEST(Common, UsableAsMapKeys) {
  std::unordered_map<Address, int> m;
  m[HexToAddress("0x01")] = 1;
  m[HexToAddress("0x02")] = 2;
  // The key is built afresh, so the lookup works by value.
  EXPECT_EQ(m.at(HexToAddress("0x01")), 1);
  EXPECT_LT(HexToHash("0x01"), HexToHash("0x02"));
}

}  // namespace
}  // namespace tarncore::common
