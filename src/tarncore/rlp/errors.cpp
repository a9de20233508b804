/*
 * Builds the typed decoding errors and prints them. WrapStreamError turns a stream error, matched
 * by identity, into a DecodeError for one type; AddErrorContext then adds one path fragment per
 * call, from the innermost outwards. Text joins message, type and path.
 */
#include "tarncore/rlp/errors.h"

#include <memory>

#include "support/panic.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::rlp {

std::string DecodeError::Text() const {
  std::string out = "rlp: " + msg_ + " for " + type_;
  if (!ctx_.empty()) {
    out += ", decoding into ";
    // Fragments are stored innermost first, so stored "c", "b", "a" print as "abc".
    for (auto it = ctx_.rbegin(); it != ctx_.rend(); ++it) out += *it;
  }
  return out;
}

support::Error NewDecodeError(std::string msg, std::string_view type) {
  return support::Error(std::make_shared<DecodeError>(std::move(msg), std::string(type)));
}

support::Error WrapStreamError(support::Error err, std::string_view type) {
  const char* msg = nullptr;
  if (err == ErrCanonInt) msg = "non-canonical integer (leading zero bytes)";
  else if (err == ErrCanonSize) msg = "non-canonical size information";
  else if (err == ErrExpectedList) msg = "expected input list";
  else if (err == ErrExpectedString) msg = "expected input string or byte";
  else if (err == ErrUintOverflow) msg = "input string too long";
  else if (err == ErrNotAtEOL) msg = "input list has too many elements";
  // Errors without a typed message, such as ErrValueTooLarge, keep their identity for comparison.
  if (msg == nullptr) return err;
  return NewDecodeError(msg, type);
}

support::Error AddErrorContext(support::Error err, std::string_view fragment) {
  const DecodeError* de = err.As<DecodeError>();
  if (de == nullptr) return err;
  // Extends a copy, so other holders of the same error keep their path.
  std::vector<std::string> ctx = de->ctx();
  ctx.emplace_back(fragment);
  return support::Error(std::make_shared<DecodeError>(de->msg(), de->type(), std::move(ctx)));
}

void detail::TailOnNonVector(std::string_view field) {
  support::Panic("rlp: invalid struct tag \"tail\" for field " + std::string(field) + " (field type is not slice)");
}

}  // namespace tarncore::rlp
