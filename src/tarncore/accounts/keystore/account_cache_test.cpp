/*
 * Exercises the account cache against real files in temporary directories: which files a scan
 * accepts, what it logs, how lookups resolve and how the rescan throttle behaves. Small helpers
 * write minimal key files and reduce accounts to file names, so expectations do not depend on the
 * temporary path. Several tests rely on consecutive calls falling within one two-second interval.
 */
#include "tarncore/accounts/keystore/account_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "tarncore/accounts/keystore/key_file_name.h"
#include "tarncore/accounts/keystore/testutil.h"

namespace tarncore::accounts::keystore {
namespace {

using testutil::TempDir;
using testutil::WriteFile;

const common::Address kAddrA = common::HexToAddress("0x7ef5a6135f1fd6a02593eedc869c6d41d934aef8");
const common::Address kAddrB = common::HexToAddress("0xf466859ead1932d743d622cb74fc058882e8648a");

std::string AddressFile(const common::Address& a) {
  // substr(2) drops the "0x" that Hex() puts in front, so the member holds bare digits.
  return R"({"address":")" + a.Hex().substr(2) + R"(","crypto":{},"id":"x","version":3})";
}

std::vector<std::string> Names(const std::vector<Account>& accounts) {
  std::vector<std::string> out;
  for (const auto& a : accounts) {
    EXPECT_EQ(a.URL.Scheme, "keystore");
    out.push_back(std::filesystem::path(a.URL.Path).filename().string());
  }
  return out;
}

// The files are created out of name order to show that the result is sorted. Each rejected entry
// fails for a different reason, from its name or file type to its content.
TEST(AccountCache, ScansKeyFilesAndSkipsEverythingElse) {
  TempDir dir;
  WriteFile(dir.Join("b-key"), AddressFile(kAddrB));
  WriteFile(dir.Join("a-key"), AddressFile(kAddrA));
  WriteFile(dir.Join(".hidden"), AddressFile(kAddrA));
  WriteFile(dir.Join("backup~"), AddressFile(kAddrA));
  std::filesystem::create_directory(dir.Join("subdir"));
  // The link points at a valid key file, so a scan that followed links would list that account
  // twice.
  std::filesystem::create_symlink(dir.Join("a-key"), dir.Join("link"));
  WriteFile(dir.Join("garbage"), "not json");
  WriteFile(dir.Join("zero"), AddressFile(common::Address()));
  WriteFile(dir.Join("no-address"), R"({"version":3})");
  // An address written with "0x" is accepted too, so this file and b-key both hold kAddrB.
  WriteFile(dir.Join("prefixed"), R"({"address":"0x)" + kAddrB.Hex().substr(2) + R"("})");

  // Room for one signal lets the scan leave it in the queue until TryRecv collects it below, with
  // no receiver waiting.
  auto changes = std::make_shared<ChangeChan>(1);
  AccountCache cache(dir.path().string(), changes);
  testutil::LogCapture logs;
  EXPECT_EQ(Names(cache.Accounts()), (std::vector<std::string>{"a-key", "b-key", "prefixed"}));
  EXPECT_TRUE(cache.HasAddress(kAddrA));
  EXPECT_TRUE(changes->TryRecv());

  const auto lines = logs.Lines();
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const char* ignored : {".hidden", "backup~", "subdir", "link"}) {
    EXPECT_TRUE(has("trce Ignoring file on account scan path=" + dir.Join(ignored))) << ignored;
  }
  EXPECT_TRUE(has("dbug Failed to decode keystore key path=" + dir.Join("zero") + " err=missing or zero address"));
  EXPECT_TRUE(has("dbug Failed to decode keystore key path=" + dir.Join("no-address") +
                  " err=missing or zero address"));
  // Three accounts remain: a-key, b-key and prefixed.
  EXPECT_TRUE(has("dbug Reloaded keystore contents accounts=3"));
}

TEST(AccountCache, MissingDirectoryIsEmpty) {
  TempDir dir;
  AccountCache cache(dir.Join("nope"), nullptr);
  testutil::LogCapture logs;
  EXPECT_TRUE(cache.Accounts().empty());
  ASSERT_FALSE(logs.Lines().empty());
  // rfind with position 0 tests for a prefix; the text after "err=" comes from the operating
  // system and is not compared.
  EXPECT_EQ(logs.Lines().front().rfind("dbug Failed to reload keystore contents err=", 0), 0u);
}

TEST(AccountCache, FindByAddressOrFile) {
  TempDir dir;
  const std::string first = KeyFileName(kAddrA, std::chrono::system_clock::now());
  // One second later gives a second, distinct name for the same address. The expected message
  // below lists first before second, so the names must also sort in time order.
  const std::string second = KeyFileName(kAddrA, std::chrono::system_clock::now() + std::chrono::seconds(1));
  WriteFile(dir.Join(first), AddressFile(kAddrA));
  WriteFile(dir.Join(second), AddressFile(kAddrA));
  WriteFile(dir.Join("b"), AddressFile(kAddrB));
  AccountCache cache(dir.path().string(), nullptr);

  // With no path to choose between the two files for kAddrA, the lookup has to fail and report
  // both.
  auto ambiguous = cache.find(Account{kAddrA, {}});
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().Text(),
            "multiple keys match address (" + dir.Join(first) + ", " + dir.Join(second) + ")");
  const auto* detail = ambiguous.error().As<AmbiguousAddrError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Addr(), kAddrA);
  EXPECT_EQ(detail->Matches().size(), 2u);

  struct Case {
    Account query;
    std::string want;  // file name, or "" for ErrNoMatch
  };
  const Case cases[] = {
      {{kAddrB, {}}, "b"},
      {{kAddrA, {"keystore", second}}, second},            // relative to the key directory
      {{kAddrA, {"keystore", dir.Join(first)}}, first},    // absolute
      {{common::Address(), {"keystore", "b"}}, "b"},       // the file alone
      {{common::Address(), {"keystore", "missing"}}, ""},
      {{common::HexToAddress("0x01"), {}}, ""},
      {{kAddrB, {"keystore", first}}, "b"},  // the file holds another address: the address decides
  };
  // Successful lookups are compared by full path, so a bare name in the query must come back
  // joined to the key directory.
  for (const auto& c : cases) {
    auto got = cache.find(c.query);
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.query.URL.Path;
      EXPECT_EQ(got.error(), ErrNoMatch);
      EXPECT_EQ(got.error().Text(), "no key for given address or file");
    } else {
      ASSERT_TRUE(got) << c.query.URL.Path << ": " << got.error().Text();
      EXPECT_EQ(got->URL.Path, dir.Join(c.want));
    }
  }
}

// Follows the cache through one throttle interval and past it. The first read scans an empty
// directory, which starts the interval.
TEST(AccountCache, RescansAtMostEveryTwoSeconds) {
  TempDir dir;
  AccountCache cache(dir.path().string(), nullptr);
  EXPECT_TRUE(cache.Accounts().empty());
  WriteFile(dir.Join("a"), AddressFile(kAddrA));
  EXPECT_TRUE(cache.Accounts().empty());  // throttled
  // The store's own writes show at once.
  cache.Add(Account{kAddrB, {"keystore", dir.Join("b")}});
  // Only b shows: it was added in memory, while a is on disk but not yet scanned.
  EXPECT_EQ(Names(cache.Accounts()), (std::vector<std::string>{"b"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  // The rescan swaps the two: a is found on disk, and b is dropped because no such file was ever
  // written.
  EXPECT_EQ(Names(cache.Accounts()), (std::vector<std::string>{"a"}));
  cache.Delete(Account{kAddrA, {"keystore", dir.Join("a")}});
  // The file for a still exists, so this holds only while the interval started by the previous
  // rescan lasts.
  EXPECT_FALSE(cache.HasAddress(kAddrA));
}

}  // namespace
}  // namespace tarncore::accounts::keystore
