// LogValue: one item of a log record's context (a key or a value).
//
// Shared by the structured logger and the small logger interface of the
// consensus-side libraries, so both accept the same `{"key", value, ...}`
// lists. Values are captured when the record is made: numbers and flags as
// they are, text-like values (strings, errors, anything with String()) as
// their text; a value that also has TerminalString() keeps that form for the
// terminal. A Lazy value is computed only when a handler writes the record.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "support/error.h"

namespace support {

class LogValue;

// A value computed only when the record is written.
struct LogLazy {
  std::function<LogValue()> fn;
};

class LogValue {
 public:
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kString, kTime, kLazy };
  using Time = std::chrono::system_clock::time_point;

  LogValue() = default;
  LogValue(std::nullptr_t) {}  // NOLINT
  LogValue(bool v) : kind_(Kind::kBool), u_(v) {}  // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  LogValue(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      i_ = v;
    } else {
      kind_ = Kind::kUint;
      u_ = v;
    }
  }
  template <class T>
    requires std::is_floating_point_v<T>
  LogValue(T v) : kind_(Kind::kFloat), f_(static_cast<double>(v)) {}  // NOLINT
  LogValue(const char* s) : kind_(Kind::kString), text_(s) {}  // NOLINT
  LogValue(std::string s) : kind_(Kind::kString), text_(std::move(s)) {}  // NOLINT
  LogValue(std::string_view s) : kind_(Kind::kString), text_(s) {}  // NOLINT
  LogValue(const Error& e) {  // NOLINT
    if (e) {
      kind_ = Kind::kString;
      text_ = e.Text();
    }
  }
  LogValue(Time t) : kind_(Kind::kTime), time_(t) {}  // NOLINT
  LogValue(LogLazy lazy) : kind_(Kind::kLazy), lazy_(std::make_shared<LogLazy>(std::move(lazy))) {}  // NOLINT
  template <class T>
    requires requires(const T& v) { { v.String() } -> std::convertible_to<std::string>; }
  LogValue(const T& v) : kind_(Kind::kString), text_(v.String()) {  // NOLINT
    if constexpr (requires { { v.TerminalString() } -> std::convertible_to<std::string>; }) {
      terminal_ = std::make_shared<const std::string>(v.TerminalString());
    }
  }
  template <class T>
  LogValue(const std::shared_ptr<T>& p) : LogValue(p ? LogValue(*p) : LogValue()) {}  // NOLINT

  Kind kind() const { return kind_; }
  bool bool_value() const { return u_ != 0; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  Time time_value() const { return time_; }
  const std::string& text() const { return text_; }
  // The terminal form, or nullptr when the value has none.
  const std::string* terminal_text() const { return terminal_.get(); }
  // Computes a lazy value (REQUIRES: kind() == kLazy).
  LogValue Resolve() const { return lazy_->fn(); }

 private:
  Kind kind_ = Kind::kNil;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  Time time_{};
  std::string text_;
  std::shared_ptr<const std::string> terminal_;
  std::shared_ptr<const LogLazy> lazy_;
};

}  // namespace support
