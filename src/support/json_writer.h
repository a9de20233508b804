// JsonWriter: compact JSON output in the order the caller writes it.
//
// Keys come out exactly in call order (our messages have fixed key orders).
// Strings are escaped so the text is safe to embed in HTML: "<", ">" and "&"
// become \u003c, \u003e and \u0026, as do U+2028 and U+2029; control
// characters other than \n, \r and \t become \u00XX; bytes that are not valid
// UTF-8 become \ufffd. Commas are placed automatically.
//
// The writer appends to a caller-owned string and allocates nothing else.
// Not thread-safe; a writer is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

class JsonWriter {
 public:
  // Appends to out, which must outlive the writer.
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  // An object member's name; the next call writes its value.
  JsonWriter& Key(std::string_view name);

  JsonWriter& Null();
  JsonWriter& Bool(bool b);
  JsonWriter& Int(int64_t v);
  JsonWriter& Uint(uint64_t v);
  JsonWriter& Double(double v);
  // A number given as JSON number text, written unchanged.
  JsonWriter& Number(std::string_view text);
  JsonWriter& String(std::string_view s);
  // A complete JSON text written unchanged (a raw request id, a pre-encoded
  // result). REQUIRES: json is one valid JSON value.
  JsonWriter& Raw(std::string_view json);

  // Writes the separator a value needs and returns out, to which the caller
  // then appends exactly one JSON value of its own making.
  std::string& ValueOut();

  std::string& out() { return out_; }

 private:
  void Separate();

  std::string& out_;
  bool need_comma_ = false;
};

// Appends s as a quoted, escaped JSON string.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace support
