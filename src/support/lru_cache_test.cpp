#include "support/lru_cache.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<int, std::string> c(2);
  EXPECT_FALSE(c.Add(1, "a"));
  EXPECT_FALSE(c.Add(2, "b"));
  EXPECT_EQ(c.Get(1), "a");  // 1 is now the most recent
  EXPECT_TRUE(c.Add(3, "c"));
  EXPECT_FALSE(c.Contains(2));
  EXPECT_TRUE(c.Contains(1));
  EXPECT_FALSE(c.Add(1, "z"));  // replacing evicts nothing
  EXPECT_EQ(c.Get(1), "z");
  EXPECT_EQ(c.Len(), 2u);
  c.Remove(1);
  EXPECT_EQ(c.Get(1), std::nullopt);
  c.Purge();
  EXPECT_EQ(c.Len(), 0u);
}

}  // namespace
}  // namespace support
