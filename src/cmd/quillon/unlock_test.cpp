/*
 * Exercises account unlocking against a real key store in a temporary directory, with a scripted
 * user in place of the terminal. The fixture creates three accounts, and User builds an UnlockIO
 * that feeds typed answers and records all output in out_. The tests compare error texts, the
 * output, the number of reads and which accounts end up unlocked. Since out_ and reads_ belong to
 * the fixture, they add up over several calls within one test.
 */
#include "cmd/quillon/unlock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tarncore/accounts/keystore/keystore.h"

namespace cmd::quillon {
namespace {

namespace fs = std::filesystem;
using tarncore::accounts::Account;
using tarncore::accounts::keystore::KeyStore;

// A key store of three accounts whose passwords are "p0", "p1" and "" (in
// the store's URL order), and a user who types the given passwords.
class UnlockTest : public ::testing::Test {
 protected:
  // The process id in the path keeps test processes running at the same time out of each other's
  // key files.
  UnlockTest() : dir_(fs::temp_directory_path() / ("unlock-" + std::to_string(getpid()))) {
    ks_ = Open();
    for (const char* password : {"p0", "p1", ""}) EXPECT_TRUE(ks_->NewAccount(password));
    // Key files are named by time, so the URL order is the creation order.
    accounts_ = ks_->Accounts();
  }
  // The fixture lets go of its store before the directory under it is deleted.
  ~UnlockTest() override {
    ks_.reset();
    fs::remove_all(dir_);
  }

  // Each call builds a new store over the same directory, so a test can reopen it after changing
  // the files. The light scrypt parameters keep key encryption cheap enough for repeated attempts.
  std::shared_ptr<KeyStore> Open() {
    return KeyStore::NewKeyStore((dir_ / "keystore").string(), tarncore::accounts::keystore::kLightScryptN,
                                 tarncore::accounts::keystore::kLightScryptP);
  }

  // Answers prompts from typed, in order; fails with "EOF" after them.
  UnlockIO User(std::vector<std::string> typed) {
    // Replaces the answers but leaves reads_ alone, so a test that calls User again after reads
    // must set reads_ to 0 first. The returned UnlockIO points into the fixture and must not
    // outlive it.
    typed_ = std::move(typed);
    return UnlockIO{.out = &out_, .password = [this](std::string_view prompt) -> support::Result<std::string> {
                      out_ << prompt;
                      if (reads_ == typed_.size()) return support::Fail(support::Error::New("EOF"));
                      return typed_[reads_++];
                    }};
  }

  // One flag per account, in the order of accounts_, so {true, false, false} means only account 0
  // is unlocked.
  std::vector<bool> UnlockedSet() const {
    std::vector<bool> set;
    for (const Account& a : accounts_) set.push_back(ks_->IsUnlocked(a.Address));
    return set;
  }

  fs::path dir_;
  std::shared_ptr<KeyStore> ks_;
  std::vector<Account> accounts_;
  std::ostringstream out_;
  std::vector<std::string> typed_;
  size_t reads_ = 0;
};

// Runs whole unlock lists against password lists and checks both the error and the set of accounts
// left unlocked. The cases cover positions, blank entries, a list shorter than the entries, and
// entries that cannot be resolved.
TEST_F(UnlockTest, PasswordListEntriesFollowTheUnlockList) {
  const std::string unknown = "0x00000000000000000000000000000000000000aa";
  struct Case {
    std::string unlock;
    std::vector<std::string> passwords;
    std::vector<bool> unlocked;
    // Empty means success; the loop then expects "<nil>", the text of an error that is not set.
    std::string error;
  };
  const Case cases[] = {
      // The password file "p0\np1\n": its empty last line is the third password.
      {"0,1,2", {"p0", "p1", ""}, {true, true, true}, ""},
      // An empty entry keeps its position: account 0 takes the second password.
      {",0", {"wrong", "p0"}, {true, false, false}, ""},
      {" 1 , ,", {"p1"}, {false, true, false}, ""},
      // Entries beyond the list take its last password, so account 1 gets
      // "p0" three times.
      {"0,1", {"p0"}, {true, false, false},
       "Failed to unlock account 1 (could not decrypt key with given passphrase)"},
      {"3", {"p0"}, {false, false, false}, "Could not list accounts: index 3 higher than number of accounts 3"},
      {"x", {"p0"}, {false, false, false}, R"(Could not list accounts: invalid account address or index "x")"},
      {unknown, {"p0"}, {false, false, false},
       "Failed to unlock account " + unknown + " (no key for given address or file)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unlock);
    // Accounts unlocked by the previous case would otherwise show up in this one's result.
    for (const Account& a : accounts_) (void)ks_->Lock(a.Address);
    // The user has no answers, so a stray prompt would fail with "EOF" and also show in the final
    // checks of reads_ and out_.
    support::Error err = UnlockAccounts(*ks_, c.unlock, c.passwords, User({}));
    EXPECT_EQ(err.Text(), c.error.empty() ? "<nil>" : c.error);
    EXPECT_EQ(UnlockedSet(), c.unlocked);
  }
  EXPECT_EQ(reads_, 0u);  // a password list never prompts
  EXPECT_EQ(out_.str(), "");
}

// Checks the limit of three attempts: the right password on the third is accepted, while a fourth
// answer is never read.
TEST_F(UnlockTest, PromptsUpToThreeTimes) {
  auto unlocked = unlockAccount(*ks_, "1", 0, {}, User({"bad", "worse", "p1"}));
  ASSERT_TRUE(unlocked) << unlocked.error().Text();
  EXPECT_EQ(unlocked->account, accounts_[1]);
  EXPECT_EQ(unlocked->password, "p1");
  EXPECT_EQ(out_.str(),
            "Unlocking account 1 | Attempt 1/3\nPassphrase: "
            "Unlocking account 1 | Attempt 2/3\nPassphrase: "
            "Unlocking account 1 | Attempt 3/3\nPassphrase: ");

  // Without the reset, reading would go on at index 3 of the new answers and hand out "p0" first.
  reads_ = 0;
  auto failed = unlockAccount(*ks_, "0", 0, {}, User({"a", "b", "c", "p0"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "Failed to unlock account 0 (could not decrypt key with given passphrase)");
  EXPECT_EQ(reads_, 3u);
  EXPECT_FALSE(ks_->IsUnlocked(accounts_[0].Address));

  // Only a wrong password is worth asking again.
  reads_ = 0;
  const std::string unknown = "0x00000000000000000000000000000000000000aa";
  // The unknown address gets past account lookup and fails only in the store's unlock, so one
  // password is read before the loop gives up.
  EXPECT_EQ(unlockAccount(*ks_, unknown, 0, {}, User({"a", "b", "c"})).error().Text(),
            "Failed to unlock account " + unknown + " (no key for given address or file)");
  EXPECT_EQ(reads_, 1u);
}

// Checks the confirmation step and the wrapping of read errors; the expected text holds either the
// password or the error after "error: ".
TEST_F(UnlockTest, GetPassPhraseFailures) {
  struct Case {
    std::vector<std::string> typed;
    bool confirmation;
    std::string result;
  };
  const Case cases[] = {
      {{"x", "x"}, true, "x"},
      {{"x", "y"}, true, "error: Passphrases do not match"},
      {{}, false, "error: Failed to read passphrase: EOF"},
      {{"x"}, true, "error: Failed to read passphrase confirmation: EOF"},
  };
  for (const Case& c : cases) {
    reads_ = 0;
    // An empty prompt leaves out the heading line, so only the password prompts reach the output.
    auto got = getPassPhrase("", c.confirmation, 0, {}, User(c.typed));
    EXPECT_EQ(got ? *got : "error: " + got.error().Text(), c.result);
  }
  // The output of all four cases in a row: the third stops after its first prompt because nothing
  // was typed, the others reach the repeat prompt.
  EXPECT_EQ(out_.str(), "Passphrase: Repeat passphrase: Passphrase: Repeat passphrase: Passphrase: "
                        "Passphrase: Repeat passphrase: ");
}

// Checks that an address held by two key files is settled by trying the password on them, and that
// a password opening neither gives the recovery's own error.
TEST_F(UnlockTest, AmbiguousAddressTriesEveryKeyFile) {
  // A second copy of account 0's key file, sorted after the first.
  const Account& original = accounts_[0];
  const std::string copy = original.URL.Path + "-copy";
  fs::copy_file(original.URL.Path, copy);
  // Reopened so that the store reads both files; accounts_ still holds the entries listed before
  // the copy, which keeps original valid.
  ks_ = Open();
  const std::string address = original.Address.Hex();

  auto unlocked = unlockAccount(*ks_, address, 0, {"p0"}, User({}));
  ASSERT_TRUE(unlocked) << unlocked.error().Text();
  // The password opens both files, so getting the original back shows that the first match wins.
  EXPECT_EQ(unlocked->account, original);
  EXPECT_TRUE(ks_->IsUnlocked(original.Address));
  EXPECT_EQ(out_.str(), "Multiple key files exist for address " + support::GoFormat("%x", original.Address) +
                            ":\n"
                            "   keystore://" + original.URL.Path + "\n"
                            "   keystore://" + copy + "\n"
                            "Testing your passphrase against all of them...\n"
                            "Your passphrase unlocked keystore://" + original.URL.Path + "\n"
                            "In order to avoid this warning, you need to remove the following duplicate key files:\n"
                            "   keystore://" + copy + "\n");

  (void)ks_->Lock(original.Address);
  // The error comes without the "Failed to unlock account" prefix, since recovery errors are
  // passed on unchanged.
  EXPECT_EQ(unlockAccount(*ks_, address, 0, {"wrong"}, User({})).error().Text(),
            "None of the listed files could be unlocked.");
  EXPECT_FALSE(ks_->IsUnlocked(original.Address));
}

}  // namespace
}  // namespace cmd::quillon
