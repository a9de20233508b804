// AccessList: the accounts and storage slots a transaction has accessed
// (EIP-2929). A listed slot's address is always listed. The StateDB journals
// every addition and undoes it with Delete*, newest first.
//
// Both sets are flat open-addressing tables over keys kept in insertion
// order: a lookup is a multiply and a compare or two (the machine asks on
// every SLOAD), and as keys are only ever removed newest first, removing one
// just empties its table entry (no older key's probe passes through it,
// since the table is always rebuilt in insertion order).
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "tarncore/common/types.h"

namespace tarncore::core::state {

namespace access_list_detail {

inline uint64_t Word(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}
inline uint64_t Tail(const uint8_t* p) {
  uint32_t w;
  std::memcpy(&w, p, 4);
  return w;
}
inline uint64_t Mix(const common::Address& a) {
  const uint8_t* p = a.data();
  return (Word(p) * 0xff51afd7ed558ccdull) ^ (Word(p + 8) * 0xc4ceb9fe1a85ec53ull) ^ Tail(p + 16);
}
inline uint64_t Mix(const common::Hash& h) {
  const uint8_t* p = h.data();
  return (Word(p) * 0x9fb21c651e98df25ull) ^ (Word(p + 8) * 0xd6e8feb86659fd93ull) ^ Word(p + 16) ^ Word(p + 24);
}

struct SlotKey {
  common::Address address;
  common::Hash slot;
  bool operator==(const SlotKey& o) const { return slot == o.slot && address == o.address; }
};
inline uint64_t Mix(const SlotKey& k) { return Mix(k.address) ^ Mix(k.slot); }

// A set whose keys are removed newest first only.
template <class Key>
class StackSet {
 public:
  bool Contains(const Key& k) const { return !table_.empty() && table_[Position(k)] != 0; }
  // Whether k was added (false: it was there).
  bool Insert(const Key& k) {
    if ((keys_.size() + 1) * 2 > table_.size()) Grow();
    const size_t i = Position(k);
    if (table_[i] != 0) return false;
    keys_.push_back(k);
    table_[i] = static_cast<uint32_t>(keys_.size());
    return true;
  }
  // Removes k, which must be the newest key.
  void EraseNewest(const Key& k) {
    assert(!keys_.empty() && keys_.back() == k);
    table_[Position(k)] = 0;
    keys_.pop_back();
  }
  void Clear() {
    keys_.clear();
    table_.clear();
  }

 private:
  // The entry holding k, or the empty one where it would go.
  size_t Position(const Key& k) const {
    const size_t mask = table_.size() - 1;
    for (size_t i = static_cast<size_t>((Mix(k) * 0x9e3779b97f4a7c15ull) >> shift_);; i = (i + 1) & mask) {
      const uint32_t at = table_[i];
      if (at == 0 || keys_[at - 1] == k) return i;
    }
  }
  void Grow() {
    const size_t capacity = table_.empty() ? 16 : table_.size() * 2;
    table_.assign(capacity, 0);
    shift_ = 64 - std::countr_zero(capacity);
    for (size_t n = 0; n < keys_.size(); ++n) table_[Position(keys_[n])] = static_cast<uint32_t>(n + 1);
  }

  std::vector<Key> keys_;        // in insertion order
  std::vector<uint32_t> table_;  // 0: empty; else a key's index + 1
  int shift_ = 64;
};

}  // namespace access_list_detail

class AccessList {
 public:
  bool ContainsAddress(const common::Address& addr) const { return addresses_.Contains(addr); }
  bool ContainsSlot(const common::Address& addr, const common::Hash& slot) const {
    return slots_.Contains({addr, slot});
  }
  // Whether the address was added (false: it was listed).
  bool AddAddress(const common::Address& addr) { return addresses_.Insert(addr); }
  // Whether the address and whether the slot were added.
  std::pair<bool, bool> AddSlot(const common::Address& addr, const common::Hash& slot) {
    const bool address_added = addresses_.Insert(addr);
    return {address_added, slots_.Insert({addr, slot})};
  }
  // Undo, newest addition first.
  void DeleteAddress(const common::Address& addr) { addresses_.EraseNewest(addr); }
  void DeleteSlot(const common::Address& addr, const common::Hash& slot) { slots_.EraseNewest({addr, slot}); }
  void Clear() {
    addresses_.Clear();
    slots_.Clear();
  }

 private:
  access_list_detail::StackSet<common::Address> addresses_;
  access_list_detail::StackSet<access_list_detail::SlotKey> slots_;
};

}  // namespace tarncore::core::state
