/*
 * Splits encoded bytes into items without a stream. ReadHead classifies the first byte, checks the
 * sizes and guarantees that header and content lie within the input; Split and CountValues cut
 * their spans relying on that. Results are views into the caller's bytes, which must outlive them.
 */
#include "tarncore/rlp/split.h"

#include "tarncore/rlp/errors.h"

namespace tarncore::rlp {
namespace {

struct Head {
  Kind kind;
  uint64_t tag_size;
  uint64_t content_size;
};

// Callers pass a len from 1 to 8, so b[0] exists after the length check and the value fits 64
// bits.
support::Result<uint64_t> ReadSize(std::span<const uint8_t> b, unsigned len) {
  if (len > b.size()) return support::Fail(ErrUnexpectedEOF);
  if (b[0] == 0) return support::Fail(ErrCanonSize);
  uint64_t v = 0;
  for (unsigned i = 0; i < len; ++i) v = v << 8 | b[i];
  // Sizes up to 55 belong in the short form.
  if (v < 56) return support::Fail(ErrCanonSize);
  return v;
}

support::Result<Head> ReadHead(std::span<const uint8_t> buf) {
  if (buf.empty()) return support::Fail(ErrUnexpectedEOF);
  const uint8_t b = buf[0];
  Head h{};
  if (b < 0x80) {
    h = {Kind::Byte, 0, 1};
  } else if (b < 0xb8) {
    h = {Kind::String, 1, static_cast<uint64_t>(b - 0x80)};
    // A single byte below 0x80 is its own encoding.
    if (h.content_size == 1 && buf.size() > 1 && buf[1] < 0x80) return support::Fail(ErrCanonSize);
  } else if (b < 0xc0) {
    auto size = ReadSize(buf.subspan(1), b - 0xb7);
    if (!size) return support::Fail(size.error());
    h = {Kind::String, static_cast<uint64_t>(b - 0xb7) + 1, *size};
  } else if (b < 0xf8) {
    h = {Kind::List, 1, static_cast<uint64_t>(b - 0xc0)};
  } else {
    auto size = ReadSize(buf.subspan(1), b - 0xf7);
    if (!size) return support::Fail(size.error());
    h = {Kind::List, static_cast<uint64_t>(b - 0xf7) + 1, *size};
  }
  // Subtracting avoids overflow: a size near 2^64 plus the header would wrap around, whereas
  // tag_size never exceeds buf.size() here.
  if (h.content_size > buf.size() - h.tag_size) return support::Fail(ErrValueTooLarge);
  return h;
}

}  // namespace

support::Result<SplitResult> Split(std::span<const uint8_t> b) {
  auto h = ReadHead(b);
  if (!h) return support::Fail(h.error());
  return SplitResult{h->kind, b.subspan(h->tag_size, h->content_size), b.subspan(h->tag_size + h->content_size)};
}

support::Result<SplitResult> SplitString(std::span<const uint8_t> b) {
  auto r = Split(b);
  if (!r) return r;
  if (r->kind == Kind::List) return support::Fail(ErrExpectedString);
  return r;
}

support::Result<SplitResult> SplitList(std::span<const uint8_t> b) {
  auto r = Split(b);
  if (!r) return r;
  if (r->kind != Kind::List) return support::Fail(ErrExpectedList);
  return r;
}

support::Result<size_t> CountValues(std::span<const uint8_t> b) {
  size_t n = 0;
  while (!b.empty()) {
    auto h = ReadHead(b);
    if (!h) return support::Fail(h.error());
    // Header and content together take at least one byte, except for the empty-input case excluded
    // above, so the loop ends.
    b = b.subspan(h->tag_size + h->content_size);
    ++n;
  }
  return n;
}

}  // namespace tarncore::rlp
