// Error values.
//
// An Error is either nil (no error) or one of:
//   - a sentinel: a reference to a static ErrorDef, compared by identity, e.g.
//       inline constexpr support::ErrorDef ErrNonceTooLow{"nonce too low"};
//       if (err == ErrNonceTooLow) ...
//   - a message built at run time (Error::New, Errorf), optionally wrapping a
//     cause that Is() sees through;
//   - a typed detail (a subclass of ErrorDetail) that callers can inspect with
//     As<T>() (an RPC error with a code, a genesis mismatch with two hashes).
//
// Errors are cheap to copy (a pointer and a shared pointer) and immutable, so
// they may be shared between threads freely.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace support {

// A statically allocated error definition. Its address is its identity.
struct ErrorDef {
  const char* text;
};

class Error;

// Base of run-time error payloads. Text() is the error's message (Go's
// Error()); Cause() is the wrapped error, nil if none.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
  virtual std::string Text() const = 0;
  virtual const Error* Cause() const { return nullptr; }
};

class [[nodiscard]] Error {
 public:
  // A nil error.
  Error() = default;
  // A sentinel error.
  Error(const ErrorDef& def) : def_(&def) {}  // NOLINT: implicit on purpose
  // A typed error.
  explicit Error(std::shared_ptr<const ErrorDetail> detail) : detail_(std::move(detail)) {}

  // A new error with the given text, distinct from every other error.
  static Error New(std::string text);
  // A new error with the given text that wraps cause (Is() sees the cause).
  static Error Wrap(std::string text, Error cause);

  // True when this is an error (not nil).
  explicit operator bool() const { return def_ != nullptr || detail_ != nullptr; }
  bool IsNil() const { return !static_cast<bool>(*this); }

  // The message text; "<nil>" for a nil error.
  std::string Text() const;

  // The wrapped cause, or a nil error.
  Error Cause() const;

  // The typed payload, or nullptr when this error does not carry a T.
  template <class T>
  const T* As() const {
    return dynamic_cast<const T*>(detail_.get());
  }

  // Identity: the same sentinel, or the same run-time error object.
  friend bool operator==(const Error& a, const Error& b) {
    return a.def_ == b.def_ && a.detail_ == b.detail_;
  }
  friend bool operator==(const Error& a, const ErrorDef& b) { return a.def_ == &b; }

 private:
  const ErrorDef* def_ = nullptr;
  std::shared_ptr<const ErrorDetail> detail_;
};

// True when err or any error it wraps equals target.
bool Is(const Error& err, const Error& target);

}  // namespace support
