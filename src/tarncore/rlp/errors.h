// Errors of the RLP decoder and encoder.
//
// Stream errors are shared values compared by identity. Typed decoding
// replaces the common ones by a DecodeError that names the Go-style type
// being decoded and the path to it, e.g.
//   rlp: input string too long for uint64, decoding into (types.txdata).AccountNonce
// Those texts reach users through OBRI logs and JSON-RPC errors: do not
// change them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace tarncore::rlp {

inline constexpr support::ErrorDef EOL{"rlp: end of list"};
inline constexpr support::ErrorDef ErrExpectedString{"rlp: expected String or Byte"};
inline constexpr support::ErrorDef ErrExpectedList{"rlp: expected List"};
inline constexpr support::ErrorDef ErrCanonInt{"rlp: non-canonical integer format"};
inline constexpr support::ErrorDef ErrCanonSize{"rlp: non-canonical size information"};
inline constexpr support::ErrorDef ErrElemTooLarge{"rlp: element is larger than containing list"};
inline constexpr support::ErrorDef ErrValueTooLarge{"rlp: value size exceeds available input length"};
inline constexpr support::ErrorDef ErrMoreThanOneValue{"rlp: input contains more than one value"};
inline constexpr support::ErrorDef ErrNotInList{"rlp: call of ListEnd outside of any list"};
inline constexpr support::ErrorDef ErrNotAtEOL{"rlp: call of ListEnd not positioned at EOL"};
inline constexpr support::ErrorDef ErrUintOverflow{"rlp: uint overflow"};
// The end of the input between top-level values, and inside an item.
inline constexpr support::ErrorDef ErrEOF{"EOF"};
inline constexpr support::ErrorDef ErrUnexpectedEOF{"unexpected EOF"};
inline constexpr support::ErrorDef ErrNegativeBigInt{"rlp: cannot encode negative *big.Int"};
// Lists nested deeper than a decoder of arbitrary shapes accepts.
inline constexpr support::ErrorDef ErrNestingTooDeep{"rlp: lists nested too deeply"};

// A typed decoding failure: "rlp: MSG for TYPE[, decoding into CTX...]".
class DecodeError final : public support::ErrorDetail {
 public:
  DecodeError(std::string msg, std::string type, std::vector<std::string> ctx = {})
      : msg_(std::move(msg)), type_(std::move(type)), ctx_(std::move(ctx)) {}

  std::string Text() const override;
  const std::string& msg() const { return msg_; }
  const std::string& type() const { return type_; }
  // Path fragments, innermost first.
  const std::vector<std::string>& ctx() const { return ctx_; }

 private:
  std::string msg_;
  std::string type_;
  std::vector<std::string> ctx_;
};

// A DecodeError with the given message for `type`.
support::Error NewDecodeError(std::string msg, std::string_view type);
// Replaces the stream errors typed decoders explain (ErrCanonInt,
// ErrCanonSize, ErrExpectedList, ErrExpectedString, ErrUintOverflow,
// ErrNotAtEOL) by a DecodeError for `type`; returns any other error as is.
support::Error WrapStreamError(support::Error err, std::string_view type);
// Adds a path fragment to a DecodeError; returns any other error as is.
support::Error AddErrorContext(support::Error err, std::string_view fragment);

}  // namespace tarncore::rlp
