/*
 * Runs the path parser over a table of inputs, each with its expected components or exact error
 * text, then checks that printing a parsed path gives back the same text.
 */
#include "tarncore/accounts/hd.h"

#include <gtest/gtest.h>

namespace tarncore::accounts {
namespace {

TEST(DerivationPath, Parse) {
  constexpr uint32_t H = kHardenedBit;
  struct Case {
    std::string text;
    std::vector<uint32_t> want;
    std::string error;  // empty when the path is valid
  };
  // Both sides of the limit are covered: 2147483647 is accepted plain and hardened, 2147483648 is
  // refused in both forms. In the spaced case 0x3c is 60.
  const Case cases[] = {
      {"m/44'/60'/0'/0", {H + 44, H + 60, H + 0, 0}, ""},
      {" m / 44 ' / 0x3c' / 0 '/ 7 ", {H + 44, H + 60, H + 0, 7}, ""},
      {"m/2147483647", {2147483647}, ""},
      {"m/2147483647'", {H + 2147483647u}, ""},
      {"0", {H + 44, H + 60, H + 0, 0}, ""},  // relative to the default root
      {"1'/2", {H + 44, H + 60, H + 0, H + 1, 2}, ""},
      {"", {}, "empty derivation path"},
      {"m", {}, "empty derivation path"},
      {"/44'/60'", {}, "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones"},
      {"m/44'/x", {}, "invalid component: x"},
      {"m//1", {}, "invalid component: "},
      {"m/2147483648", {}, "component 2147483648 out of allowed range [0, 2147483647]"},
      {"m/-1", {}, "component -1 out of allowed range [0, 2147483647]"},
      {"m/2147483648'", {}, "component 2147483648 out of allowed hardened range [0, 2147483647]"},
  };
  for (const auto& c : cases) {
    auto got = ParseDerivationPath(c.text);
    if (c.error.empty()) {
      // ASSERT rather than EXPECT, since the components can be read only from a successful result.
      ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
      EXPECT_EQ(got->components, c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Text(), c.error) << c.text;
    }
  }
}

TEST(DerivationPath, TextFormRoundTrips) {
  EXPECT_EQ(DefaultBaseDerivationPath.String(), "m/44'/60'/0'/0");
  EXPECT_EQ(DefaultRootDerivationPath.String(), "m/44'/60'/0'");
  // Only absolute paths in plain decimal without spaces come back unchanged; "0" would print as
  // "m/44'/60'/0'/0".
  for (const char* text : {"m/44'/60'/0'/0", "m/0/2147483647'/5"}) {
    auto path = ParseDerivationPath(text);
    ASSERT_TRUE(path);
    EXPECT_EQ(path->String(), text);
  }
}

}  // namespace
}  // namespace tarncore::accounts
