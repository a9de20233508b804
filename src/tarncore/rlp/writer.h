// The byte format and the low-level encoder.
//
//   first byte   item
//   0x00..0x7f   that single byte (a one-byte string)
//   0x80..0xb7   string of (b - 0x80) bytes, 0..55
//   0xb8..0xbf   (b - 0xb7) bytes of big-endian length, then the string
//   0xc0..0xf7   list whose payload is (b - 0xc0) bytes, 0..55
//   0xf8..0xff   (b - 0xf7) bytes of big-endian payload length, then the items
//
// Everything hashed or stored on disk uses this format: do not change it.
//
// Writer appends encoded items to a caller-owned buffer. Lists are written
// header first, so the caller computes the payload length up front (the
// *Length functions, or rlp::Length of codec.h). The only failure of encoding
// (a negative big integer) is kept in the writer and read once at the end.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"

namespace tarncore::rlp {

using Bytes = std::vector<uint8_t>;

// Bytes of a header for a payload of `payload` bytes: 1, or 1 + the length
// of the big-endian length.
constexpr size_t HeaderLength(uint64_t payload) {
  if (payload < 56) return 1;
  size_t n = 1;
  while (payload > 0) {
    ++n;
    payload >>= 8;
  }
  return n;
}
// Payload plus its list header.
constexpr uint64_t ListSize(uint64_t payload) { return payload + HeaderLength(payload); }

// Encoded sizes of the primitive values.
constexpr size_t UintLength(uint64_t v) {
  if (v < 0x80) return 1;
  size_t n = 0;
  for (; v > 0; v >>= 8) ++n;
  return 1 + n;
}
constexpr size_t StringLength(std::span<const uint8_t> s) {
  if (s.size() == 1 && s[0] < 0x80) return 1;
  return HeaderLength(s.size()) + s.size();
}
size_t BigIntLength(const support::BigInt& v);

class Writer {
 public:
  // Appends to out, which must outlive the writer.
  explicit Writer(Bytes& out) : out_(out) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Bytes& out() { return out_; }
  // The first failure recorded, nil if none.
  const support::Error& error() const { return err_; }
  void Fail(support::Error err) {
    if (!err_) err_ = std::move(err);
  }

  void AppendListHeader(uint64_t payload) { AppendHeader(payload, 0xc0); }
  void AppendStringHeader(uint64_t payload) { AppendHeader(payload, 0x80); }
  void AppendUint(uint64_t v);
  void AppendBool(bool v) { out_.push_back(v ? 0x01 : 0x80); }
  void AppendString(std::span<const uint8_t> s);
  void AppendString(std::string_view s) {
    AppendString(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  // The magnitude as an integer; a negative value fails the writer with
  // "rlp: cannot encode negative *big.Int".
  void AppendBigInt(const support::BigInt& v);
  // Bytes that already form one complete encoded item.
  void AppendRaw(std::span<const uint8_t> raw) { out_.insert(out_.end(), raw.begin(), raw.end()); }

 private:
  void AppendHeader(uint64_t payload, uint8_t short_base);

  Bytes& out_;
  support::Error err_;
};

}  // namespace tarncore::rlp
