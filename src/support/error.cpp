/*
 * Implements run-time errors as a shared, immutable detail holding a text and an optional cause,
 * and walks the chain of causes for Is. Sentinels carry only a definition pointer, so they end a
 * chain.
 */
#include "support/error.h"

namespace support {
namespace {

class MessageDetail final : public ErrorDetail {
 public:
  MessageDetail(std::string text, Error cause) : text_(std::move(text)), cause_(std::move(cause)) {}
  std::string Text() const override { return text_; }
  // The pointer refers into this object; Error::Cause copies the error out, so callers do not
  // depend on its lifetime.
  const Error* Cause() const override { return cause_ ? &cause_ : nullptr; }

 private:
  std::string text_;
  Error cause_;
};

}  // namespace

Error Error::New(std::string text) {
  return Error(std::make_shared<MessageDetail>(std::move(text), Error()));
}

Error Error::Wrap(std::string text, Error cause) {
  return Error(std::make_shared<MessageDetail>(std::move(text), std::move(cause)));
}

std::string Error::Text() const {
  if (def_ != nullptr) return def_->text;
  if (detail_ != nullptr) return detail_->Text();
  return "<nil>";
}

Error Error::Cause() const {
  if (detail_ != nullptr) {
    if (const Error* c = detail_->Cause()) return *c;
  }
  return Error();
}

bool Is(const Error& err, const Error& target) {
  for (Error e = err; e; e = e.Cause()) {
    if (e == target) return true;
  }
  // The loop body does not run for a nil err, so nil matching nil is decided here.
  return !err && !target;
}

}  // namespace support
