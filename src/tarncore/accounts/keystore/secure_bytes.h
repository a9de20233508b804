// SecureBytes: an owning byte buffer for secrets (private keys, derived keys,
// decrypted plaintext) that is wiped when it is released.
//
// The buffer is allocated once and never grows, so no stale copy of its
// contents is left behind in freed memory by a reallocation. Moving transfers
// the allocation; copying is not allowed. Wipe() clears and frees early.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace tarncore::accounts::keystore {

// Overwrites bytes with zeros in a way the compiler may not elide.
void WipeBytes(std::span<uint8_t> bytes);

class SecureBytes {
 public:
  SecureBytes() = default;
  // n zero bytes.
  explicit SecureBytes(size_t n) : data_(n ? std::make_unique<uint8_t[]>(n) : nullptr), size_(n) {}
  // A copy of bytes.
  static SecureBytes Copy(std::span<const uint8_t> bytes);

  SecureBytes(SecureBytes&& other) noexcept : data_(std::move(other.data_)), size_(other.size_) {
    other.size_ = 0;
  }
  SecureBytes& operator=(SecureBytes&& other) noexcept {
    if (this != &other) {
      Wipe();
      data_ = std::move(other.data_);
      size_ = other.size_;
      other.size_ = 0;
    }
    return *this;
  }
  SecureBytes(const SecureBytes&) = delete;
  SecureBytes& operator=(const SecureBytes&) = delete;
  ~SecureBytes() { Wipe(); }

  // Zeroes and frees the buffer; the object is empty afterwards.
  void Wipe();

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint8_t* begin() { return data(); }
  uint8_t* end() { return data() + size_; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  uint8_t operator[](size_t i) const { return data_[i]; }

  std::span<uint8_t> span() { return {data(), size_}; }
  std::span<const uint8_t> span() const { return {data(), size_}; }
  // The bytes [offset, offset + n). REQUIRES: offset + n <= size().
  std::span<const uint8_t> subspan(size_t offset, size_t n) const { return span().subspan(offset, n); }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
};

}  // namespace tarncore::accounts::keystore
