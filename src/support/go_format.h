// GoFormat: printf-style formatting with the placeholder rules of the texts
// this system prints and returns (messages, errors, logs):
//
//   %v %+v  a value in its default form      %d  decimal integer
//   %s      text                             %q  double-quoted, escaped text
//   %x %X   hexadecimal (numbers, text, bytes) %t  boolean
//   %f %e %g floating point                  %c  character   %b %o  base 2, 8
//   %T      the value's type name            %%  a literal percent sign
//
// Flags "-", "+", " ", "0", "#", a width and a precision are honoured. A
// placeholder without an argument prints "%!d(MISSING)", a verb that does not
// fit the argument prints "%!d(string=hi)", and unused arguments are listed as
// "%!(EXTRA type=value, ...)", so a mistake in a format never throws.
//
// Arguments convert to FmtArg: built-in numbers, bool, text, byte vectors and
// spans, Error, nullptr, anything with a String() member, and any type with a
// free function `support::FmtArg FmtArgOf(const T&)` found by argument-
// dependent lookup.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/error.h"

namespace support {

class FmtArg {
 public:
  enum class Kind { kNil, kBool, kInt, kUint, kFloat, kString, kBytes, kBigInt };

  static FmtArg Nil(std::string type = "<nil>") { return FmtArg(Kind::kNil, std::move(type)); }
  static FmtArg Bool(bool v) { FmtArg a(Kind::kBool, "bool"); a.u_ = v; return a; }
  static FmtArg Int(int64_t v, std::string type = "int") { FmtArg a(Kind::kInt, std::move(type)); a.i_ = v; return a; }
  static FmtArg Uint(uint64_t v, std::string type = "uint64") { FmtArg a(Kind::kUint, std::move(type)); a.u_ = v; return a; }
  static FmtArg Float(double v, std::string type = "float64") { FmtArg a(Kind::kFloat, std::move(type)); a.f_ = v; return a; }
  static FmtArg String(std::string v, std::string type = "string") { FmtArg a(Kind::kString, std::move(type)); a.s_ = std::move(v); return a; }
  static FmtArg Bytes(std::span<const uint8_t> v, std::string type = "[]uint8") {
    FmtArg a(Kind::kBytes, std::move(type));
    a.s_.assign(v.begin(), v.end());
    return a;
  }
  // An arbitrary-precision integer given as its decimal text (optional "-").
  static FmtArg BigInt(std::string decimal, std::string type = "*big.Int") {
    FmtArg a(Kind::kBigInt, std::move(type));
    a.s_ = std::move(decimal);
    return a;
  }

  Kind kind() const { return kind_; }
  const std::string& type() const { return type_; }
  bool bool_value() const { return u_ != 0; }
  int64_t int_value() const { return i_; }
  uint64_t uint_value() const { return u_; }
  double float_value() const { return f_; }
  // Text for kString, raw bytes for kBytes, decimal digits for kBigInt.
  const std::string& text() const { return s_; }

 private:
  FmtArg(Kind k, std::string type) : kind_(k), type_(std::move(type)) {}
  Kind kind_;
  std::string type_;
  int64_t i_ = 0;
  uint64_t u_ = 0;
  double f_ = 0;
  std::string s_;
};

namespace fmt_detail {

template <class T>
concept HasFmtArgOf = requires(const T& v) {
  { FmtArgOf(v) } -> std::same_as<FmtArg>;
};
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};

template <class T>
constexpr const char* IntTypeName() {
  if constexpr (std::is_same_v<T, int8_t>) return "int8";
  else if constexpr (std::is_same_v<T, int16_t>) return "int16";
  else if constexpr (std::is_same_v<T, int32_t>) return "int";
  else if constexpr (std::is_same_v<T, uint8_t>) return "uint8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "uint16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "uint32";
  else if constexpr (std::is_signed_v<T>) return "int64";
  else return "uint64";
}

}  // namespace fmt_detail

template <class T>
FmtArg ToFmtArg(const T& v) {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, FmtArg>) {
    return v;
  } else if constexpr (std::is_same_v<D, bool>) {
    return FmtArg::Bool(v);
  } else if constexpr (std::is_same_v<D, char>) {
    return FmtArg::Int(static_cast<unsigned char>(v), "int32");
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    return FmtArg::Int(v, fmt_detail::IntTypeName<D>());
  } else if constexpr (std::is_integral_v<D>) {
    return FmtArg::Uint(v, fmt_detail::IntTypeName<D>());
  } else if constexpr (std::is_floating_point_v<D>) {
    return FmtArg::Float(static_cast<double>(v));
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return FmtArg::Nil();
  } else if constexpr (std::is_same_v<D, Error>) {
    return v ? FmtArg::String(v.Text(), "error") : FmtArg::Nil();
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    return FmtArg::String(std::string(std::string_view(v)));
  } else if constexpr (std::is_convertible_v<const D&, std::span<const uint8_t>>) {
    return FmtArg::Bytes(std::span<const uint8_t>(v));
  } else if constexpr (fmt_detail::HasFmtArgOf<D>) {
    return FmtArgOf(v);
  } else if constexpr (fmt_detail::HasString<D>) {
    return FmtArg::String(std::string(v.String()), "stringer");
  } else {
    static_assert(sizeof(D) == 0, "type cannot be formatted: give it String() or FmtArgOf()");
  }
}

// Formats with pre-converted arguments.
std::string GoFormatArgs(std::string_view format, std::span<const FmtArg> args);

template <class... Args>
std::string GoFormat(std::string_view format, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    return GoFormatArgs(format, {});
  } else {
    const FmtArg converted[] = {ToFmtArg(args)...};
    return GoFormatArgs(format, converted);
  }
}

// An error whose text is GoFormat(format, args...).
template <class... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error::New(GoFormat(format, args...));
}

// The text Go's %q produces for s: double quotes, with \" \\ \n \r \t and
// \xNN (or \uNNNN for non-printable code points) escapes.
std::string GoQuote(std::string_view s);

}  // namespace support
