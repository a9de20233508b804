/*
 * Compares whole strings returned by GoFormat with the expected text. The cases run from complete
 * messages to single verbs and flags, then to calls whose arguments do not fit the format, where
 * the result still comes back as text with the mistake marked in it. Errorf and GoQuote are
 * checked last.
 */
#include "support/go_format.h"

#include <gtest/gtest.h>

#include "support/big_int.h"

namespace support {
namespace {

// %v prints what String() returns for such a value, so the type needs no fields.
struct Named {
  std::string String() const { return "OBRIServer"; }
};

TEST(GoFormat, QuotedTextsOfTheSystem) {
  EXPECT_EQ(GoFormat("invalid nonce: have %d, expected %d", 3, uint64_t{5}), "invalid nonce: have 3, expected 5");
  EXPECT_EQ(GoFormat("Not starting %v -- already started", Named{}), "Not starting OBRIServer -- already started");
  EXPECT_EQ(GoFormat("revision id %v cannot be reverted", 7), "revision id 7 cannot be reverted");
  EXPECT_EQ(GoFormat("event: duplicate type %s in Subscribe", "core.ChainEvent"), "event: duplicate type core.ChainEvent in Subscribe");
  EXPECT_EQ(GoFormat("captured %v, exiting...\n", "interrupt"), "captured interrupt, exiting...\n");
  EXPECT_EQ(GoFormat("%s%s%s expects %d parameters, got %d", "eth", "_", "getBalance", 2, 3),
            "eth_getBalance expects 2 parameters, got 3");
  EXPECT_EQ(GoFormat("100%% sure"), "100% sure");
}

TEST(GoFormat, VerbsAndFlags) {
  // %x runs the digits together and keeps the zero of 0x01, giving dead01, while %v lists the same
  // bytes in decimal inside brackets.
  const uint8_t bytes[] = {0xde, 0xad, 0x01};
  struct Case {
    std::string got, want;
  } cases[] = {
      {GoFormat("%x", 255), "ff"},
      {GoFormat("%X", 255), "FF"},
      {GoFormat("%#x", 255), "0xff"},
      {GoFormat("%x", -255), "-ff"},
      {GoFormat("%x", std::span<const uint8_t>(bytes)), "dead01"},
      {GoFormat("%X", "hi"), "6869"},
      {GoFormat("%v", std::span<const uint8_t>(bytes)), "[222 173 1]"},
      {GoFormat("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {GoFormat("%5d|%-5d|%05d", 42, 42, -42), "   42|42   |-0042"},
      {GoFormat("%.3f", 1.23456), "1.235"},
      {GoFormat("%t %v", true, false), "true false"},
      {GoFormat("%v", nullptr), "<nil>"},
      {GoFormat("%v", Error()), "<nil>"},
      {GoFormat("%v", Error::New("boom")), "boom"},
      {GoFormat("%T", uint64_t{1}), "uint64"},
      {GoFormat("%d %x", BigInt(-1000), BigInt::FromString("123456789012345678901234567890").value()),
       "-1000 18ee90ff6c373e0ee4e3f0ad2"},
      {GoFormat("%.2s", "abcdef"), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(GoFormat, MistakesAreShownNotThrown) {
  // The first verb uses up the one argument, so its 1 is kept and just the second verb turns into
  // a marker.
  EXPECT_EQ(GoFormat("%d %d", 1), "1 %!d(MISSING)");
  EXPECT_EQ(GoFormat("%d", "hi"), "%!d(string=hi)");
  EXPECT_EQ(GoFormat("x", 1, "a"), "x%!(EXTRA int=1, string=a)");
  EXPECT_EQ(GoFormat("end %"), "end %!(NOVERB)");
}

TEST(GoFormat, ErrorfAndQuote) {
  Error e = Errorf("invalid sender: %v", "bad");
  EXPECT_EQ(e.Text(), "invalid sender: bad");
  EXPECT_EQ(GoQuote("\x01\t"), "\"\\x01\\t\"");
}

}  // namespace
}  // namespace support
