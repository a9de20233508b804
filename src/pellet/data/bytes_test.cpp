/*
 * Checks the text, JSON and %v forms of Bytes, and the error prefix for each kind of bad input.
 */
#include "pellet/data/bytes.h"

#include <gtest/gtest.h>

#include "support/go_format.h"

namespace pellet::data {
namespace {

TEST(Bytes, JsonAndTextForms) {
  const Bytes b(std::vector<uint8_t>{0x00, 0xFF, 0xab});
  EXPECT_EQ(b.MarshalJSON(), "\"00FFAB\"");
  EXPECT_EQ(b.String(), "00FFAB");
  // Formatting goes through FmtArgOf, so %v shows the hex text and not a list of byte values.
  EXPECT_EQ(support::GoFormat("%v", b), "00FFAB");
  EXPECT_EQ(Bytes().MarshalJSON(), "\"\"");
}

TEST(Bytes, ParsesEitherCase) {
  for (std::string_view json : {"\"00ff\"", "\"00FF\"", "\"00fF\""}) {
    auto b = Bytes::UnmarshalJSON(json);
    ASSERT_TRUE(b) << json;
    EXPECT_EQ(*b, Bytes(std::vector<uint8_t>{0x00, 0xFF}));
  }
  auto empty = Bytes::UnmarshalJSON("\"\"");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Bytes, RejectsBadInput) {
  struct Case {
    std::string_view json;
    std::string_view prefix;
  };
  // The first three are malformed JSON or, like 12, not a string. The last two are valid JSON
  // strings whose content fails: abc has an odd length and zz has no hex digits.
  const Case cases[] = {
      {"00ff", "parse string: "},
      {"12", "parse string: "},
      {"\"0", "parse string: "},
      {"\"abc\"", "invalid hex string"},
      {"\"zz\"", "invalid hex string"},
  };
  for (const Case& c : cases) {
    auto b = Bytes::UnmarshalJSON(c.json);
    ASSERT_FALSE(b) << c.json;
    EXPECT_TRUE(b.error().Text().starts_with(c.prefix)) << c.json << ": " << b.error().Text();
  }
}

}  // namespace
}  // namespace pellet::data
