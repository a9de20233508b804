/*
 * Builds compact JSON by appending straight to the caller's string. The flag need_comma_ is the
 * state carried from call to call: a key or value first goes through Separate, which writes a
 * comma if something precedes it at the same level. No stack of open containers is kept, so
 * balancing Begin and End calls and giving each key one value is up to the caller. Keys and string
 * values share AppendJsonString, which copies runs of plain bytes in bulk and escapes the rest.
 */
#include "support/json_writer.h"

#include <array>

#include <fmt/format.h>

namespace support {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  const char esc[6] = {'\\', 'u', kHexDigits[(code >> 12) & 0xf], kHexDigits[(code >> 8) & 0xf],
                       kHexDigits[(code >> 4) & 0xf], kHexDigits[code & 0xf]};
  out.append(esc, 6);
}

// Length of the valid UTF-8 sequence at s[i] (2 to 4), or 0 when the bytes
// there are not one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The bounds check comes first, so a sequence cut off by the end of s counts as invalid and
  // nothing past the end is read.
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80; };
  // 0xc0 and 0xc1 could only start overlong forms of ASCII, so they end at the final return 0, as
  // do stray continuation bytes.
  if (b0 >= 0xc2 && b0 <= 0xdf) return cont(1) ? 2 : 0;
  if (b0 >= 0xe0 && b0 <= 0xef) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xe0 && b1 < 0xa0) return 0;  // overlong
    if (b0 == 0xed && b1 > 0x9f) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xf0 && b0 <= 0xf4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xf0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xf4 && b1 > 0x8f) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Bytes copied into a JSON string as they are: printable ASCII other than
// the quote, the backslash and the HTML-sensitive <, > and &.
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();

}  // namespace

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes copied unchanged
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (kPlainByte[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t n = Utf8SequenceLength(s, i);
      if (n == 3 && c == 0xe2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
        // U+2028 and U+2029 end lines in JavaScript.
        out.append(s.data() + plain, i - plain);
        // The last byte is 0xa8 or 0xa9 here, and its low bit picks the code point: 0xa9 gives
        // 0x2029.
        AppendUnicodeEscape(out, 0x2028 | (static_cast<unsigned char>(s[i + 2]) & 1));
        i += 3;
        plain = i;
      } else if (n == 0) {
        out.append(s.data() + plain, i - plain);
        out.append("\\ufffd");
        // Skipping a single byte lets decoding resume at the next one, so a valid character right
        // after a bad byte survives.
        ++i;
        plain = i;
      } else {
        i += n;
      }
      continue;
    }
    out.append(s.data() + plain, i - plain);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      default: AppendUnicodeEscape(out, c); break;
    }
    ++i;
    plain = i;
  }
  out.append(s.data() + plain, s.size() - plain);
  out.push_back('"');
}

// Sets the flag for the next item after using it for this one; callers that open a container or
// write a key clear it again.
void JsonWriter::Separate() {
  if (need_comma_) out_.push_back(',');
  need_comma_ = true;
}

JsonWriter& JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_.push_back('}');
  // The closed container is itself a value of the outer level, so what follows needs a comma even
  // if the container was empty.
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view name) {
  Separate();
  AppendJsonString(out_, name);
  out_.push_back(':');
  // Keeps the value's own Separate from putting a comma after the colon; that call then sets the
  // flag, so the next key gets one.
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::Null() {
  Separate();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::Bool(bool b) {
  Separate();
  out_.append(b ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  Separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

JsonWriter& JsonWriter::Uint(uint64_t v) {
  Separate();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

JsonWriter& JsonWriter::Double(double v) {
  Separate();
  // Shortest text that reads back as the same double.
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

JsonWriter& JsonWriter::Number(std::string_view text) {
  Separate();
  out_.append(text);
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  Separate();
  AppendJsonString(out_, s);
  return *this;
}

std::string& JsonWriter::ValueOut() {
  Separate();
  return out_;
}

JsonWriter& JsonWriter::Raw(std::string_view json) {
  Separate();
  out_.append(json);
  return *this;
}

}  // namespace support
