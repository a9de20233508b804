/*
 * Drives loggers from the logging call to the handler and checks what arrives there. Text tests
 * send a stream handler's lines into a string and compare them with the terminal or logfmt layout;
 * record tests use a function handler that copies each record into a vector. The glog tests put a
 * filtering handler in between and change its verbosity, file rules and backtrace location between
 * calls. Expected file names and line numbers refer to this source itself, so renaming it or
 * moving certain lines affects the results.
 */
#include "tarncore/log/logger.h"

#include <gtest/gtest.h>

#include <regex>

#include "tarncore/log/format.h"
#include "tarncore/log/glog.h"

namespace tarncore::log {
namespace {

// A root-like logger whose lines land in a string.
struct Captured {
  // The handler's lambda captures this and appends here, so a Captured must stay where it was
  // built; a copy's logger would still write into the first object's string.
  std::string out;
  // The constructor's initialiser list takes the place of this null handler, so it is never
  // installed.
  Logger logger{nullptr};
  explicit Captured(bool color = false)
      : logger(StreamHandler([this](std::string_view s) { out.append(s); return support::Error(); },
                             TerminalFormat(color))) {}
};

// Drops the "[MM-DD|HH:MM:SS]" time so lines can be compared exactly.
std::string NoTime(const std::string& line) {
  return std::regex_replace(line, std::regex(R"(\[\d\d-\d\d\|\d\d:\d\d:\d\d\])"), "[T]");
}

// Offers a full and a shortened text, so a test can tell which of the two the terminal format
// picks.
struct Hashish {
  std::string String() const { return "0x1234567890abcdef"; }
  std::string TerminalString() const { return "123456…abcdef"; }
};

TEST(TerminalFormat, LayoutOfALine) {
  Captured c;
  c.logger.Info("Waiting for new connection...", "module", "obri-server");
  // The message has 29 characters and is padded to 40, then one separating space follows: 11 + 1 =
  // 12 spaces.
  EXPECT_EQ(NoTime(c.out), "INFO [T] Waiting for new connection..." + std::string(12, ' ') + "module=obri-server\n");
  EXPECT_TRUE(std::regex_search(c.out, std::regex(R"(^INFO \[\d\d-\d\d\|\d\d:\d\d:\d\d\] )")));

  c.out.clear();
  c.logger.Warn("no context");
  // Without context there is no padding, but the separating space still stands before the newline.
  EXPECT_EQ(NoTime(c.out), "WARN [T] no context \n");
}

TEST(TerminalFormat, MessagePadding) {
  Captured c;
  c.logger.Info(std::string(45, 'm'), "k", 1);
  // A message longer than 40 characters is neither cut nor padded; only the single separator
  // follows it.
  EXPECT_EQ(NoTime(c.out), "INFO [T] " + std::string(45, 'm') + " k=1\n");
  c.out.clear();
  c.logger.Info(std::string(10, 'm'), "k", 1);
  EXPECT_EQ(NoTime(c.out), "INFO [T] " + std::string(10, 'm') + std::string(31, ' ') + "k=1\n");
}

TEST(TerminalFormat, OddPairsAndValueForms) {
  Captured c;
  c.logger.Info("m", "a", 1, "b");
  // Three values came in. The nil completes the pair of "b", and the LOG15_ERROR pair then brings
  // the list to six.
  EXPECT_NE(c.out.find("a=1 b=nil LOG15_ERROR=\"Normalized odd number of arguments by adding nil\"\n"),
            std::string::npos)
      << c.out;
  c.out.clear();
  c.logger.Debug("m", "s", "a b", "t", "x\ty", "e", "k=v", "bs", "a\\b", "f", 1.5, "ok", true, "h", Hashish{},
                 "err", support::Error::New("bad thing"), "nil", support::Error());
  // The expectations are raw strings, so a backslash in them is a literal character of the output:
  // the tab must appear as the two characters \t.
  EXPECT_NE(c.out.find(R"(s="a b")"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(R"(t="x\ty")"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find(R"(e="k=v")"), std::string::npos) << c.out;
  // A backslash is doubled but does not cause quoting; the space after b shows that no closing
  // quote follows.
  EXPECT_NE(c.out.find(R"(bs=a\\b )"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("f=1.500"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("ok=true"), std::string::npos) << c.out;
  EXPECT_NE(c.out.find("h=123456…abcdef"), std::string::npos) << c.out;  // terminal form
  EXPECT_NE(c.out.find(R"(err="bad thing")"), std::string::npos) << c.out;
  // An empty Error prints as nil, where one with a text prints that text.
  EXPECT_NE(c.out.find("nil=nil"), std::string::npos) << c.out;
  EXPECT_EQ(c.out.substr(0, 5), "DEBUG");
}

TEST(TerminalFormat, ColourWrapsLevelAndKeys) {
  Captured c(/*color=*/true);
  c.logger.Error("m", "k", "v");
  // Fourteen characters are five for the colour sequence, five for the aligned level name and four
  // for the reset. Code 31 is the colour of kError in the level table.
  EXPECT_EQ(c.out.substr(0, 14), "\x1b[31mERROR\x1b[0m");
  EXPECT_NE(c.out.find("\x1b[31mk\x1b[0m=v"), std::string::npos);
}

TEST(Logfmt, ValuesPadToWidestSeenForTheirKey) {
  Captured c;
  // A key used only by this test, since widths are process-wide.
  c.logger.Info("m", "padkey", 12345, "last", 1);
  c.out.clear();
  c.logger.Info("m", "padkey", 7, "last", 1);
  // 12345 made the column five wide, so 7 gets four spaces of padding plus the one that separates
  // the pairs.
  EXPECT_NE(c.out.find("padkey=7     last=1\n"), std::string::npos) << c.out;
}

TEST(Logfmt, LineForm) {
  std::string out;
  Logger l(StreamHandler([&](std::string_view s) { out.append(s); return support::Error(); }, LogfmtFormat()));
  l.Warn("hello world", "n", 3);
  // Unlike the terminal layout, logfmt quotes the message and does not pad it; the time carries a
  // numeric zone offset.
  EXPECT_TRUE(std::regex_match(out, std::regex(R"(t=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d{4} lvl=warn msg="hello world" n=3\n)")))
      << out;
}

TEST(Logger, ChildrenFollowTheParentsHandlerAndKeepContext) {
  std::vector<Record> seen;
  Logger root(DiscardHandler());
  // The child is made while the root still discards. Its record can reach the handler set
  // afterwards only if both share one handler cell.
  Logger child = root.New("module", "trie");
  root.SetHandler(FuncHandler([&](Record& r) { seen.push_back(r); return support::Error(); }));
  child.Info("committed", "nodes", 3);
  ASSERT_EQ(seen.size(), 1u);
  // The child's own pair comes first and the call's pair second, which fixes the indexes used
  // below.
  ASSERT_EQ(seen[0].Ctx.size(), 4u);
  EXPECT_EQ(seen[0].Ctx[0].text(), "module");
  EXPECT_EQ(seen[0].Ctx[1].text(), "trie");
  EXPECT_EQ(seen[0].Ctx[3].int_value(), 3);
  // The location is a default argument of Msg, evaluated where Info is called, so it names this
  // file and not the logger's header.
  EXPECT_NE(std::string(seen[0].Call.file_name()).find("logger_test.cpp"), std::string::npos);
}

TEST(Logger, LazyValuesResolveOnlyWhenWritten) {
  int calls = 0;
  std::string out;
  // The glog filter sits in front of the stream handler, so a record it drops is never formatted
  // and its lazy value is never asked for.
  auto glog = std::make_shared<GlogHandler>(
      StreamHandler([&](std::string_view s) { out.append(s); return support::Error(); }, TerminalFormat(false)));
  glog->Verbosity(Lvl::kInfo);
  Logger l(glog);
  auto lazy = support::LogLazy{[&] { ++calls; return support::LogValue(42); }};
  l.Debug("dropped", "v", lazy);
  EXPECT_EQ(calls, 0);
  l.Info("kept", "v", lazy);
  EXPECT_EQ(calls, 1);
  EXPECT_NE(out.find("v=42"), std::string::npos);
}

TEST(Logger, CritEndsTheProcess) {
  // The statement runs in a child process, and the pattern is matched against that process's
  // standard error, hence the writer on descriptor 2.
  EXPECT_EXIT(
      {
        Logger l(StreamHandler(FdWriter(2), TerminalFormat(false)));
        l.Crit("Failed to store block", "err", "disk full");
      },
      testing::ExitedWithCode(1), "Failed to store block");
}

TEST(GlogHandler, VerbosityAndOverrides) {
  std::vector<std::string> passed;
  auto glog = std::make_shared<GlogHandler>(FuncHandler([&](Record& r) {
    passed.push_back(r.Msg);
    return support::Error();
  }));
  Logger l(glog);
  glog->Verbosity(Lvl::kInfo);
  l.Debug("debug at 3");
  l.Info("info at 3");
  glog->Verbosity(Lvl::kDebug);
  l.Debug("debug at 4");
  // With verbosity at its lowest, the Trace and Debug records below can pass only through a file
  // rule.
  glog->Verbosity(Lvl::kCrit);
  ASSERT_FALSE(glog->Vmodule("log/logger_test.cpp=5"));
  l.Trace("trace by override");
  // Setting rules replaces the earlier ones: were "log/logger_test.cpp=5" still in force, the next
  // Trace would pass.
  ASSERT_FALSE(glog->Vmodule("nomatch=5"));
  l.Trace("trace without override");
  // The pattern matches through the directory part of the path, and level 4 is kDebug.
  ASSERT_FALSE(glog->Vmodule("tarncore/*=4"));
  l.Debug("debug by directory override");
  EXPECT_EQ(passed, (std::vector<std::string>{"info at 3", "debug at 4", "trace by override",
                                              "debug by directory override"}));
}

TEST(GlogHandler, RejectsMalformedRules) {
  GlogHandler glog(DiscardHandler());
  // In turn: no level, two equals signs, no pattern, an empty level and a level that is not a
  // number.
  for (const char* bad : {"nofilter", "a=1=2", "=3", "a=", "a=x"}) {
    EXPECT_EQ(glog.Vmodule(bad).Text(), "expect comma-separated list of filename=N") << bad;
  }
  // An Error is true when it holds a failure, so EXPECT_FALSE means accepted. Spaces after the
  // comma and level 0 are both allowed.
  EXPECT_FALSE(glog.Vmodule("a=0, b.cpp=2"));
  // A location needs a .cpp file name, a colon and a numeric line; each of these three lacks one
  // part.
  EXPECT_TRUE(glog.BacktraceAt("file.h:12"));
  EXPECT_TRUE(glog.BacktraceAt("file.cpp:x"));
  EXPECT_TRUE(glog.BacktraceAt("file.cpp"));
  EXPECT_FALSE(glog.BacktraceAt("file.cpp:12"));
}

TEST(GlogHandler, BacktraceRaisesTheRecordAtItsLocation) {
  std::vector<Record> passed;
  auto glog = std::make_shared<GlogHandler>(FuncHandler([&](Record& r) {
    passed.push_back(r);
    return support::Error();
  }));
  glog->Verbosity(Lvl::kInfo);
  Logger l(glog);
  // Must equal the line of the Debug call below. Adding or removing a line between the two breaks
  // the test.
  const int line = __LINE__ + 2;
  ASSERT_FALSE(glog->BacktraceAt("logger_test.cpp:" + std::to_string(line)));
  l.Debug("here");
  ASSERT_EQ(passed.size(), 1u);
  // At verbosity kInfo a Debug record would be dropped; a match with the backtrace location lifts
  // it to kInfo. The text added to the message starts after a blank line.
  EXPECT_EQ(passed[0].Lvl, Lvl::kInfo);
  EXPECT_TRUE(passed[0].Msg.starts_with("here\n\n"));
}

TEST(Escape, QuotesOnlyWhenNeeded) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"}, {"a b", "\"a b\""}, {"a=b", "\"a=b\""}, {"a\"b", "\"a\\\"b\""},
      {"a\\b", "a\\\\b"}, {"a\nb", "\"a\\nb\""}, {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeString(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarncore::log
