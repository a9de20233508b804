#include "tarncore/rpc/json_stream.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarncore::rpc {
namespace {

std::vector<std::string> SplitAll(const std::vector<std::string>& chunks) {
  JsonStreamSplitter s;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    s.Feed(c);
    while (auto v = s.Next()) out.push_back(*v);
  }
  return out;
}

TEST(JsonStreamSplitterTest, CutsValuesAcrossChunks) {
  struct {
    std::vector<std::string> chunks;
    std::vector<std::string> values;
  } cases[] = {
      {{R"({"a":1}{"b":2})"}, {R"({"a":1})", R"({"b":2})"}},
      {{" \n[1,", "[2]]\r\n\t{}"}, {"[1,[2]]", "{}"}},
      {{R"({"s":"}\"]{"})"}, {R"({"s":"}\"]{"})"}},
      {{R"({"s":"a\)", R"(\"})"}, {R"({"s":"a\\"})"}},
      {{"\"top\"", " 12", "3 true", "\n"}, {"\"top\"", "123", "true"}},
      {{"12"}, {}},  // a number is complete only once something follows it
      {{"}", "{}"}, {"}", "{}"}},
      {{R"({"a":)"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitAll(c.chunks), c.values);
}

// Handed-out values are dropped lazily: a value cut across the point where
// the buffer is compacted comes out whole, and buffered() counts only what
// is not handed out yet.
TEST(JsonStreamSplitterTest, CompactsAroundAPartialValue) {
  JsonStreamSplitter s;
  std::string many;
  for (int i = 0; i < 1000; ++i) many += R"({"id":)" + std::to_string(i) + "}";
  s.Feed(many + R"({"id":"par)");
  int n = 0;
  while (auto v = s.Next()) EXPECT_EQ(*v, R"({"id":)" + std::to_string(n++) + "}");
  EXPECT_EQ(n, 1000);
  EXPECT_EQ(s.buffered(), std::string(R"({"id":"par)").size());
  s.Feed(R"(tial"} 7 )");
  EXPECT_EQ(s.Next(), R"({"id":"partial"})");
  EXPECT_EQ(s.Next(), "7");
  EXPECT_EQ(s.Next(), std::nullopt);
}

}  // namespace
}  // namespace tarncore::rpc
