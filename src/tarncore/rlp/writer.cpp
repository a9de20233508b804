/*
 * Writes headers, integers and strings in their shortest form, so that the strict checks of the
 * decoder accept them.
 */
#include "tarncore/rlp/writer.h"

#include <array>

#include "tarncore/rlp/errors.h"

namespace tarncore::rlp {

// With base 0xc0 and payload 1024, n is 2, so the output is f9 04 00: 0xc0 + 55 + 2, then the
// length, high byte first.
void Writer::AppendHeader(uint64_t payload, uint8_t short_base) {
  if (payload < 56) {
    out_.push_back(static_cast<uint8_t>(short_base + payload));
    return;
  }
  // Long form: base + 55 + the count of length bytes, then the length.
  const size_t n = HeaderLength(payload) - 1;
  out_.push_back(static_cast<uint8_t>(short_base + 55 + n));
  for (size_t i = n; i-- > 0;) out_.push_back(static_cast<uint8_t>(payload >> (8 * i)));
}

void Writer::AppendUint(uint64_t v) {
  if (v == 0) {
    out_.push_back(0x80);
  } else if (v < 0x80) {
    out_.push_back(static_cast<uint8_t>(v));
  } else {
    const size_t n = UintLength(v) - 1;
    out_.push_back(static_cast<uint8_t>(0x80 + n));
    for (size_t i = n; i-- > 0;) out_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
}

void Writer::AppendString(std::span<const uint8_t> s) {
  if (s.size() == 1 && s[0] < 0x80) {
    out_.push_back(s[0]);
    return;
  }
  AppendStringHeader(s.size());
  out_.insert(out_.end(), s.begin(), s.end());
}

// Must agree with AppendBigInt, because list headers are written from lengths computed beforehand.
// Zero has 0 bits and takes one byte; 128 has 8 bits and takes two.
size_t BigIntLength(const support::BigInt& v) {
  const size_t bits = v.BitLen();
  if (bits <= 7) return 1;
  const size_t n = (bits + 7) / 8;
  return HeaderLength(n) + n;
}

void Writer::AppendBigInt(const support::BigInt& v) {
  if (v.Sign() < 0) {
    Fail(ErrNegativeBigInt);
    return;
  }
  const size_t bits = v.BitLen();
  if (bits <= 64) {
    AppendUint(v.LowUint64());
    return;
  }
  // At least 65 bits remain here, so n is 9 or more and the single-byte form cannot apply.
  const size_t n = (bits + 7) / 8;
  AppendStringHeader(n);
  const size_t at = out_.size();
  out_.resize(at + n);
  v.FillBytes(std::span<uint8_t>(out_.data() + at, n));
}

}  // namespace tarncore::rlp
