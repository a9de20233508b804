// SlotMap: the storage slots of one account that execution has touched,
// keyed by slot. Open addressing with linear probing over a power-of-two
// table, so that a lookup of a slot already seen is a multiply, a shift and
// a 32-byte compare or two; entries are never removed one by one (only the
// whole map goes).
//
// Each entry carries the value execution sees and two flags: dirty (written
// since the storage trie was last updated) and listed (written, or read as
// non-zero, so a storage walk shows it; a slot read as zero is only cached).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "tarncore/common/types.h"

namespace tarncore::core::state {

class SlotMap {
 public:
  struct Slot {
    common::Hash key;
    common::Hash value;
    bool used = false;
    bool dirty = false;
    bool listed = false;
    // The StateDB's access epoch in which the slot was found in the
    // accessed set (EIP-2929): a cache of that set, so a warm SLOAD is one
    // lookup. Any other value says nothing.
    uint32_t warm = 0;
  };

  SlotMap() = default;
  SlotMap(const SlotMap& other) { *this = other; }
  SlotMap& operator=(const SlotMap& other) {
    if (this == &other) return *this;
    mask_ = other.mask_;
    shift_ = other.shift_;
    size_ = other.size_;
    slots_.reset();
    if (other.slots_ != nullptr) {
      slots_ = std::make_unique<Slot[]>(mask_ + 1);
      std::copy(other.slots_.get(), other.slots_.get() + mask_ + 1, slots_.get());
    }
    return *this;
  }
  SlotMap(SlotMap&& other) noexcept { *this = std::move(other); }
  SlotMap& operator=(SlotMap&& other) noexcept {
    slots_ = std::move(other.slots_);
    mask_ = std::exchange(other.mask_, 0);
    shift_ = std::exchange(other.shift_, 64);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  size_t size() const { return size_; }

  // The entry of key, or null.
  Slot* Find(const common::Hash& key) {
    if (slots_ == nullptr) return nullptr;
    for (size_t i = Index(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) return nullptr;
      if (Same(s.key, key)) return &s;
    }
  }
  const Slot* Find(const common::Hash& key) const { return const_cast<SlotMap*>(this)->Find(key); }

  // The entry of key, added with value zero and no flags when missing.
  // Pointers to entries stay valid until the next insertion.
  Slot& Insert(const common::Hash& key) {
    if ((size_ + 1) * 4 > (mask_ + 1) * 3) Grow();
    for (size_t i = Index(key);; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (!s.used) {
        s.used = true;
        s.key = key;
        ++size_;
        return s;
      }
      if (Same(s.key, key)) return s;
    }
  }

  template <class F>
  void ForEachMutable(F&& f) {
    if (slots_ == nullptr) return;
    for (size_t i = 0; i <= mask_; ++i)
      if (slots_[i].used) f(slots_[i]);
  }
  // Calls f(slot) for every entry, in no particular order.
  template <class F>
  void ForEach(F&& f) const {
    if (slots_ == nullptr) return;
    for (size_t i = 0; i <= mask_; ++i)
      if (slots_[i].used) f(slots_[i]);
  }

 private:
  static uint64_t Word(const common::Hash& h, int i) {
    uint64_t w;
    std::memcpy(&w, h.data() + 8 * i, 8);
    return w;
  }
  static bool Same(const common::Hash& a, const common::Hash& b) {
    return ((Word(a, 0) ^ Word(b, 0)) | (Word(a, 1) ^ Word(b, 1)) | (Word(a, 2) ^ Word(b, 2)) |
            (Word(a, 3) ^ Word(b, 3))) == 0;
  }
  // Multiplicative hashing of all four words: the top bits of the product
  // depend on every bit of the key, so small slot numbers (which differ in
  // the last bytes only) spread as well as Keccak-derived ones.
  size_t Index(const common::Hash& key) const {
    const uint64_t h = (Word(key, 0) * 0xff51afd7ed558ccdull) ^ (Word(key, 1) * 0xc4ceb9fe1a85ec53ull) ^
                       Word(key, 2) ^ Word(key, 3);
    return static_cast<size_t>((h * 0x9e3779b97f4a7c15ull) >> shift_);
  }
  void Grow() {
    const size_t capacity = slots_ == nullptr ? 16 : (mask_ + 1) * 2;
    std::unique_ptr<Slot[]> old = std::move(slots_);
    const size_t old_capacity = old == nullptr ? 0 : mask_ + 1;
    slots_ = std::make_unique<Slot[]>(capacity);
    mask_ = capacity - 1;
    shift_ = 64 - std::countr_zero(capacity);
    for (size_t i = 0; i < old_capacity; ++i) {
      if (!old[i].used) continue;
      size_t j = Index(old[i].key);
      while (slots_[j].used) j = (j + 1) & mask_;
      slots_[j] = old[i];
    }
  }

  std::unique_ptr<Slot[]> slots_;
  size_t mask_ = 0;
  int shift_ = 64;
  size_t size_ = 0;
};

}  // namespace tarncore::core::state
