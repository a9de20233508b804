/*
 * Tests the JSON layer from parsing to typed values. The first group checks exact number text,
 * source spans, duplicates and refusals; the next checks the escaping and commas of the writer,
 * and the last the typed conversions and their error texts. An Error is true when it holds a
 * failure, so EXPECT_FALSE around FromJson means that the call succeeded.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include "support/json_codec.h"
#include "support/json_writer.h"

namespace support {
namespace {

TEST(JsonTest, KeepsExactNumberTextAndRawSpans) {
  // Spaces stand around several values, commas and colons, so a span that took in a neighbour
  // would not match.
  const std::string text = R"( {"id" : 1.50 , "big":123456789012345678901234567890, "s":"a\u0041",
      "list":[ true ,null,{"k":[]} ] } )";
  auto doc = ParseJson(text);
  ASSERT_TRUE(doc) << doc.error().Text();
  EXPECT_EQ(doc->raw(), text.substr(1, text.size() - 2));
  EXPECT_EQ(doc->Find("id")->text(), "1.50");
  EXPECT_EQ(doc->Find("id")->raw(), "1.50");
  EXPECT_EQ(doc->Find("big")->text(), "123456789012345678901234567890");
  EXPECT_EQ(doc->Find("s")->text(), "aA");
  EXPECT_EQ(doc->Find("s")->raw(), R"("a\u0041")");
  const JsonValue& list = *doc->Find("list");
  EXPECT_EQ(list.raw(), R"([ true ,null,{"k":[]} ])");
  EXPECT_EQ(list[0].raw(), "true");
  EXPECT_EQ(list[1].raw(), "null");
  EXPECT_EQ(list[2].raw(), R"({"k":[]})");
  EXPECT_EQ(list[2].Find("k")->raw(), "[]");
  EXPECT_EQ(doc->Find("ID", /*fold_case=*/true)->text(), "1.50");
  EXPECT_EQ(doc->Find("ID"), nullptr);
}

TEST(JsonTest, DecodedCopyOutlivesItsText) {
  JsonValue kept;
  {
    std::string text = R"({"a":[1,"x"]})";
    auto doc = ParseJson(text);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(FromJson(*doc, kept));
    // Overwrites the parsed characters, so anything in kept that still pointed at them would no
    // longer read as the old JSON.
    text.assign(text.size(), '#');
  }
  EXPECT_EQ(kept.raw(), "");
  EXPECT_EQ(kept.Find("a")->raw(), "");
  EXPECT_EQ(kept.Serialize(), R"({"a":[1,"x"]})");
}

TEST(JsonTest, LastDuplicateMemberWins) {
  auto doc = ParseJson(R"({"a":1,"a":2})");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Find("a")->text(), "2");
}

TEST(JsonTest, RejectsMalformedAndTooDeep) {
  // In order: no value, an unclosed object, a trailing comma, a missing colon, a cut-off literal,
  // a second value, a surplus brace and an open string.
  for (std::string_view bad : {"", "{", "[1,]", "{\"a\" 1}", "tru", "1 2", "{\"a\":1}}", "\"abc"}) {
    auto doc = ParseJson(bad);
    ASSERT_FALSE(doc) << bad;
    EXPECT_EQ(doc.error().Text().rfind("json: ", 0), 0u) << doc.error().Text();
  }
  // Of these 1001 open brackets, the last one meets 1000 open frames and is refused.
  std::string deep(kJsonMaxDepth + 1, '[');
  deep.append(kJsonMaxDepth + 1, ']');
  auto doc = ParseJson(deep);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().Text().find("max depth"), std::string::npos);
  // One level less is fine.
  std::string ok(kJsonMaxDepth, '[');
  ok.append(kJsonMaxDepth, ']');
  EXPECT_TRUE(ParseJson(ok));
}

// The control-character input gives its length because it contains a zero byte. The bytes ff and
// c3 are each replaced, while the ( after c3 is kept since it is no continuation byte.
TEST(JsonWriterTest, EscapesForHtmlAndControlCharacters) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"tab\tnl\ncr\rbs\\", R"("tab\tnl\ncr\rbs\\")"},
      {std::string_view("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"bad\xff\xc3(", R"("bad\ufffd\ufffd(")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonWriterTest, WritesKeysInCallOrderWithCommas) {
  std::string out;
  JsonWriter w(out);
  // z is written before a, as the writer does not sort. 1e400 goes out as given, though a double
  // could not hold it.
  w.BeginObject().Key("z").Int(-1).Key("a").BeginArray().Uint(2).Null().Bool(true).EndArray();
  w.Key("n").Number("1e400").Key("r").Raw(R"({"x":1})").Key("o").BeginObject().EndObject().EndObject();
  EXPECT_EQ(out, R"({"z":-1,"a":[2,null,true],"n":1e400,"r":{"x":1},"o":{}})");
}

TEST(JsonCodecTest, DecodesTypedValues) {
  EXPECT_EQ(*DecodeJson<int64_t>("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(*DecodeJson<uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(*DecodeJson<std::vector<std::string>>(R"(["a","b"])"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(DecodeJson<std::optional<int>>("null")->has_value(), false);
  EXPECT_EQ(DecodeJson<BigInt>("123456789012345678901234567890")->Text(10), "123456789012345678901234567890");
  auto m = DecodeJson<std::map<std::string, bool>>(R"({"b":true,"a":false})");
  ASSERT_TRUE(m);
  EXPECT_EQ(EncodeJson(*m), R"({"a":false,"b":true})");

  // The type name comes from size and signedness, so a four-byte int is reported as int32.
  EXPECT_EQ(DecodeJson<int>("\"1\"").error().Text(), "json: cannot unmarshal string into value of type int32");
  EXPECT_EQ(DecodeJson<uint8_t>("256").error().Text(), "json: cannot unmarshal number 256 into value of type uint8");
  EXPECT_EQ(DecodeJson<int64_t>("1.5").error().Text(), "json: cannot unmarshal number 1.5 into value of type int64");
  EXPECT_EQ(DecodeJson<std::string>("[]").error().Text(), "json: cannot unmarshal array into value of type string");
  EXPECT_EQ(DecodeJson<uint64_t>("-1").error().Text(), "json: cannot unmarshal number -1 into value of type uint64");
}

TEST(JsonCodecTest, NullLeavesValueUnchanged) {
  auto doc = ParseJson("null");
  ASSERT_TRUE(doc);
  // Both targets start with content, so a reset to zero or to an empty string would be noticed.
  int x = 7;
  std::string s = "keep";
  EXPECT_FALSE(FromJson(*doc, x));
  EXPECT_FALSE(FromJson(*doc, s));
  EXPECT_EQ(x, 7);
  EXPECT_EQ(s, "keep");
}

TEST(JsonCodecTest, SerializeRoundTripsParsedDocument) {
  const std::string text = R"({"a":[1,2.50,"x<y"],"b":{"c":null,"d":false}})";
  auto doc = ParseJson(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Serialize(), R"({"a":[1,2.50,"x\u003cy"],"b":{"c":null,"d":false}})");
  // A named string is needed: the ParseJson overload for temporary strings is deleted.
  const std::string serialized = doc->Serialize();
  auto again = ParseJson(serialized);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *doc);
}

}  // namespace
}  // namespace support
