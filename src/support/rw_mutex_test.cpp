/*
 * Exercises writer preference under a steady load of overlapping readers, then the sharing and
 * exclusion rules through the non-blocking calls on one thread.
 */
#include "support/rw_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace support {
namespace {

// Readers that overlap without pause would keep a reader-preferring lock
// held forever; a waiting writer must still get in.
TEST(RwMutexTest, StreamOfReadersDoesNotStarveAWriter) {
  RwMutex mu;
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  // Declared last so that it is destroyed first: the threads join while mu, stop and reads still
  // exist.
  std::vector<std::jthread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop) {
        std::shared_lock l(mu);
        ++reads;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  while (reads < 20) std::this_thread::yield();
  const auto start = std::chrono::steady_clock::now();
  {
    std::unique_lock l(mu);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
  // Must precede the end of the scope, where joining would otherwise wait forever on the readers'
  // loops.
  stop = true;
}

TEST(RwMutexTest, ReadersShareAndWritersExclude) {
  RwMutex mu;
  std::shared_lock a(mu);
  EXPECT_TRUE(mu.try_lock_shared());
  // Drops just the second hold; a still has the lock shared, which is why try_lock fails next.
  mu.unlock_shared();
  EXPECT_FALSE(mu.try_lock());
  a.unlock();
  EXPECT_TRUE(mu.try_lock());
  EXPECT_FALSE(mu.try_lock_shared());
  mu.unlock();
}

}  // namespace
}  // namespace support
