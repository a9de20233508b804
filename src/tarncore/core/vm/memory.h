// Memory: the byte-addressed scratch space of one frame. It only grows, and
// the interpreter grows it only after the gas for the new size was paid.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace tarncore::core::vm {

class Memory {
 public:
  // Appends zero bytes up to size; never shrinks.
  void Resize(uint64_t size) {
    if (store_.size() < size) store_.resize(size);
  }
  // Copies the first size bytes of value (all of it if shorter) to offset.
  // The range must already be allocated.
  void Set(uint64_t offset, uint64_t size, std::span<const uint8_t> value);
  // A copy of size bytes at offset; empty when size is 0 or offset is past
  // the end.
  std::vector<uint8_t> Get(uint64_t offset, uint64_t size) const;
  // The same bytes without copying (valid until the next Resize).
  std::span<const uint8_t> GetPtr(uint64_t offset, uint64_t size) const;

  size_t Len() const { return store_.size(); }
  const std::vector<uint8_t>& Data() const { return store_; }
  uint8_t* data() { return store_.data(); }
  // Debug dump to standard output.
  void Print() const;

  // Total memory fee charged so far in this frame.
  uint64_t last_gas_cost = 0;

 private:
  std::vector<uint8_t> store_;
};

}  // namespace tarncore::core::vm
