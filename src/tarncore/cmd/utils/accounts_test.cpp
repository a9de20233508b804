/*
 * Checks MakeAddress against a real key store and MakePasswordList against real files, all under
 * one temporary directory. Both tests loop over a table of cases, and SCOPED_TRACE puts the input
 * text into a failure message. The fixture is built anew for each test and removes its directory
 * at the end, so accounts made in one test do not show up in the other.
 */
#include "tarncore/cmd/utils/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarncore/accounts/keystore/keystore.h"

namespace tarncore::cmd::utils {
namespace {

namespace fs = std::filesystem;
using accounts::keystore::KeyStore;

// The process id in the directory name keeps parallel runs apart. dir_ must stay declared before
// ks_, because members are initialised in that order and the store's path is built from dir_.
class AccountArgsTest : public ::testing::Test {
 protected:
  AccountArgsTest()
      : dir_(fs::temp_directory_path() / ("account-args-" + std::to_string(getpid()))),
        ks_(KeyStore::NewKeyStore((dir_ / "keystore").string(), accounts::keystore::kLightScryptN,
                                  accounts::keystore::kLightScryptP)) {
    fs::create_directories(dir_);
  }
  ~AccountArgsTest() override { fs::remove_all(dir_); }

  std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  fs::path dir_;
  std::shared_ptr<KeyStore> ks_;
};

TEST_F(AccountArgsTest, MakeAddressReadsHexAddressesAndIndexes) {
  ASSERT_TRUE(ks_->NewAccount("a"));
  ASSERT_TRUE(ks_->NewAccount("b"));
  // Expected accounts come from the store's own listing, since its order need not be that of
  // creation.
  const std::vector<accounts::Account> accs = ks_->Accounts();
  const std::string hex = "00000000000000000000000000000000000000aB";
  const common::Address addr = common::HexToAddress(hex);

  struct Case {
    std::string text;
    accounts::Account want;
    std::string error;
  };
  // "0x12" has the prefix but not the length of an address, so it is tried as an index and
  // refused.
  const Case cases[] = {
      {"0x" + hex, {addr, {}}, ""},
      {hex, {addr, {}}, ""},
      {"0", accs[0], ""},
      {"1", accs[1], ""},
      {"2", {}, "index 2 higher than number of accounts 2"},
      {"-1", {}, R"(invalid account address or index "-1")"},
      {"0x12", {}, R"(invalid account address or index "0x12")"},
      {"", {}, R"(invalid account address or index "")"},
      {"1 ", {}, R"(invalid account address or index "1 ")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = MakeAddress(*ks_, c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.error);
    }
  }
}

TEST_F(AccountArgsTest, MakePasswordListKeepsEveryLine) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"one", {"one"}},
      {"one\ntwo\n", {"one", "two", ""}},  // a final newline leaves an empty last entry
      {"one\r\n\r\ntwo", {"one", "", "two"}},
      {"", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = MakePasswordList(WriteFile("passwords", c.text));
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }

  // No path gives zero entries, unlike the empty file above, which gives one.
  EXPECT_EQ(MakePasswordList("").value(), std::vector<std::string>{});
  const std::string missing = (dir_ / "missing").string();
  EXPECT_EQ(MakePasswordList(missing).error().Text(),
            "Failed to read password file: open " + missing + ": No such file or directory");
  // A directory can be opened but not read, which reaches the "read" error instead of the "open"
  // one.
  EXPECT_TRUE(MakePasswordList(dir_.string()).error().Text().starts_with("Failed to read password file: read "));
}

}  // namespace
}  // namespace tarncore::cmd::utils
