/*
 * Decodes by moving one cursor, pos_, through input_, while stack_ keeps the consumed and total
 * bytes of each open list. Kind reads a header once and caches the outcome, item or error; Bytes,
 * Raw, Uint and List start from that cached item, so the cursor already stands just after the
 * header when they run. WillRead charges bytes to the innermost list before they are read, and
 * ListEnd charges a finished list to its parent.
 */
#include "tarncore/rlp/stream.h"

#include "support/go_format.h"
#include "tarncore/rlp/writer.h"

namespace tarncore::rlp {

void Stream::Reset(std::span<const uint8_t> input) {
  input_ = input;
  pos_ = 0;
  stack_.clear();
  peeked_ = false;
  kinderr_ = {};
}

// Only the innermost list is charged. Its pos never passes its size, so the subtraction cannot
// wrap. Moving pos_ is left to the caller.
support::Error Stream::WillRead(uint64_t n) {
  peeked_ = false;
  if (!stack_.empty()) {
    ListPos& top = stack_.back();
    if (n > top.size - top.pos) return ErrElemTooLarge;
    top.pos += n;
  }
  if (n > remaining()) return ErrValueTooLarge;
  return {};
}

// Takes 1 to 8 length bytes, so v cannot overflow. A leading zero, or a length that fits the
// one-byte header, is refused: b8 38 gives 56, but b8 37 fails.
support::Result<uint64_t> Stream::ReadSize(unsigned len) {
  if (auto err = WillRead(len)) return support::Fail(err);
  if (input_[pos_] == 0) {
    pos_ += len;
    return support::Fail(ErrCanonSize);
  }
  uint64_t v = 0;
  for (unsigned i = 0; i < len; ++i) v = v << 8 | input_[pos_ + i];
  pos_ += len;
  if (v < 56) return support::Fail(ErrCanonSize);
  return v;
}

support::Result<Stream::Item> Stream::ReadKind() {
  if (auto err = WillRead(1)) {
    // Between top-level values the end of the input is the plain end.
    if (stack_.empty()) return support::Fail(ErrEOF);
    return support::Fail(err);
  }
  const uint8_t b = input_[pos_++];
  byteval_ = 0;
  if (b < 0x80) {
    byteval_ = b;
    return Item{rlp::Kind::Byte, 0};
  }
  if (b < 0xb8) return Item{rlp::Kind::String, static_cast<uint64_t>(b - 0x80)};
  if (b < 0xc0) {
    auto size = ReadSize(b - 0xb7);
    if (!size) return support::Fail(size.error());
    return Item{rlp::Kind::String, *size};
  }
  if (b < 0xf8) return Item{rlp::Kind::List, static_cast<uint64_t>(b - 0xc0)};
  auto size = ReadSize(b - 0xf7);
  if (!size) return support::Fail(size.error());
  return Item{rlp::Kind::List, *size};
}

support::Result<Stream::Item> Stream::Kind() {
  if (peeked_) {
    if (kinderr_) return support::Fail(kinderr_);
    return item_;
  }
  // The end of a list is not cached; it is worked out again on each call until ListEnd pops the
  // list.
  if (!stack_.empty() && stack_.back().pos == stack_.back().size) return support::Fail(EOL);
  auto item = ReadKind();
  // Must follow ReadKind, because WillRead clears the flag inside it.
  peeked_ = true;
  if (!item) {
    kinderr_ = item.error();
    return support::Fail(kinderr_);
  }
  item_ = *item;
  kinderr_ = {};
  if (stack_.empty()) {
    if (item_.size > remaining()) kinderr_ = ErrValueTooLarge;
  } else if (item_.size > stack_.back().size - stack_.back().pos) {
    kinderr_ = ErrElemTooLarge;
  }
  if (kinderr_) return support::Fail(kinderr_);
  return item_;
}

support::Result<std::span<const uint8_t>> Stream::Bytes() {
  auto item = Kind();
  if (!item) return support::Fail(item.error());
  switch (item->kind) {
    case rlp::Kind::Byte:
      peeked_ = false;
      // The header byte is the value itself and is already consumed, hence pos_ - 1.
      return input_.subspan(pos_ - 1, 1);
    case rlp::Kind::String: {
      if (auto err = WillRead(item->size)) return support::Fail(err);
      const auto out = input_.subspan(pos_, item->size);
      pos_ += item->size;
      // For example 81 05 is refused, since 05 alone encodes the same string.
      if (out.size() == 1 && out[0] < 0x80) return support::Fail(ErrCanonSize);
      return out;
    }
    case rlp::Kind::List:
      break;
  }
  return support::Fail(ErrExpectedString);
}

support::Result<std::span<const uint8_t>> Stream::Raw() {
  auto item = Kind();
  if (!item) return support::Fail(item.error());
  if (item->kind == rlp::Kind::Byte) {
    peeked_ = false;
    return input_.subspan(pos_ - 1, 1);
  }
  // Kind accepted only canonical headers, so the header as written is the
  // one the header rule would write.
  const size_t start = pos_ - HeaderLength(item->size);
  if (auto err = WillRead(item->size)) return support::Fail(err);
  pos_ += item->size;
  return input_.subspan(start, pos_ - start);
}

support::Result<uint64_t> Stream::Uint(unsigned bits) {
  auto item = Kind();
  if (!item) return support::Fail(item.error());
  switch (item->kind) {
    case rlp::Kind::Byte:
      if (byteval_ == 0) return support::Fail(ErrCanonInt);
      peeked_ = false;
      return byteval_;
    case rlp::Kind::String: {
      // Tested before any payload is read, so an oversized item stays peeked.
      if (item->size > bits / 8) return support::Fail(ErrUintOverflow);
      if (auto err = WillRead(item->size)) return support::Fail(err);
      const auto payload = input_.subspan(pos_, item->size);
      pos_ += item->size;
      if (payload.empty()) return 0;
      if (payload.size() == 1) {
        if (payload[0] < 0x80) return support::Fail(ErrCanonSize);
        return payload[0];
      }
      // A longer payload must start with a nonzero byte: 82 04 00 gives 4 * 256 = 1024, while 82
      // 00 04 is refused.
      if (payload[0] == 0) return support::Fail(ErrCanonInt);
      uint64_t v = 0;
      for (uint8_t b : payload) v = v << 8 | b;
      return v;
    }
    case rlp::Kind::List:
      break;
  }
  return support::Fail(ErrExpectedString);
}

support::Result<bool> Stream::Bool() {
  auto v = Uint(8);
  if (!v) return support::Fail(v.error());
  if (*v > 1) return support::Fail(support::Errorf("rlp: invalid boolean value: %d", *v));
  return *v == 1;
}

support::Result<uint64_t> Stream::List() {
  auto item = Kind();
  if (!item) return support::Fail(item.error());
  if (item->kind != rlp::Kind::List) return support::Fail(ErrExpectedList);
  peeked_ = false;
  // The parent was charged for the header only; the payload follows in ListEnd. Kind has already
  // checked that it fits.
  stack_.push_back(ListPos{0, item->size});
  return item->size;
}

support::Error Stream::ListEnd() {
  if (stack_.empty()) return ErrNotInList;
  const ListPos top = stack_.back();
  if (top.pos != top.size) return ErrNotAtEOL;
  stack_.pop_back();
  peeked_ = false;
  // In c4 c2 01 02 03 the outer list has counted 1 byte for the inner header; adding 2 makes 3 of
  // 4, which leaves 03 to read.
  if (!stack_.empty()) stack_.back().pos += top.size;
  return {};
}

}  // namespace tarncore::rlp
