/*
 * Formats text by scanning a printf-style format once, left to right. GoFormatArgs copies plain
 * characters, parses each placeholder into a Spec and hands it with the next argument to
 * FormatOne, which picks a renderer by argument kind and verb. The renderers build the sign,
 * prefix and digits first and leave the width to Pad, so zero fill can go between prefix and
 * digits. Mistakes in the format become visible "%!" text in the result instead of failures.
 */
#include "support/go_format.h"

#include <fmt/format.h>

#include <cstdio>

namespace support {
namespace {

struct Spec {
  bool minus = false;  // left-justify
  bool plus = false;   // always print a sign; %+v
  bool space = false;
  bool zero = false;
  bool sharp = false;
  // -1 means not given, for width and precision alike; an explicit precision of 0 is a different
  // case.
  int width = -1;
  int precision = -1;
  char verb = 0;
};

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

std::string HexOfBytes(std::string_view bytes, bool upper, bool sharp, int precision) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  size_t n = bytes.size();
  // Precision limits the input bytes, not the hex digits: "abc" with precision 2 gives 6162.
  if (precision >= 0 && static_cast<size_t>(precision) < n) n = static_cast<size_t>(precision);
  std::string out;
  if (sharp && n > 0) out = upper ? "0X" : "0x";
  for (size_t i = 0; i < n; ++i) {
    // Without the unsigned cast, a byte of 0x80 or more could be negative where char is signed,
    // and the shift would index outside the digit table.
    const auto b = static_cast<uint8_t>(bytes[i]);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string UnsignedInBase(uint64_t v, unsigned base, bool upper) {
  const char* digits = upper ? kUpperHex : kLowerHex;
  // The loop below produces no digits for zero.
  if (v == 0) return "0";
  std::string out;
  while (v != 0) {
    out.push_back(digits[v % base]);
    v /= base;
  }
  return {out.rbegin(), out.rend()};
}

// Decimal digits (no sign) to base 16, for big integers.
std::string DecimalToHex(std::string_view dec, bool upper) {
  std::vector<uint32_t> digits;  // base 10, most significant first
  for (char c : dec) digits.push_back(static_cast<uint32_t>(c - '0'));
  const char* hex = upper ? kUpperHex : kLowerHex;
  std::string out;
  // Each round is a long division by 16: the remainder is the next hex digit, lowest first, and
  // the quotient feeds the next round. For 31, the digits 3 and 1 leave quotient 1 and remainder
  // 15, then 1 leaves remainder 1, so out is "f1" and is reversed to "1f".
  while (!(digits.empty() || (digits.size() == 1 && digits[0] == 0))) {
    std::vector<uint32_t> quotient;
    uint32_t rem = 0;
    for (uint32_t d : digits) {
      rem = rem * 10 + d;
      const uint32_t q = rem / 16;
      rem %= 16;
      // Dropping leading zeros shrinks the number each round, and an empty quotient ends the outer
      // loop.
      if (!quotient.empty() || q != 0) quotient.push_back(q);
    }
    out.push_back(hex[rem]);
    digits = std::move(quotient);
  }
  if (out.empty()) return "0";
  return {out.rbegin(), out.rend()};
}

// Widens body to spec.width and never shortens it; width counts bytes. Left-justifying wins over
// zero fill, and zeros are used only for numeric bodies.
std::string Pad(std::string body, const Spec& spec, bool numeric) {
  if (spec.width < 0 || static_cast<int>(body.size()) >= spec.width) return body;
  const size_t fill = static_cast<size_t>(spec.width) - body.size();
  if (spec.minus) return body + std::string(fill, ' ');
  if (spec.zero && numeric) {
    // Zeros go after the sign and any 0x prefix.
    size_t at = 0;
    if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) at = 1;
    // With width 8, "-0x1f" has its three zeros inserted at index 3, giving "-0x0001f".
    if (body.size() >= at + 2 && body[at] == '0' && (body[at + 1] == 'x' || body[at + 1] == 'X')) at += 2;
    body.insert(at, fill, '0');
    return body;
  }
  return std::string(fill, ' ') + body;
}

// A minus sign wins over the plus flag, which wins over the space flag.
std::string SignPrefix(bool negative, const Spec& spec) {
  if (negative) return "-";
  if (spec.plus) return "+";
  if (spec.space) return " ";
  return "";
}

// Takes sign and magnitude apart, so negative numbers print as a minus sign and the digits of the
// magnitude in each base, not as two's complement: -255 with x gives -ff.
std::string FormatInteger(bool negative, uint64_t magnitude, const Spec& spec) {
  std::string digits;
  switch (spec.verb) {
    case 'x': digits = UnsignedInBase(magnitude, 16, false); break;
    case 'X': digits = UnsignedInBase(magnitude, 16, true); break;
    case 'o': digits = UnsignedInBase(magnitude, 8, false); break;
    case 'b': digits = UnsignedInBase(magnitude, 2, false); break;
    default: digits = UnsignedInBase(magnitude, 10, false); break;
  }
  // Precision is a minimum digit count that excludes sign and prefix: 5 with precision 3 gives
  // 005.
  if (spec.precision >= 0 && static_cast<int>(digits.size()) < spec.precision) {
    digits.insert(0, static_cast<size_t>(spec.precision) - digits.size(), '0');
  }
  std::string prefix;
  if (spec.sharp && spec.verb == 'x') prefix = "0x";
  if (spec.sharp && spec.verb == 'X') prefix = "0X";
  if (spec.sharp && spec.verb == 'o') prefix = "0";
  return Pad(SignPrefix(negative, spec) + prefix + digits, spec, true);
}

std::string FormatFloat(double v, const Spec& spec) {
  const int prec = spec.precision;
  std::string body;
  switch (spec.verb) {
    case 'f':
    case 'F': body = fmt::format("{:.{}f}", v, prec < 0 ? 6 : prec); break;
    case 'e': body = fmt::format("{:.{}e}", v, prec < 0 ? 6 : prec); break;
    case 'E': body = fmt::format("{:.{}E}", v, prec < 0 ? 6 : prec); break;
    // Without a precision, fmt writes the shortest text that reads back as the same double.
    default: body = prec < 0 ? fmt::format("{}", v) : fmt::format("{:.{}g}", v, prec); break;
  }
  // A negative value already has its sign from fmt.
  if (v >= 0 && spec.plus) body.insert(0, "+");
  return Pad(std::move(body), spec, true);
}

// Renders the argument as Go would for %v.
std::string DefaultForm(const FmtArg& a) {
  switch (a.kind()) {
    case FmtArg::Kind::kNil: return "<nil>";
    case FmtArg::Kind::kBool: return a.bool_value() ? "true" : "false";
    case FmtArg::Kind::kInt: return std::to_string(a.int_value());
    case FmtArg::Kind::kUint: return std::to_string(a.uint_value());
    case FmtArg::Kind::kFloat: return fmt::format("{}", a.float_value());
    case FmtArg::Kind::kString: return a.text();
    case FmtArg::Kind::kBigInt: return a.text();
    case FmtArg::Kind::kBytes: {
      std::string out = "[";
      for (size_t i = 0; i < a.text().size(); ++i) {
        if (i) out.push_back(' ');
        out += std::to_string(static_cast<uint8_t>(a.text()[i]));
      }
      return out + "]";
    }
  }
  return {};
}

// Shows the verb, the type name and the default form, for example "%!d(string=hi)". Width and
// flags do not apply to it.
std::string BadVerb(const FmtArg& a, char verb) {
  return std::string("%!") + verb + "(" + a.type() + "=" + DefaultForm(a) + ")";
}

std::string FormatOne(const FmtArg& a, const Spec& spec) {
  const char verb = spec.verb;
  // The type name is available for any kind, so this verb is settled before the switch.
  if (verb == 'T') return Pad(a.type(), spec, false);
  switch (a.kind()) {
    case FmtArg::Kind::kNil:
      if (verb == 'v' || verb == 's') return Pad("<nil>", spec, false);
      return BadVerb(a, verb);
    case FmtArg::Kind::kBool:
      if (verb == 'v' || verb == 't') return Pad(DefaultForm(a), spec, false);
      return BadVerb(a, verb);
    case FmtArg::Kind::kInt:
    case FmtArg::Kind::kUint: {
      const bool neg = a.kind() == FmtArg::Kind::kInt && a.int_value() < 0;
      // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude 2^63 does not
      // fit in int64_t.
      const uint64_t mag = a.kind() == FmtArg::Kind::kUint ? a.uint_value()
                           : neg ? 0 - static_cast<uint64_t>(a.int_value())
                                 : static_cast<uint64_t>(a.int_value());
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'b': return FormatInteger(neg, mag, spec);
        case 'c': {
          std::string s;
          s.push_back(static_cast<char>(mag));
          return Pad(s, spec, false);
        }
        case 'q': return Pad(std::string("'") + static_cast<char>(mag) + "'", spec, false);
        default: return BadVerb(a, verb);
      }
    }
    case FmtArg::Kind::kFloat:
      switch (verb) {
        case 'v': {
          Spec g = spec;
          g.verb = 'g';
          return FormatFloat(a.float_value(), g);
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g': return FormatFloat(a.float_value(), spec);
        default: return BadVerb(a, verb);
      }
    case FmtArg::Kind::kString:
    case FmtArg::Kind::kBytes:
      switch (verb) {
        case 'v':
          // Bytes under v print as a list of decimal numbers such as [1 2]; strings continue into
          // the s case.
          if (a.kind() == FmtArg::Kind::kBytes) return Pad(DefaultForm(a), spec, false);
          [[fallthrough]];
        case 's': {
          std::string s = a.text();
          if (spec.precision >= 0 && static_cast<size_t>(spec.precision) < s.size()) s.resize(static_cast<size_t>(spec.precision));
          return Pad(std::move(s), spec, false);
        }
        case 'q': return Pad(GoQuote(a.text()), spec, false);
        case 'x':
        case 'X': return Pad(HexOfBytes(a.text(), verb == 'X', spec.sharp, spec.precision), spec, false);
        default: return BadVerb(a, verb);
      }
    case FmtArg::Kind::kBigInt: {
      // DecimalToHex accepts digits only, so the sign is split off here and put back by
      // SignPrefix.
      const bool neg = !a.text().empty() && a.text()[0] == '-';
      const std::string_view mag = std::string_view(a.text()).substr(neg ? 1 : 0);
      std::string digits;
      switch (verb) {
        case 'v':
        case 'd':
        case 's': digits = std::string(mag); break;
        case 'x':
        case 'X': digits = DecimalToHex(mag, verb == 'X'); break;
        default: return BadVerb(a, verb);
      }
      std::string prefix;
      if (spec.sharp && verb == 'x') prefix = "0x";
      if (spec.sharp && verb == 'X') prefix = "0X";
      return Pad(SignPrefix(neg, spec) + prefix + digits, spec, true);
    }
  }
  return BadVerb(a, verb);
}

}  // namespace

std::string GoFormatArgs(std::string_view format, std::span<const FmtArg> args) {
  std::string out;
  out.reserve(format.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  // Each pass handles one plain character or one whole placeholder; next moves on only when a
  // placeholder uses an argument.
  while (i < format.size()) {
    const char c = format[i];
    if (c != '%') {
      out.push_back(c);
      ++i;
      continue;
    }
    ++i;
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    Spec spec;
    // Flags may come in any order or repeat. A leading 0 is taken here as a flag, so "%08d" reads
    // as zero fill with width 8.
    for (; i < format.size(); ++i) {
      const char f = format[i];
      if (f == '-') spec.minus = true;
      else if (f == '+') spec.plus = true;
      else if (f == ' ') spec.space = true;
      else if (f == '0') spec.zero = true;
      else if (f == '#') spec.sharp = true;
      else break;
    }
    // Returns -1 when no digit is present, which keeps a missing width apart from a given one.
    auto read_number = [&]() {
      int n = -1;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        n = (n < 0 ? 0 : n * 10) + (format[i] - '0');
        ++i;
      }
      return n;
    };
    spec.width = read_number();
    if (i < format.size() && format[i] == '.') {
      ++i;
      spec.precision = read_number();
      // A dot without digits means precision 0, so "%.f" prints no decimals.
      if (spec.precision < 0) spec.precision = 0;
    }
    if (i >= format.size()) {
      out += "%!(NOVERB)";
      break;
    }
    spec.verb = format[i++];
    // A literal percent sign uses no argument, so this must come before the check for a missing
    // one.
    if (spec.verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out += std::string("%!") + spec.verb + "(MISSING)";
      continue;
    }
    out += FormatOne(args[next++], spec);
  }
  // Leftover arguments are listed with type and value, so a call with too many arguments shows up
  // in its own output.
  if (next < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = next; k < args.size(); ++k) {
      if (k != next) out += ", ";
      out += args[k].type() + "=" + DefaultForm(args[k]);
    }
    out += ")";
  }
  return out;
}

// Iterates as unsigned char so that bytes from 0x80 up fail the control-character test and are
// copied unchanged, which keeps UTF-8 text readable.
std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // Two hex digits are always written, so byte 1 becomes \x01; that is four characters and
          // the terminator, within buf.
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace support
