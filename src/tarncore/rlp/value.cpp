/*
 * Converts items of any shape to and from their encoding, either by copying the encoded bytes or
 * by walking a tree of strings and lists.
 */
#include "tarncore/rlp/value.h"

namespace tarncore::rlp {

support::Error RawValue::DecodeRLP(Stream& s) {
  auto raw = s.Raw();
  if (!raw) return raw.error();
  // Raw returns a view into the stream's input, so the bytes are copied to outlive it.
  bytes.assign(raw->begin(), raw->end());
  return {};
}

size_t Value::RlpLength() const {
  if (!is_list) return StringLength(bytes);
  size_t n = 0;
  for (const auto& v : list) n += v.RlpLength();
  return ListSize(n);
}

void Value::EncodeRLP(Writer& w) const {
  if (!is_list) {
    w.AppendString(bytes);
    return;
  }
  size_t n = 0;
  for (const auto& v : list) n += v.RlpLength();
  w.AppendListHeader(n);
  for (const auto& v : list) v.EncodeRLP(w);
}

support::Error Value::DecodeRLP(Stream& s) {
  auto item = s.Kind();
  if (!item) return item.error();
  if (item->kind != Kind::List) {
    auto b = s.Bytes();
    if (!b) return b.error();
    *this = String(Bytes(b->begin(), b->end()));
    return {};
  }
  // depth counts all lists open on the stream, including those a caller entered: with 1024 open,
  // the next is refused.
  if (s.depth() >= kMaxDepth) return ErrNestingTooDeep;
  is_list = true;
  bytes.clear();
  auto size = s.List();
  if (!size) return WrapStreamError(size.error(), "[]interface {}");
  if (auto err = detail::DecodeElems(s, list)) return err;
  return s.ListEnd();
}

}  // namespace tarncore::rlp
