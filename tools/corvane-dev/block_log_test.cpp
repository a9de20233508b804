/*
 * Runs the block log against real files: reading back after a reopen, recovery from a cut tail,
 * refusal of earlier damage, and the body limit. Each test closes its log by leaving a scope
 * before it opens or alters the file again. Append returns an error that is true on failure, so
 * ASSERT_FALSE around it expects success.
 */
#include "corvane-dev/block_log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvane_dev {
namespace {

class BlockLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep simultaneous runs apart; remove_all clears what an aborted
    // run left under the same name.
    dir_ = std::filesystem::temp_directory_path() /
           ("blocklog-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "blocks.log").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Time and both hashes vary with the height, so reading the wrong record would fail the
  // comparison.
  static Block MakeBlock(uint64_t height, std::vector<std::string> txs) {
    Block b;
    b.chain_id = "test";
    b.height = height;
    b.time = 1000 + height;
    b.last_block_hash.fill(static_cast<uint8_t>(height));
    b.app_hash = {1, 2, static_cast<uint8_t>(height)};
    b.txs = std::move(txs);
    return b;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(BlockLogTest, AppendsReadsAndReopens) {
  // A log may start above height 1. The blocks cover no transactions, one with a zero byte, and a
  // long one.
  const Block blocks[] = {MakeBlock(5, {}), MakeBlock(6, {"a=1", std::string("\0\xff", 2)}),
                          MakeBlock(7, {std::string(100000, 'x')})};
  {
    auto log = BlockLog::Open(path_);
    ASSERT_TRUE(log) << log.error().Text();
    EXPECT_EQ((*log)->last_height(), 0u);
    for (const Block& b : blocks) ASSERT_FALSE((*log)->Append(b));
    EXPECT_TRUE((*log)->Append(MakeBlock(9, {})));  // heights are consecutive
  }
  auto log = BlockLog::Open(path_);
  ASSERT_TRUE(log);
  EXPECT_EQ((*log)->first_height(), 5u);
  EXPECT_EQ((*log)->last_height(), 7u);
  for (const Block& b : blocks) {
    auto got = (*log)->Read(b.height);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, b);
    EXPECT_EQ(got->ComputeHash(), b.ComputeHash());
  }
  EXPECT_FALSE((*log)->Read(4));
  EXPECT_FALSE((*log)->Read(8));
}

TEST_F(BlockLogTest, TornTailIsCutAndCorruptMiddleIsRefused) {
  {
    auto log = BlockLog::Open(path_);
    ASSERT_TRUE(log);
    for (uint64_t h = 1; h <= 3; ++h) ASSERT_FALSE((*log)->Append(MakeBlock(h, {"k=" + std::to_string(h)})));
  }
  const auto full = std::filesystem::file_size(path_);
  // Block 3's length field now reaches past the end of the file, so Open drops the record and
  // height 3 is free again.
  std::filesystem::resize_file(path_, full - 3);  // a crash in the middle of block 3
  {
    auto log = BlockLog::Open(path_);
    ASSERT_TRUE(log) << log.error().Text();
    EXPECT_EQ((*log)->last_height(), 2u);
    ASSERT_FALSE((*log)->Append(MakeBlock(3, {"k=again"})));
    EXPECT_EQ((*log)->Read(3)->txs, std::vector<std::string>{"k=again"});
  }
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    // Offset 20 is in the time field: 8 bytes of record header, 1 of version and 8 of height come
    // first. The checksum fails while the intact length shows more records behind, so Open refuses
    // the file instead of cutting it.
    f.seekp(20);  // inside block 1's body
    f.put('\x55');
  }
  auto log = BlockLog::Open(path_);
  ASSERT_FALSE(log);
  EXPECT_NE(log.error().Text().find("corrupt"), std::string::npos) << log.error().Text();
}

TEST_F(BlockLogTest, RefusesARecordItCouldNotOpen) {
  constexpr size_t kLimit = 256;
  {
    auto log = BlockLog::Open(path_, kLimit);
    ASSERT_TRUE(log);
    ASSERT_FALSE((*log)->Append(MakeBlock(1, {"k=1"})));
    // The transaction alone fills the 256 bytes and the other fields exceed them. Nothing is
    // written, so height 2 can still be appended below.
    support::Error err = (*log)->Append(MakeBlock(2, {std::string(kLimit, 'x')}));
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("more than the log's limit"), std::string::npos) << err.Text();
    ASSERT_FALSE((*log)->Append(MakeBlock(2, {"k=2"})));
  }
  auto log = BlockLog::Open(path_, kLimit);
  ASSERT_TRUE(log) << log.error().Text();
  EXPECT_EQ((*log)->last_height(), 2u);
  EXPECT_EQ((*log)->Read(2)->txs, std::vector<std::string>{"k=2"});
}

}  // namespace
}  // namespace corvane_dev
