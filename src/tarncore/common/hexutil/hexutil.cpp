/*
 * Converts between hex text and bytes or numbers in two stages. A Check function strips the prefix
 * and tests the shape of the text, then a digit parser produces the value. The Unmarshal methods
 * of the types assign their value only after both stages succeed, so a failed call leaves the old
 * one. The JSON variants remove the quotes and use the same path.
 */
#include "tarncore/common/hexutil/hexutil.h"

#include "support/go_format.h"
#include "support/hex.h"
#include "support/panic.h"

namespace tarncore::common::hexutil {
namespace {

bool Has0xPrefix(std::string_view s) { return s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'); }

// Digits of a data text after the prefix checks. An empty text is allowed
// here; callers decide what it means.
support::Result<std::string_view> CheckDataText(std::string_view text, bool want_prefix) {
  // The returned view points into the caller's text, which must outlive it.
  if (text.empty()) return text;
  if (Has0xPrefix(text)) {
    text.remove_prefix(2);
  } else if (want_prefix) {
    return support::Fail(ErrMissingPrefix);
  }
  // Parity is tested after the prefix is gone, so the error concerns the digits alone.
  if (text.size() % 2 != 0) return support::Fail(ErrOddLength);
  return text;
}

// out must have room for half as many bytes as there are digits; callers size or check it first.
support::Error DecodeDigits(std::string_view digits, std::span<uint8_t> out) {
  if (!support::HexDecodeTo(digits, out)) return ErrSyntax;
  return {};
}

// Digits of a quantity text; the empty text is returned as is.
support::Result<std::string_view> CheckNumberText(std::string_view text) {
  if (text.empty()) return text;
  if (!Has0xPrefix(text)) return support::Fail(ErrMissingPrefix);
  text.remove_prefix(2);
  if (text.empty()) return support::Fail(ErrEmptyNumber);
  // A single zero is a valid number, so "0x0" passes while "0x01" does not.
  if (text.size() > 1 && text[0] == '0') return support::Fail(ErrLeadingZero);
  return text;
}

// Sixteen digits of four bits fill 64 bits exactly, so the shift below cannot lose any. The length
// is tested first: an overlong text gives the range error even if it also holds a bad digit. No
// digits give 0.
support::Result<uint64_t> ParseHexUint64(std::string_view digits) {
  if (digits.size() > 16) return support::Fail(ErrUint64Range);
  uint64_t v = 0;
  for (char c : digits) {
    const int n = support::HexDigitValue(c);
    if (n < 0) return support::Fail(ErrSyntax);
    v = v << 4 | static_cast<uint64_t>(n);
  }
  return v;
}

}  // namespace

std::string Encode(std::span<const uint8_t> bytes) { return "0x" + support::HexEncode(bytes); }

support::Result<std::vector<uint8_t>> Decode(std::string_view text) {
  // The empty text has to be refused here because CheckDataText lets it through. "0x" is accepted
  // and gives no bytes.
  if (text.empty()) return support::Fail(ErrEmptyString);
  auto digits = CheckDataText(text, true);
  if (!digits) return support::Fail(digits.error());
  std::vector<uint8_t> out(digits->size() / 2);
  if (auto err = DecodeDigits(*digits, out)) return support::Fail(err);
  return out;
}

std::vector<uint8_t> MustDecode(std::string_view text) {
  auto r = Decode(text);
  if (!r) support::Panic(r.error().Text());
  return std::move(*r);
}

std::string EncodeUint64(uint64_t v) { return support::GoFormat("0x%x", v); }

support::Result<uint64_t> DecodeUint64(std::string_view text) {
  if (text.empty()) return support::Fail(ErrEmptyString);
  auto digits = CheckNumberText(text);
  if (!digits) return support::Fail(digits.error());
  return ParseHexUint64(*digits);
}

std::string EncodeBig(const support::BigInt& v) {
  if (v.Sign() == 0) return "0x0";
  // The sign goes before the prefix: -255 gives "-0xff". CheckNumberText refuses that form, so
  // negative values can be written but not read back.
  if (v.Sign() < 0) return "-0x" + v.Abs().Text(16);
  return "0x" + v.Text(16);
}

support::Error UnmarshalFixedText(std::string_view type_name, std::string_view text, std::span<uint8_t> out,
                                  bool prefix_optional) {
  auto digits = CheckDataText(text, !prefix_optional);
  if (!digits) return digits.error();
  // A 20-byte target needs exactly 40 digits after the prefix; nothing is padded or cut.
  if (digits->size() != 2 * out.size()) {
    return support::Errorf("hex string has length %d, want %d for %s", digits->size(), 2 * out.size(),
                           type_name);
  }
  return DecodeDigits(*digits, out);
}

support::Result<std::string_view> JsonStringContents(std::string_view json) {
  // The size test also rules out a lone quote, which would be both front and back.
  if (json.size() < 2 || json.front() != '"' || json.back() != '"') return support::Fail(ErrNonString);
  return json.substr(1, json.size() - 2);
}

support::Error Bytes::UnmarshalText(std::string_view text) {
  auto digits = CheckDataText(text, true);
  if (!digits) return digits.error();
  std::vector<uint8_t> out(digits->size() / 2);
  if (auto err = DecodeDigits(*digits, out)) return err;
  value = std::move(out);
  return {};
}

support::Error Big::UnmarshalText(std::string_view text) {
  auto digits = CheckNumberText(text);
  if (!digits) return digits.error();
  // 64 digits of four bits make 256 bits. Leading zeros are already refused, so the digit count
  // reflects the real size.
  if (digits->size() > 64) return ErrBig256Range;
  // This check must come before the conversion, whose result is dereferenced without a test.
  if (!support::IsHexDigits(*digits)) return ErrSyntax;
  value = digits->empty() ? support::BigInt() : *support::BigInt::FromString(*digits, 16);
  return {};
}

support::Error Uint64::UnmarshalText(std::string_view text) {
  auto digits = CheckNumberText(text);
  if (!digits) return digits.error();
  auto v = ParseHexUint64(*digits);
  if (!v) return v.error();
  value = *v;
  return {};
}

support::Error Uint::UnmarshalText(std::string_view text) {
  Uint64 wide;
  // Parsing at 64 bits first means a number of 33 to 64 bits gives ErrUintRange, while a longer
  // one keeps ErrUint64Range.
  if (auto err = wide.UnmarshalText(text)) return err;
  if (wide.value > UINT32_MAX) return ErrUintRange;
  value = static_cast<uint32_t>(wide.value);
  return {};
}

namespace {
// Works for a type with an UnmarshalText method. JSON null and bare numbers give ErrNonString,
// while a pair of quotes with nothing inside passes on the empty text.
template <class T>
support::Error UnmarshalJson(T& target, std::string_view json) {
  auto text = JsonStringContents(json);
  if (!text) return text.error();
  return target.UnmarshalText(*text);
}
}  // namespace

support::Error Bytes::UnmarshalJSON(std::string_view json) { return UnmarshalJson(*this, json); }
support::Error Big::UnmarshalJSON(std::string_view json) { return UnmarshalJson(*this, json); }
support::Error Uint64::UnmarshalJSON(std::string_view json) { return UnmarshalJson(*this, json); }
support::Error Uint::UnmarshalJSON(std::string_view json) { return UnmarshalJson(*this, json); }

}  // namespace tarncore::common::hexutil
