/*
 * Exercises key file writing and reading on a real directory tree: permission bits, replacement of
 * an existing file, failed writes and the size limit. Each test works in a TempDir of its own, and
 * Mode and Entries ask the file system directly, so the checks do not rely on the code under test.
 */
#include "tarncore/accounts/keystore/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/hex.h"
#include "tarncore/accounts/keystore/testutil.h"

namespace tarncore::accounts::keystore {
namespace {

namespace fs = std::filesystem;
using testutil::TempDir;

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission, set-id and sticky bits and drops the file type, so a directory
  // compares as plain 0700.
  return st.st_mode & 07777;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // directory_iterator promises no order, so the names are sorted before they are compared with a
  // fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(WriteKeyFile, OwnerOnlyAtomicReplace) {
  TempDir dir;
  const std::string keydir = dir.Join("nested/keystore");
  const std::string path = keydir + "/UTC--key";
  // The returned error converts to true on failure, so ASSERT_FALSE here means that the write
  // succeeded.
  ASSERT_FALSE(WriteKeyFile(path, support::AsBytes("first")));
  EXPECT_EQ(Mode(keydir), 0700u);
  EXPECT_EQ(Mode(dir.Join("nested")), 0700u);
  EXPECT_EQ(Mode(path), 0600u);
  ASSERT_FALSE(WriteKeyFile(path, support::AsBytes("second")));
  EXPECT_EQ(ReadKeyFile(path).value(), "second");
  // No temporary file is left behind.
  EXPECT_EQ(Entries(keydir), std::vector<std::string>{"UTC--key"});
}

TEST(WriteKeyFile, FailureLeavesNothing) {
  TempDir dir;
  testutil::WriteFile(dir.Join("file"), "x");
  // The key directory's place is taken by a file.
  EXPECT_TRUE(WriteKeyFile(dir.Join("file/key"), support::AsBytes("k")));
  // The target name is taken by a directory: the rename fails.
  fs::create_directory(dir.Join("taken"));
  EXPECT_TRUE(WriteKeyFile(dir.Join("taken"), support::AsBytes("k")));
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"file", "taken"}));
}

TEST(ReadKeyFile, RefusesOversizedFiles) {
  TempDir dir;
  // One byte over the limit is the smallest size that must be refused.
  testutil::WriteFile(dir.Join("big"), std::string(kMaxKeyFileSize + 1, ' '));
  auto got = ReadKeyFile(dir.Join("big"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Text(), "read " + dir.Join("big") + ": file too large");
  EXPECT_FALSE(ReadKeyFile(dir.Join("missing")));
}

}  // namespace
}  // namespace tarncore::accounts::keystore
