/*
 * Checks that URLs split and print without loss, shorten for terminals, and sort by scheme before
 * path. The last test carries a URL inside an Account through JSON and back, where it has to
 * appear in its text form.
 */
#include "tarncore/accounts/url.h"

#include <gtest/gtest.h>

#include "support/json_codec.h"
#include "tarncore/accounts/account.h"

namespace tarncore::accounts {
namespace {

TEST(URL, ParseAndPrint) {
  struct Case {
    std::string text;
    bool ok;
    URL want;
  };
  const Case cases[] = {
      {"keystore:///tmp/UTC--x", true, {"keystore", "/tmp/UTC--x"}},
      {"ledger://0001:0004:00", true, {"ledger", "0001:0004:00"}},
      {"usb://", true, {"usb", ""}},
      {"/tmp/file", false, {}},
      {"://path", false, {}},
      {"a://b://c", false, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseURL(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*got, c.want);
      EXPECT_EQ(got->String(), c.text);
    } else {
      EXPECT_EQ(got.error(), ErrSchemeMissing);
      EXPECT_EQ(got.error().Text(), "protocol scheme missing");
    }
  }
  // Without a scheme the separator is left out too, giving text that ParseURL would refuse.
  EXPECT_EQ((URL{"", "/only/path"}).String(), "/only/path");
}

TEST(URL, TerminalFormCutsLongTexts) {
  // 32 bytes is the longest text left whole; at 33 the cut to 31 applies.
  EXPECT_EQ((URL{"", std::string(32, 'a')}).TerminalString(), std::string(32, 'a'));
  EXPECT_EQ((URL{"", std::string(33, 'a')}).TerminalString(), std::string(31, 'a') + "…");
  // The scheme and separator take 11 of the 31 bytes, leaving 20 for /home/user/.ethereum.
  EXPECT_EQ((URL{"keystore", "/home/user/.ethereum/keystore/UTC"}).TerminalString(),
            "keystore:///home/user/.ethereum…");
}

TEST(URL, OrdersBySchemeThenPath) {
  const URL a{"a", "z"}, b{"b", "a"}, b2{"b", "b"};
  EXPECT_LT(a.Cmp(b), 0);
  EXPECT_LT(b.Cmp(b2), 0);
  EXPECT_GT(b2.Cmp(a), 0);
  EXPECT_EQ(b.Cmp(URL{"b", "a"}), 0);
}

TEST(Account, JsonRoundTrip) {
  Account acc{common::HexToAddress("0x7ef5a6135f1fd6a02593eedc869c6d41d934aef8"),
              URL{"keystore", "/tmp/key"}};
  const std::string json = support::EncodeJson(acc);
  EXPECT_EQ(json, R"({"address":"0x7ef5a6135f1fd6a02593eedc869c6d41d934aef8","url":"keystore:///tmp/key"})");
  auto back = support::DecodeJson<Account>(json);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, acc);
  EXPECT_FALSE(support::DecodeJson<Account>(R"({"url":"no-scheme"})"));
}

}  // namespace
}  // namespace tarncore::accounts
