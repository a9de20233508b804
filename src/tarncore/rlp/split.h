// Reading items straight from a byte string, without a stream.
#pragma once

#include <cstdint>
#include <span>

#include "support/result.h"
#include "tarncore/rlp/kind.h"

namespace tarncore::rlp {

struct SplitResult {
  Kind kind;
  std::span<const uint8_t> content;  // the payload (the byte itself for Kind::Byte)
  std::span<const uint8_t> rest;     // the bytes after the item
};

// The first item of b. ErrUnexpectedEOF for empty or truncated headers,
// ErrCanonSize for non-canonical headers, ErrValueTooLarge when the content
// runs past the input.
support::Result<SplitResult> Split(std::span<const uint8_t> b);
// Split that requires a string (Byte or String): ErrExpectedString.
support::Result<SplitResult> SplitString(std::span<const uint8_t> b);
// Split that requires a list: ErrExpectedList.
support::Result<SplitResult> SplitList(std::span<const uint8_t> b);
// The number of consecutive items in b (0 for empty input); the first error
// of Split otherwise.
support::Result<size_t> CountValues(std::span<const uint8_t> b);

}  // namespace tarncore::rlp
