/*
 * Exercises LoadJSON on real files for success, a decoder error, a syntax error and a missing
 * file, then checks FileExist on the same directory.
 */
#include "tarncore/common/path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarncore::common {
namespace {

TEST(Common, LoadJSONNamesFileLineAndCause) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("quillon-loadjson-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string good = (dir / "good.json").string();
  const std::string bad = (dir / "bad.json").string();
  // The stream is a temporary, so it is flushed and closed at the end of the statement, before
  // LoadJSON reads the file.
  std::ofstream(good) << "{\"a\": 1}";
  // The comma is followed by a closing brace on the third line, which is where the error must
  // point.
  std::ofstream(bad) << "{\n\"a\": 1,\n}";

  std::string seen;
  EXPECT_TRUE(LoadJSON(good, [&](const std::string& json) {
                seen = json;
                return support::Error();
              }).IsNil());
  EXPECT_EQ(seen, "{\"a\": 1}");

  const auto unmarshal = LoadJSON(good, [](const std::string&) { return support::Error::New("wrong shape"); });
  EXPECT_EQ(unmarshal.Text(), "JSON unmarshal error in " + good + ": wrong shape");

  const auto syntax = LoadJSON(bad, [](const std::string&) { return support::Error(); });
  EXPECT_TRUE(syntax.Text().starts_with("JSON syntax error at " + bad + ":3: ")) << syntax.Text();

  EXPECT_TRUE(LoadJSON((dir / "missing.json").string(), [](const std::string&) { return support::Error(); }));
  EXPECT_TRUE(FileExist(good));
  EXPECT_FALSE(FileExist((dir / "missing.json").string()));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarncore::common
