// Stream: a decoding cursor over an encoded byte string.
//
// A stream reads items from the front of its input, entering and leaving
// lists; every size read from a header is checked against the bytes left in
// the enclosing list and in the input before anything is read or allocated,
// so a hostile length prefix costs nothing. The decoder accepts only the
// canonical form: every value has exactly one accepted encoding.
//
// Views returned by Bytes and Raw point into the input and stay valid as long
// as the input does. A stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/error.h"
#include "support/result.h"
#include "tarncore/rlp/errors.h"
#include "tarncore/rlp/kind.h"

namespace tarncore::rlp {

class Stream {
 public:
  struct Item {
    rlp::Kind kind;
    uint64_t size;  // payload bytes; 0 for Kind::Byte
  };

  Stream() = default;
  explicit Stream(std::span<const uint8_t> input) { Reset(input); }

  // Starts over on new input: no open lists, nothing peeked.
  void Reset(std::span<const uint8_t> input);

  // The kind and size of the next item, without consuming it. Repeated calls
  // return the same answer (and the same error) until the item is consumed.
  // Errors: EOL at the end of the current list; ErrEOF at the end of the
  // input between top-level values; ErrCanonSize for a non-canonical header;
  // ErrElemTooLarge / ErrValueTooLarge when the size exceeds the enclosing
  // list / the input.
  support::Result<Item> Kind();

  // The next string's bytes (a Byte item yields its single byte).
  // ErrExpectedString for a list; ErrCanonSize for a one-byte string below 0x80.
  support::Result<std::span<const uint8_t>> Bytes();
  // The next item with its header, exactly as encoded.
  support::Result<std::span<const uint8_t>> Raw();
  // The next integer of at most `bits` bits (a multiple of 8, at most 64).
  // ErrCanonInt for leading zeros or 0x00; ErrCanonSize for a one-byte value
  // below 0x80 in a string; ErrUintOverflow when it does not fit.
  support::Result<uint64_t> Uint(unsigned bits = 64);
  // 0x80 false, 0x01 true, else "rlp: invalid boolean value: %d".
  support::Result<bool> Bool();
  // Enters the next list; returns its payload size. ErrExpectedList otherwise.
  support::Result<uint64_t> List();
  // Leaves the current list, which must be fully consumed: ErrNotInList,
  // ErrNotAtEOL.
  support::Error ListEnd();

  // Forgets the peeked item. After Kind reported an empty string or list,
  // this consumes it (its header has been read); optional values decode an
  // empty item as "absent" this way.
  void DropPeeked() { peeked_ = false; }

  // Open lists.
  size_t depth() const { return stack_.size(); }
  // Unread bytes of the input.
  size_t remaining() const { return input_.size() - pos_; }

 private:
  struct ListPos {
    uint64_t pos;   // bytes consumed inside the list
    uint64_t size;  // payload size
  };

  support::Result<Item> ReadKind();
  // Accounts for n bytes about to be read at the cursor; re-arms the peek.
  support::Error WillRead(uint64_t n);
  support::Result<uint64_t> ReadSize(unsigned len);

  std::span<const uint8_t> input_;
  size_t pos_ = 0;
  std::vector<ListPos> stack_;
  bool peeked_ = false;
  Item item_{};
  uint8_t byteval_ = 0;
  support::Error kinderr_;
};

}  // namespace tarncore::rlp
