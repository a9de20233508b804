/*
 * Cuts buffered bytes into top-level JSON values with a small state machine. Feed appends and Next
 * scans on from where it last stopped, so no byte is examined afresh when a value arrives in
 * pieces. Callers repeat Next until nullopt after each Feed.
 */
#include "tarncore/rpc/json_stream.h"

namespace tarncore::rpc {

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool EndsScalar(char c) { return IsSpace(c) || c == '{' || c == '[' || c == '"' || c == ']' || c == '}' || c == ','; }
}  // namespace

void JsonStreamSplitter::Feed(std::string_view data) {
  // Offsets move with the bytes: with head_ 6 of 10, scan_ 8 becomes 2.
  if (head_ > 0 && head_ * 2 >= buf_.size()) {
    buf_.erase(0, head_);
    scan_ -= head_;
    if (start_ != std::string::npos) start_ -= head_;
    head_ = 0;
  }
  buf_.append(data);
}

std::optional<std::string> JsonStreamSplitter::Next() {
  size_t end = std::string::npos;
  for (; scan_ < buf_.size(); ++scan_) {
    const char c = buf_[scan_];
    if (start_ == std::string::npos) {
      if (IsSpace(c)) continue;
      start_ = scan_;
      if (c == '{' || c == '[') {
        depth_ = 1;
      } else if (c == '"') {
        in_string_ = true;
      } else if (c == ']' || c == '}' || c == ',' || c == ':') {
        end = scan_ + 1;  // stray: hand it out for the parser to reject
        ++scan_;
        break;
      } else {
        scalar_ = true;
      }
      continue;
    }
    if (scalar_) {
      // The ending byte is not consumed: "12{" gives "12", and the brace starts the next value.
      if (EndsScalar(c)) {
        end = scan_;
        scalar_ = false;
        break;
      }
      continue;
    }
    if (in_string_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (depth_ == 0) {
          end = ++scan_;
          break;
        }
      }
      continue;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      // Bracket kinds are not matched, so "[}" comes out whole for the parser.
      if (--depth_ == 0) {
        end = ++scan_;
        break;
      }
    }
  }
  // The scan state stays, even in mid-escape, for the next call.
  if (end == std::string::npos) return std::nullopt;
  std::string value = buf_.substr(start_, end - start_);
  head_ = end;
  start_ = std::string::npos;
  if (head_ == buf_.size()) {
    buf_.clear();
    head_ = scan_ = 0;
  }
  return value;
}

}  // namespace tarncore::rpc
