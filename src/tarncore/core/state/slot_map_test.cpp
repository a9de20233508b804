/*
 * Checks that SlotMap keeps every entry through the rehashing that growth brings, answers null for
 * missing keys, and gives copied and moved maps entries of their own.
 */
#include "tarncore/core/state/slot_map.h"

#include <gtest/gtest.h>

#include "tarncore/crypto/crypto.h"

namespace tarncore::core::state {
namespace {

using common::Hash;

// Writes v big-endian into the last 8 bytes: 258 gives h[30] = 1 and h[31] = 2.
Hash Small(uint64_t v) {
  Hash h;
  for (int i = 0; i < 8; ++i) h[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return h;
}

// Small slot numbers (which differ in their last bytes only) and Keccak
// hashes of them, as compiled contracts use, through many growths.
TEST(SlotMap, FindsEveryKeyThroughGrowth) {
  SlotMap m;
  std::vector<Hash> keys;
  for (uint64_t i = 0; i < 600; ++i) {
    keys.push_back(Small(i));
    keys.push_back(crypto::Keccak256Hash(Small(i)));
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    SlotMap::Slot& s = m.Insert(keys[i]);
    EXPECT_EQ(s.value, Hash());
    s.value = Small(i + 1);
  }
  EXPECT_EQ(m.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    const SlotMap::Slot* s = m.Find(keys[i]);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(s->value, Small(i + 1));
    // Insert checks for growth before it looks the key up. The 1200 entries are under three
    // quarters of 2048 slots, so nothing moves here and s stays valid.
    EXPECT_EQ(&m.Insert(keys[i]), s);  // no second entry
  }
  EXPECT_EQ(m.size(), keys.size());
  EXPECT_EQ(m.Find(Small(600)), nullptr);
  EXPECT_EQ(SlotMap().Find(Small(0)), nullptr);

  size_t seen = 0;
  m.ForEach([&](const SlotMap::Slot&) { ++seen; });
  EXPECT_EQ(seen, keys.size());
}

TEST(SlotMap, CopiesAreIndependent) {
  SlotMap a;
  a.Insert(Small(1)).value = Small(10);
  SlotMap b = a;
  b.Insert(Small(1)).value = Small(20);
  b.Insert(Small(2));
  EXPECT_EQ(a.Find(Small(1))->value, Small(10));
  EXPECT_EQ(a.Find(Small(2)), nullptr);
  SlotMap c = std::move(b);
  EXPECT_EQ(c.Find(Small(1))->value, Small(20));
  EXPECT_EQ(c.size(), 2u);
}

}  // namespace
}  // namespace tarncore::core::state
