// Typed RLP encoding and decoding.
//
// How to make a type RLP-encodable
// --------------------------------
// Built in: unsigned integers and bool, support::BigInt (non-negative),
// std::string and std::vector<uint8_t> (byte strings), std::array<uint8_t, N>
// and fixed-size byte values such as common::Hash (strings of exactly N
// bytes), std::vector<T> and std::array<T, N> (lists), std::optional<T>,
// RawValue (one pre-encoded item, copied as is) and Value (any item).
//
// A record (encoded as the list of its fields, in order) names itself and
// lists its fields, once, for the encoder and the decoder alike:
//
//   struct TxData {
//     uint64_t nonce = 0;
//     support::BigInt price;
//     std::optional<common::Address> recipient;
//     std::vector<Log> logs;
//
//     static constexpr std::string_view kTypeName = "types.txdata";  // for errors
//     template <class Self, class Fields>
//     static void RlpFields(Self& self, Fields&& f) {
//       f("AccountNonce", self.nonce);
//       f("Price", self.price);
//       f("Recipient", self.recipient, rlp::kNil);  // 0x80 / 0xc0 decode as absent
//       f("Logs", self.logs, rlp::kTail);           // last field: the rest of the list
//     }
//   };
//
// A type with its own format provides instead (any subset that it needs):
//   static constexpr std::string_view kTypeName = "...";
//   size_t RlpLength() const;                     // bytes EncodeRLP appends
//   void EncodeRLP(rlp::Writer& w) const;         // appends one complete item
//   support::Error DecodeRLP(rlp::Stream& s);     // reads one complete item
//
// Then: rlp::EncodeToBytes(v), rlp::Encode(buf, v) (appends),
// rlp::Length(v) (to reserve or to size a list header), rlp::DecodeBytes(in, v)
// (exactly one value), rlp::Decode(stream, v) (the next value).
//
// Decoding checks every size against the input before reading and never
// allocates from a declared size. A failed decode may leave the target
// partly filled.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/rlp/errors.h"
#include "tarncore/rlp/stream.h"
#include "tarncore/rlp/writer.h"

namespace tarncore::rlp {

// Field options of a record.
enum FieldOption : unsigned {
  kNil = 1,   // an empty string or list decodes as an absent optional
  kTail = 2,  // the last field, a vector: takes the remaining list elements
  // A trailing optional: absent when the list ends before it, and then not
  // encoded at all (only such fields may follow it). Headers grow this way.
  kOptional = 4,
  // An empty string decodes as an absent optional; an empty list is decoded
  // as the value (and fails for a string-shaped one), so that the absent
  // value has one encoding.
  kNilString = 8,
};

// The codec of a type: Name, Length, Append, Decode. Specialised below for
// the built-in shapes; a type without one is not RLP-serializable.
template <class T, class Enable = void>
struct Codec;

template <class T>
concept Encodable = requires(const T& v, Writer& w) {
  { Codec<T>::Length(v) } -> std::convertible_to<size_t>;
  Codec<T>::Append(w, v);
};

// The type's name in error texts ("uint64", "*big.Int", "[]uint8", "types.txdata").
template <class T>
std::string TypeName() {
  return Codec<T>::Name();
}

template <class T>
size_t Length(const T& v) {
  return Codec<T>::Length(v);
}

template <class T>
void Append(Writer& w, const T& v) {
  Codec<T>::Append(w, v);
}

// Appends the encoding of v to out. Fails only for a negative big integer
// (out then holds a partial encoding).
template <class T>
support::Error Encode(Bytes& out, const T& v) {
  out.reserve(out.size() + Length(v));
  Writer w(out);
  Append(w, v);
  return w.error();
}

template <class T>
support::Result<Bytes> EncodeToBytes(const T& v) {
  Bytes out;
  if (auto err = Encode(out, v)) return support::Fail(err);
  return out;
}

// Decodes the next value of the stream into v.
template <class T>
support::Error Decode(Stream& s, T& v) {
  support::Error err = Codec<T>::Decode(s, v);
  if (const DecodeError* de = err.As<DecodeError>(); de != nullptr && !de->ctx().empty()) {
    err = AddErrorContext(std::move(err), "(" + TypeName<T>() + ")");
  }
  return err;
}

// Decodes exactly one value from in: ErrMoreThanOneValue if bytes remain.
template <class T>
support::Error DecodeBytes(std::span<const uint8_t> in, T& v) {
  Stream s(in);
  if (auto err = Decode(s, v)) return err;
  if (s.remaining() > 0) return ErrMoreThanOneValue;
  return {};
}

// A list of the given items, for hand-written encoders.
template <class... Ts>
size_t ListPayloadLength(const Ts&... items) {
  return (size_t{0} + ... + Length(items));
}
template <class... Ts>
void AppendList(Writer& w, const Ts&... items) {
  w.AppendListHeader(ListPayloadLength(items...));
  (Append(w, items), ...);
}
template <class... Ts>
support::Result<Bytes> EncodeListToBytes(const Ts&... items) {
  Bytes out;
  const size_t payload = ListPayloadLength(items...);
  out.reserve(ListSize(payload));
  Writer w(out);
  AppendList(w, items...);
  if (w.error()) return support::Fail(w.error());
  return out;
}

// ---------------------------------------------------------------------------
// Built-in shapes.

namespace detail {

template <class T>
constexpr const char* UintName() {
  if constexpr (sizeof(T) == 1) return "uint8";
  else if constexpr (sizeof(T) == 2) return "uint16";
  else if constexpr (sizeof(T) == 4) return "uint32";
  else return "uint64";
}

template <class T>
concept FixedByteValue = requires(T& t, const T& c) {
  { T::kLength } -> std::convertible_to<size_t>;
  { T::kTypeName } -> std::convertible_to<std::string_view>;
  { t.data() } -> std::same_as<uint8_t*>;
  { c.data() } -> std::same_as<const uint8_t*>;
};

template <class T>
concept OwnCodec = requires { T::kTypeName; } &&
                   (requires(const T& c, Writer& w) { c.EncodeRLP(w); { c.RlpLength() } -> std::convertible_to<size_t>; } ||
                    requires(T& t, Stream& s) { { t.DecodeRLP(s) } -> std::same_as<support::Error>; });

struct ProbeFields {
  template <class F>
  void operator()(std::string_view, F&, unsigned = 0) {}
};
template <class T>
concept Record = requires(T& t, ProbeFields& p) { T::RlpFields(t, p); } && requires { T::kTypeName; };

// A fixed byte array of N bytes: a string of exactly N bytes.
template <size_t N>
support::Error DecodeByteArray(Stream& s, uint8_t* out, std::string_view type) {
  auto item = s.Kind();
  if (!item) return item.error();
  switch (item->kind) {
    case Kind::Byte: {
      if constexpr (N == 0) return NewDecodeError("input string too long", type);
      if constexpr (N > 1) return NewDecodeError("input string too short", type);
      auto b = s.Bytes();
      if (!b) return WrapStreamError(b.error(), type);
      if constexpr (N == 1) out[0] = (*b)[0];
      return {};
    }
    case Kind::String: {
      if (item->size > N) return NewDecodeError("input string too long", type);
      if (item->size < N) return NewDecodeError("input string too short", type);
      auto b = s.Bytes();
      if (!b) return WrapStreamError(b.error(), type);
      std::copy(b->begin(), b->end(), out);
      return {};
    }
    case Kind::List:
      break;
  }
  return WrapStreamError(ErrExpectedString, type);
}

// Decodes list elements into v until the end of the current list.
template <class T>
support::Error DecodeElems(Stream& s, std::vector<T>& v) {
  v.clear();
  for (size_t i = 0;; ++i) {
    v.emplace_back();
    support::Error err = Codec<T>::Decode(s, v.back());
    if (err == EOL) {
      v.pop_back();
      return {};
    }
    if (err) return AddErrorContext(std::move(err), "[" + std::to_string(i) + "]");
  }
}

template <class T>
size_t ElemsLength(const std::vector<T>& v) {
  size_t n = 0;
  for (const auto& e : v) n += Codec<T>::Length(e);
  return n;
}

template <class T>
void AppendElems(Writer& w, const std::vector<T>& v) {
  for (const auto& e : v) Codec<T>::Append(w, e);
}

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsByteArray : std::false_type {};
template <size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, size_t N>
struct IsArray<std::array<T, N>> : std::bool_constant<!std::is_same_v<T, uint8_t>> {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// Decodes an optional whose empty item means "absent".
template <class T>
support::Error DecodeNilOptional(Stream& s, std::optional<T>& v, bool string_only) {
  auto item = s.Kind();
  if (!item || (item->size == 0 && (string_only ? item->kind == Kind::String : item->kind != Kind::Byte))) {
    s.DropPeeked();
    v.reset();
    return item ? support::Error() : item.error();
  }
  if (!v) v.emplace();
  return Codec<T>::Decode(s, *v);
}

// A record that marks a non-vector field kTail is a programming error.
[[noreturn]] void TailOnNonVector(std::string_view field);

struct LengthFields {
  size_t n = 0;
  template <class F>
  void operator()(std::string_view name, const F& f, unsigned opts = 0) {
    if constexpr (IsVector<F>::value) {
      if (opts & kTail) {
        n += ElemsLength(f);
        return;
      }
    } else if (opts & kTail) {
      TailOnNonVector(name);
    }
    if constexpr (IsOptional<F>::value) {
      if ((opts & kOptional) && !f) return;
    }
    n += Codec<F>::Length(f);
  }
};

struct AppendFields {
  Writer& w;
  template <class F>
  void operator()(std::string_view, const F& f, unsigned opts = 0) {
    if constexpr (IsVector<F>::value) {
      if (opts & kTail) {
        AppendElems(w, f);
        return;
      }
    }
    if constexpr (IsOptional<F>::value) {
      if ((opts & kOptional) && !f) return;
    }
    Codec<F>::Append(w, f);
  }
};

struct DecodeFields {
  Stream& s;
  std::string_view type;
  support::Error err;
  template <class F>
  void operator()(std::string_view name, F& f, unsigned opts = 0) {
    if (err) return;
    support::Error e;
    if constexpr (IsVector<F>::value) {
      if (opts & kTail) {
        err = AddErrorContext(DecodeElems(s, f), "." + std::string(name));
        return;
      }
    }
    if constexpr (IsOptional<F>::value) {
      if (opts & kOptional) {
        auto item = s.Kind();
        if (!item && item.error() == EOL) {
          f.reset();
          return;
        }
      }
      e = (opts & (kNil | kNilString)) ? DecodeNilOptional(s, f, (opts & kNilString) != 0) : Codec<F>::Decode(s, f);
    } else {
      e = Codec<F>::Decode(s, f);
    }
    if (e == EOL) {
      err = NewDecodeError("too few elements", type);
    } else if (e) {
      err = AddErrorContext(std::move(e), "." + std::string(name));
    }
  }
};

}  // namespace detail

template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>)
struct Codec<T> {
  static std::string Name() { return detail::UintName<T>(); }
  static size_t Length(T v) { return UintLength(v); }
  static void Append(Writer& w, T v) { w.AppendUint(v); }
  static support::Error Decode(Stream& s, T& v) {
    auto r = s.Uint(8 * sizeof(T));
    if (!r) return WrapStreamError(r.error(), Name());
    v = static_cast<T>(*r);
    return {};
  }
};

template <>
struct Codec<bool> {
  static std::string Name() { return "bool"; }
  static size_t Length(bool) { return 1; }
  static void Append(Writer& w, bool v) { w.AppendBool(v); }
  static support::Error Decode(Stream& s, bool& v) {
    auto r = s.Bool();
    if (!r) return WrapStreamError(r.error(), Name());
    v = *r;
    return {};
  }
};

template <>
struct Codec<support::BigInt> {
  static std::string Name() { return "*big.Int"; }
  static size_t Length(const support::BigInt& v) { return BigIntLength(v); }
  static void Append(Writer& w, const support::BigInt& v) { w.AppendBigInt(v); }
  static support::Error Decode(Stream& s, support::BigInt& v) {
    auto b = s.Bytes();
    if (!b) return WrapStreamError(b.error(), Name());
    if (!b->empty() && (*b)[0] == 0) return WrapStreamError(ErrCanonInt, Name());
    v = support::BigInt::FromBytes(*b);
    return {};
  }
};

template <>
struct Codec<std::vector<uint8_t>> {
  static std::string Name() { return "[]uint8"; }
  static size_t Length(const std::vector<uint8_t>& v) { return StringLength(v); }
  static void Append(Writer& w, const std::vector<uint8_t>& v) { w.AppendString(v); }
  static support::Error Decode(Stream& s, std::vector<uint8_t>& v) {
    auto b = s.Bytes();
    if (!b) return WrapStreamError(b.error(), Name());
    v.assign(b->begin(), b->end());
    return {};
  }
};

template <>
struct Codec<std::string> {
  static std::string Name() { return "string"; }
  static size_t Length(const std::string& v) { return StringLength(support_bytes(v)); }
  static void Append(Writer& w, const std::string& v) { w.AppendString(std::string_view(v)); }
  static support::Error Decode(Stream& s, std::string& v) {
    auto b = s.Bytes();
    if (!b) return WrapStreamError(b.error(), Name());
    v.assign(b->begin(), b->end());
    return {};
  }

 private:
  static std::span<const uint8_t> support_bytes(const std::string& v) {
    return {reinterpret_cast<const uint8_t*>(v.data()), v.size()};
  }
};

template <size_t N>
struct Codec<std::array<uint8_t, N>> {
  static std::string Name() { return "[" + std::to_string(N) + "]uint8"; }
  static size_t Length(const std::array<uint8_t, N>& v) { return StringLength(v); }
  static void Append(Writer& w, const std::array<uint8_t, N>& v) { w.AppendString(v); }
  static support::Error Decode(Stream& s, std::array<uint8_t, N>& v) {
    return detail::DecodeByteArray<N>(s, v.data(), Name());
  }
};

template <detail::FixedByteValue T>
struct Codec<T> {
  static std::string Name() { return std::string(T::kTypeName); }
  static size_t Length(const T& v) { return StringLength(std::span<const uint8_t>(v.data(), T::kLength)); }
  static void Append(Writer& w, const T& v) { w.AppendString(std::span<const uint8_t>(v.data(), T::kLength)); }
  static support::Error Decode(Stream& s, T& v) { return detail::DecodeByteArray<T::kLength>(s, v.data(), Name()); }
};

template <class T>
  requires(!std::same_as<T, uint8_t>)
struct Codec<std::vector<T>> {
  static std::string Name() { return "[]" + TypeName<T>(); }
  static size_t Length(const std::vector<T>& v) { return ListSize(detail::ElemsLength(v)); }
  static void Append(Writer& w, const std::vector<T>& v) {
    w.AppendListHeader(detail::ElemsLength(v));
    detail::AppendElems(w, v);
  }
  static support::Error Decode(Stream& s, std::vector<T>& v) {
    auto size = s.List();
    if (!size) return WrapStreamError(size.error(), Name());
    if (auto err = detail::DecodeElems(s, v)) return err;
    return s.ListEnd();
  }
};

template <class T, size_t N>
  requires(!std::same_as<T, uint8_t>)
struct Codec<std::array<T, N>> {
  static std::string Name() { return "[" + std::to_string(N) + "]" + TypeName<T>(); }
  static size_t Payload(const std::array<T, N>& v) {
    size_t n = 0;
    for (const auto& e : v) n += Codec<T>::Length(e);
    return n;
  }
  static size_t Length(const std::array<T, N>& v) { return ListSize(Payload(v)); }
  static void Append(Writer& w, const std::array<T, N>& v) {
    w.AppendListHeader(Payload(v));
    for (const auto& e : v) Codec<T>::Append(w, e);
  }
  static support::Error Decode(Stream& s, std::array<T, N>& v) {
    auto size = s.List();
    if (!size) return WrapStreamError(size.error(), Name());
    for (size_t i = 0; i < N; ++i) {
      support::Error err = Codec<T>::Decode(s, v[i]);
      if (err == EOL) return NewDecodeError("input list has too few elements", Name());
      if (err) return AddErrorContext(std::move(err), "[" + std::to_string(i) + "]");
    }
    return WrapStreamError(s.ListEnd(), Name());
  }
};

template <class T>
struct Codec<std::optional<T>> {
  static constexpr bool kEmptyString = detail::FixedByteValue<T> || detail::IsByteArray<T>::value;
  static constexpr bool kEmptyList = detail::Record<T> || detail::IsArray<T>::value;
  static constexpr bool kEmptyItem = kEmptyString || kEmptyList;

  static std::string Name() { return "*" + TypeName<T>(); }
  // An absent value encodes as an empty string for byte arrays, an empty
  // list for records and other lists, else as the zero value of T.
  static size_t Length(const std::optional<T>& v) {
    if (v) return Codec<T>::Length(*v);
    if constexpr (kEmptyItem) return 1;
    else return Codec<T>::Length(T{});
  }
  static void Append(Writer& w, const std::optional<T>& v) {
    if (v) {
      Codec<T>::Append(w, *v);
    } else if constexpr (kEmptyString) {
      w.AppendStringHeader(0);
    } else if constexpr (kEmptyList) {
      w.AppendListHeader(0);
    } else {
      Codec<T>::Append(w, T{});
    }
  }
  static support::Error Decode(Stream& s, std::optional<T>& v) {
    if (!v) v.emplace();
    return Codec<T>::Decode(s, *v);
  }
};

template <detail::Record T>
struct Codec<T> {
  static std::string Name() { return std::string(T::kTypeName); }
  static size_t Payload(const T& v) {
    detail::LengthFields f;
    T::RlpFields(v, f);
    return f.n;
  }
  static size_t Length(const T& v) { return ListSize(Payload(v)); }
  static void Append(Writer& w, const T& v) {
    w.AppendListHeader(Payload(v));
    detail::AppendFields f{w};
    T::RlpFields(v, f);
  }
  static support::Error Decode(Stream& s, T& v) {
    auto size = s.List();
    if (!size) return WrapStreamError(size.error(), Name());
    detail::DecodeFields f{s, T::kTypeName, {}};
    T::RlpFields(v, f);
    if (f.err) return f.err;
    return WrapStreamError(s.ListEnd(), Name());
  }
};

template <detail::OwnCodec T>
  requires(!detail::Record<T>)
struct Codec<T> {
  static std::string Name() { return std::string(T::kTypeName); }
  static size_t Length(const T& v) { return v.RlpLength(); }
  static void Append(Writer& w, const T& v) { v.EncodeRLP(w); }
  static support::Error Decode(Stream& s, T& v) { return v.DecodeRLP(s); }
};

}  // namespace tarncore::rlp
