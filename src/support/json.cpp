/*
 * Parses JSON text into a JsonValue tree and writes such a tree back as compact text. ParseJson
 * lets RapidJSON's reader drive a JsonBuilder: scalars are attached to the innermost open
 * container as they arrive, and a container is attached to its parent when it closes, so the last
 * value attached is the root. The builder and the reader share one stream, whose position gives
 * each value's source span. Serialize walks the finished tree through a JsonWriter.
 */
#include "support/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "support/go_format.h"
#include "support/json_writer.h"

namespace support {

const char* JsonKindName(JsonKind kind) {
  switch (kind) {
    case JsonKind::kNull: return "null";
    case JsonKind::kBool: return "bool";
    case JsonKind::kNumber: return "number";
    case JsonKind::kString: return "string";
    case JsonKind::kArray: return "array";
    case JsonKind::kObject: return "object";
  }
  return "value";
}

JsonValue JsonValue::Bool(bool b) {
  JsonValue v;
  v.kind_ = JsonKind::kBool;
  v.bool_ = b;
  return v;
}

JsonValue JsonValue::Number(std::string text) {
  JsonValue v;
  v.kind_ = JsonKind::kNumber;
  v.text_ = std::move(text);
  return v;
}

JsonValue JsonValue::String(std::string s) {
  JsonValue v;
  v.kind_ = JsonKind::kString;
  v.text_ = std::move(s);
  return v;
}

JsonValue JsonValue::Array() {
  JsonValue v;
  v.kind_ = JsonKind::kArray;
  return v;
}

JsonValue JsonValue::Object() {
  JsonValue v;
  v.kind_ = JsonKind::kObject;
  return v;
}

static bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Walks backwards so that the last duplicate is found first. The index is tested before it is
// lowered, which ends the loop at zero without unsigned wrap-around. Values without keys, such as
// arrays, give nullptr.
const JsonValue* JsonValue::Find(std::string_view key, bool fold_case) const {
  for (size_t i = keys_.size(); i-- > 0;) {
    if (fold_case ? EqualFold(keys_[i], key) : keys_[i] == key) return &items_[i];
  }
  return nullptr;
}

void JsonValue::Append(JsonValue v) { items_.push_back(std::move(v)); }

// Both vectors grow together, so keys_[i] names items_[i]. An existing key is not replaced; the
// new member goes after it and Find then prefers it.
void JsonValue::Set(std::string key, JsonValue v) {
  keys_.push_back(std::move(key));
  items_.push_back(std::move(v));
}

JsonValue JsonValue::Detached() const {
  JsonValue out;
  out.kind_ = kind_;
  out.bool_ = bool_;
  out.text_ = text_;
  out.keys_ = keys_;
  out.items_.reserve(items_.size());
  for (const auto& item : items_) out.items_.push_back(item.Detached());
  return out;
}

static void WriteValue(JsonWriter& w, const JsonValue& v) {
  switch (v.kind()) {
    case JsonKind::kNull: w.Null(); break;
    case JsonKind::kBool: w.Bool(v.bool_value()); break;
    case JsonKind::kNumber: w.Number(v.text()); break;
    case JsonKind::kString: w.String(v.text()); break;
    case JsonKind::kArray:
      w.BeginArray();
      for (const auto& item : v.items()) WriteValue(w, item);
      w.EndArray();
      break;
    case JsonKind::kObject:
      w.BeginObject();
      for (size_t i = 0; i < v.size(); ++i) {
        w.Key(v.keys()[i]);
        WriteValue(w, v.items()[i]);
      }
      w.EndObject();
      break;
  }
}

std::string JsonValue::Serialize() const {
  std::string out;
  JsonWriter w(out);
  WriteValue(w, *this);
  return out;
}

// Numbers compare as text, so 1.0 and 1 differ, and members must be in the same order. raw_ is
// left out, so spacing in the source does not matter.
bool operator==(const JsonValue& a, const JsonValue& b) {
  return a.kind_ == b.kind_ && a.bool_ == b.bool_ && a.text_ == b.text_ && a.keys_ == b.keys_ &&
         a.items_ == b.items_;
}

// Builds a JsonValue tree from RapidJSON's parse events and records each
// value's source span. The iterative parser reports the start and end of a
// container while its stream still points at the bracket, and a scalar after
// the scalar was consumed; a scalar's start is found by skipping white space
// and one separator from the end of the previous token.
class JsonBuilder {
 public:
  using Ch = char;

  JsonBuilder(std::string_view text, const rapidjson::MemoryStream& stream)
      : text_(text), stream_(stream) {}

  bool Null() { return Scalar(JsonValue()); }
  bool Bool(bool b) { return Scalar(JsonValue::Bool(b)); }
  bool Int(int) { return false; }  // unreachable: numbers arrive as text
  bool Uint(unsigned) { return false; }
  bool Int64(int64_t) { return false; }
  bool Uint64(uint64_t) { return false; }
  bool Double(double) { return false; }
  bool RawNumber(const char* s, rapidjson::SizeType n, bool) {
    return Scalar(JsonValue::Number(std::string(s, n)));
  }
  bool String(const char* s, rapidjson::SizeType n, bool) {
    return Scalar(JsonValue::String(std::string(s, n)));
  }
  // The cursor moves past the closing quote, which leaves ValueStart just white space and the
  // colon to skip.
  bool Key(const char* s, rapidjson::SizeType n, bool) {
    pending_key_.assign(s, n);
    cursor_ = stream_.Tell();
    return true;
  }
  bool StartObject() { return Open(JsonValue::Object()); }
  bool StartArray() { return Open(JsonValue::Array()); }
  bool EndObject(rapidjson::SizeType) { return Close(); }
  bool EndArray(rapidjson::SizeType) { return Close(); }

  JsonValue TakeRoot() { return std::move(root_); }
  bool too_deep() const { return too_deep_; }

 private:
  struct Frame {
    JsonValue value;
    size_t start;
    std::string key;  // the member name this container is stored under
  };

  // For {"a" : 1} the cursor is 4 after the key; skipping the space, the colon at 5 and the next
  // space gives 7, where the 1 stands.
  size_t ValueStart() const {
    size_t i = cursor_;
    auto skip_ws = [&] {
      while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\t' || text_[i] == '\n' || text_[i] == '\r')) ++i;
    };
    skip_ws();
    if (i < text_.size() && (text_[i] == ':' || text_[i] == ',')) {
      ++i;
      skip_ws();
    }
    return i;
  }

  void Attach(JsonValue v, std::string key) {
    if (stack_.empty()) {
      root_ = std::move(v);
    } else if (stack_.back().value.is_object()) {
      stack_.back().value.Set(std::move(key), std::move(v));
    } else {
      stack_.back().value.Append(std::move(v));
    }
  }

  bool Scalar(JsonValue v) {
    // Must run before cursor_ moves, since it starts from the end of the previous token.
    const size_t start = ValueStart();
    cursor_ = stream_.Tell();
    v.raw_ = text_.substr(start, cursor_ - start);
    Attach(std::move(v), std::move(pending_key_));
    return true;
  }

  bool Open(JsonValue v) {
    // With 1000 containers open the next one is refused. Returning false stops the reader, and the
    // flag lets ParseJson tell this from a syntax error.
    if (stack_.size() >= kJsonMaxDepth) {
      too_deep_ = true;
      return false;
    }
    const size_t start = stream_.Tell();
    cursor_ = start + 1;
    // The key is saved in the frame because members inside the container overwrite pending_key_.
    stack_.push_back(Frame{std::move(v), start, std::move(pending_key_)});
    return true;
  }

  bool Close() {
    // The frame leaves the stack first, so that Attach sees the parent, or an empty stack for the
    // root.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    // The stream is still at the closing bracket, so one is added to include it: [1] has its start
    // at 0 and the bracket at 2, giving a span of 3.
    cursor_ = stream_.Tell() + 1;
    frame.value.raw_ = text_.substr(frame.start, cursor_ - frame.start);
    Attach(std::move(frame.value), std::move(frame.key));
    return true;
  }

  std::string_view text_;
  const rapidjson::MemoryStream& stream_;
  size_t cursor_ = 0;
  std::string pending_key_;
  std::vector<Frame> stack_;
  JsonValue root_;
  bool too_deep_ = false;
};

Result<JsonValue> ParseJson(std::string_view text) {
  rapidjson::MemoryStream stream(text.data(), text.size());
  JsonBuilder builder(text, stream);
  rapidjson::Reader reader;
  // The first flag sends each number to RawNumber unconverted. The iterative parser keeps its
  // state on a heap stack, so deep nesting does not use up the call stack.
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
  rapidjson::ParseResult ok = reader.Parse<kFlags>(stream, builder);
  if (ok) return builder.TakeRoot();
  if (builder.too_deep()) {
    return Fail(Error::New(GoFormat("json: exceeded max depth of %d (offset %d)", kJsonMaxDepth, ok.Offset())));
  }
  std::string reason = rapidjson::GetParseError_En(ok.Code());
  // Fits RapidJSON's sentence into the message: "Invalid value." becomes "invalid value".
  if (!reason.empty() && reason.back() == '.') reason.pop_back();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  return Fail(Error::New(GoFormat("json: %s (offset %d)", reason, ok.Offset())));
}

}  // namespace support
