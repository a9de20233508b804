/*
 * Checks on two-entry caches that lookups and replacements change the eviction order, and that
 * GetOrAdd calls its factory just for absent keys.
 */
#include "support/lru_cache.h"

#include <gtest/gtest.h>

namespace support {
namespace {

TEST(LruCache, EvictsTheLeastRecentlyUsed) {
  LruCache<int, std::string> c(2);
  EXPECT_FALSE(c.Add(1, "a"));
  EXPECT_FALSE(c.Add(2, "b"));
  EXPECT_EQ(c.Get(1), "a");  // 1 is now the most recent
  // The Get above moved 1 to the front, so the third key pushes out 2, although 1 was inserted
  // first.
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

TEST(LruCache, GetOrAddMakesOnlyWhatIsMissing) {
  LruCache<int, std::string> c(2);
  int made = 0;
  const auto make = [&] {
    ++made;
    return std::string("new");
  };
  EXPECT_FALSE(c.Add(1, "a"));
  EXPECT_EQ(c.GetOrAdd(1, make), "a");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(c.GetOrAdd(2, make), "new");
  EXPECT_EQ(c.GetOrAdd(3, make), "new");  // evicts 1, the least recent
  // The hit on 1 left the counter at 0; the misses on 2 and 3 each added one.
  EXPECT_EQ(made, 2);
  EXPECT_FALSE(c.Contains(1));
  EXPECT_EQ(c.Len(), 2u);
}

}  // namespace
}  // namespace support
