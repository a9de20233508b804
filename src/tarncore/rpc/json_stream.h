// JsonStreamSplitter: cuts a byte stream into the JSON values it carries, so
// stream transports can hand the server one value at a time.
//
// Only the structure is tracked (brackets, strings and escapes); the values
// themselves are checked when parsed. Bytes that cannot start a value are
// handed out as a value of their own, so the parser reports them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarncore::rpc {

class JsonStreamSplitter {
 public:
  // Appends received bytes.
  void Feed(std::string_view data);
  // The next complete value's text, or nullopt until more bytes arrive.
  std::optional<std::string> Next();
  // Bytes held for values not yet handed out.
  size_t buffered() const { return buf_.size() - head_; }

 private:
  // Values handed out are only skipped (head_); their bytes are dropped in
  // one go once they make up half of buf_, so many small values in one
  // read cost linear time.
  std::string buf_;
  size_t head_ = 0;   // bytes of buf_ already handed out
  size_t scan_ = 0;   // bytes of buf_ already scanned
  size_t start_ = std::string::npos;  // start of the current value
  size_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool scalar_ = false;  // a bare number or literal at the top level
};

}  // namespace tarncore::rpc
