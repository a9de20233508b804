// JsonValue: a parsed JSON document that keeps numbers as their exact text and
// remembers, for every value, the exact source bytes it was read from.
//
// The whole code base reads JSON through ParseJson and writes it through
// JsonWriter (support/json_writer.h); typed conversions live in
// support/json_codec.h. The parser underneath is RapidJSON, kept out of this
// header.
//
// Numbers are never converted on reading: a number's text() is the digits as
// sent ("1e2", "123456789012345678901234567890"), so large integers reach the
// typed decoders unrounded. Object members keep their order and duplicates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace support {

enum class JsonKind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };

// The JSON name of a kind as error texts use it: "null", "bool", "number",
// "string", "array", "object".
const char* JsonKindName(JsonKind kind);

class JsonValue {
 public:
  // A null value.
  JsonValue() = default;

  static JsonValue Bool(bool b);
  // A number given as its JSON text. REQUIRES: text is a valid JSON number.
  static JsonValue Number(std::string text);
  static JsonValue String(std::string s);
  static JsonValue Array();
  static JsonValue Object();

  JsonKind kind() const { return kind_; }
  bool is_null() const { return kind_ == JsonKind::kNull; }
  bool is_array() const { return kind_ == JsonKind::kArray; }
  bool is_object() const { return kind_ == JsonKind::kObject; }
  bool is_string() const { return kind_ == JsonKind::kString; }
  bool is_number() const { return kind_ == JsonKind::kNumber; }

  bool bool_value() const { return bool_; }
  // A number's exact JSON text, or a string's (unescaped) content.
  const std::string& text() const { return text_; }

  // Array elements, or object member values (in member order).
  const std::vector<JsonValue>& items() const { return items_; }
  // Object member names, parallel to items().
  const std::vector<std::string>& keys() const { return keys_; }
  size_t size() const { return items_.size(); }
  const JsonValue& operator[](size_t i) const { return items_[i]; }

  // The last member named key (the last one wins, as when decoding into a
  // record), or nullptr. With fold_case, names match ignoring ASCII case.
  const JsonValue* Find(std::string_view key, bool fold_case = false) const;

  // Building: append an array element or an object member.
  void Append(JsonValue v);
  void Set(std::string key, JsonValue v);

  // The exact source text of a parsed value (a view into the text given to
  // ParseJson; valid as long as that text is). Empty for built values.
  std::string_view raw() const { return raw_; }

  // A copy that no longer refers to the parsed text (every raw() is empty),
  // safe to keep after that text is gone.
  JsonValue Detached() const;

  // Compact JSON text of this value (strings re-escaped as JsonWriter does).
  std::string Serialize() const;

  friend bool operator==(const JsonValue& a, const JsonValue& b);

 private:
  friend class JsonBuilder;

  JsonKind kind_ = JsonKind::kNull;
  bool bool_ = false;
  std::string text_;
  std::vector<JsonValue> items_;
  std::vector<std::string> keys_;
  std::string_view raw_;
};

// Nesting deeper than this is refused, so hostile input cannot exhaust the
// stack of code that walks a document recursively.
inline constexpr size_t kJsonMaxDepth = 1000;

// Parses text that holds exactly one JSON value (white space around it
// allowed). On failure the error reads "json: <reason> (offset N)". The
// returned value's raw() views point into text.
Result<JsonValue> ParseJson(std::string_view text);
inline Result<JsonValue> ParseJson(const char* text) { return ParseJson(std::string_view(text)); }
// A temporary text would leave the raw() views dangling.
Result<JsonValue> ParseJson(std::string&& text) = delete;

}  // namespace support
