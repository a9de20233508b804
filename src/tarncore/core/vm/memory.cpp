/*
 * Bounded reads and writes on a frame's byte store, plus a debug dump. None of these methods grows
 * the store: Resize must have made room before Set, which panics on a range that does not fit,
 * while the reads cut the range down to what exists. Get is a copy of what GetPtr returns, so both
 * follow the same limits.
 */
#include "tarncore/core/vm/memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "support/panic.h"

namespace tarncore::core::vm {

void Memory::Set(uint64_t offset, uint64_t size, std::span<const uint8_t> value) {
  // Comes before the range check so that a write of no bytes is accepted at any offset, even past
  // the end.
  if (size == 0) return;
  if (offset + size > store_.size()) support::Panic("INVALID memory: store empty");
  // A value shorter than size leaves the rest of the range as it was, without zeroing it. With
  // size 32 and a 5-byte value, 5 bytes are copied and 27 keep their contents.
  const size_t n = std::min<uint64_t>(size, value.size());
  // An empty span may hold a null pointer, which memcpy must not be given even for a length of 0.
  if (n != 0) std::memcpy(store_.data() + offset, value.data(), n);
}

std::vector<uint8_t> Memory::Get(uint64_t offset, uint64_t size) const {
  const auto p = GetPtr(offset, size);
  return {p.begin(), p.end()};
}

std::span<const uint8_t> Memory::GetPtr(uint64_t offset, uint64_t size) const {
  // The offset check also guards the subtraction below, which would wrap around if offset were
  // larger than the store.
  if (size == 0 || offset >= store_.size()) return {};
  // Cut off at the end of the store, so the result can be shorter than asked for: with 64 bytes
  // stored, offset 48 and size 32 give 16 bytes.
  return std::span<const uint8_t>(store_).subspan(offset, std::min<uint64_t>(size, store_.size() - offset));
}

void Memory::Print() const {
  std::printf("### mem %zu bytes ###\n", store_.size());
  if (store_.empty()) {
    std::printf("-- empty --\n");
  } else {
    // Prints whole 32-byte rows only. Bytes after the last full row are left out, so a store of 40
    // bytes shows one row.
    for (size_t i = 0; i + 32 <= store_.size(); i += 32) {
      std::printf("%03zu:", i);
      for (size_t j = 0; j < 32; ++j) std::printf(" %02x", store_[i + j]);
      std::printf("\n");
    }
  }
  std::printf("####################\n");
}

}  // namespace tarncore::core::vm
