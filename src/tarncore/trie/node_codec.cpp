/*
 * Turns a node's RLP into Node objects and supplies the small encoding helpers the hasher uses.
 * DecodeNode picks the node type by the number of list items and hands over to DecodeShort or
 * DecodeFull; these read child slots through DecodeRef, which calls DecodeNode again for embedded
 * nodes. On failure each level adds its name to the error through WrapError, so the message shows
 * where in the node the bad data sat.
 */
#include "tarncore/trie/node_codec.h"

#include <cstring>

#include "support/go_format.h"
#include "tarncore/rlp/errors.h"
#include "tarncore/rlp/split.h"
#include "tarncore/rlp/writer.h"

namespace tarncore::trie {
namespace {

constexpr size_t kHashLen = 32;

// A decoding error with the path of node kinds it was found under.
class DecodeError final : public support::ErrorDetail {
 public:
  DecodeError(support::Error what, std::vector<std::string> stack) : what_(std::move(what)), stack_(std::move(stack)) {}
  // The innermost step comes first: a bad slot 3 in a full node embedded under a short one reads
  // "[3]<-full<-val<-short".
  std::string Text() const override {
    std::string path;
    for (size_t i = 0; i < stack_.size(); ++i) {
      if (i) path += "<-";
      path += stack_[i];
    }
    return support::GoFormat("%v (decode path: %s)", what_, path);
  }
  const support::Error* Cause() const override { return &what_; }
  support::Error what_;
  std::vector<std::string> stack_;
};

// Extends an existing DecodeError by building a new one around the same cause, so the text holds
// one flat path rather than nested messages.
support::Error WrapError(support::Error err, std::string ctx) {
  if (const auto* de = err.As<DecodeError>()) {
    auto stack = de->stack_;
    stack.push_back(std::move(ctx));
    return support::Error(std::make_shared<DecodeError>(de->what_, std::move(stack)));
  }
  return support::Error(std::make_shared<DecodeError>(err, std::vector<std::string>{std::move(ctx)}));
}

support::Result<NodePtr> DecodeShort(const common::Hash* hash, std::span<const uint8_t> elems, uint16_t gen);
support::Result<NodePtr> DecodeFull(const common::Hash* hash, std::span<const uint8_t> elems, uint16_t gen);

// Decoded nodes match what is stored, hence not dirty. A null hash, as for embedded nodes, leaves
// the cache empty.
NodeFlag CleanFlag(const common::Hash* hash, uint16_t gen) {
  NodeFlag f;
  if (hash != nullptr) f.hash.Set(*hash);
  f.gen = gen;
  f.dirty = false;
  return f;
}

// A child slot: an embedded node, nothing, or a hash.
support::Result<NodePtr> DecodeRef(std::span<const uint8_t> buf, uint16_t gen, std::span<const uint8_t>* rest) {
  auto item = rlp::Split(buf);
  if (!item) return support::Fail(item.error());
  *rest = item->rest;
  if (item->kind == rlp::Kind::List) {
    // Embedded node: its whole encoding must be shorter than a hash.
    const size_t size = buf.size() - item->rest.size();
    if (size > kHashLen - 1) {
      return support::Fail(support::Errorf("oversized embedded node (size is %d bytes, want size < %d)", size, kHashLen));
    }
    return DecodeNode(nullptr, buf.first(size), gen);
  }
  // The empty string, 0x80, marks a slot without a child and becomes a null pointer, not an error.
  if (item->content.empty()) return NodePtr();
  if (item->kind == rlp::Kind::String && item->content.size() == kHashLen) {
    // Stored nodes are not loaded here; the reference stays in the tree until something resolves
    // it.
    return NodePtr(std::make_shared<HashNode>(common::BytesToHash(item->content)));
  }
  return support::Fail(support::Errorf("invalid RLP string size %d (want 0 or 32)", item->content.size()));
}

support::Result<NodePtr> DecodeShort(const common::Hash* hash, std::span<const uint8_t> elems, uint16_t gen) {
  auto kbuf = rlp::SplitString(elems);
  if (!kbuf) return support::Fail(kbuf.error());
  Nibbles key = CompactToHex(kbuf->content);
  const std::span<const uint8_t> rest = kbuf->rest;
  // The terminator, derived from the key's flag nibble, decides how the second item is read: as
  // plain value bytes or as a child reference.
  if (HasTerm(key)) {
    // A leaf: the value follows.
    auto val = rlp::SplitString(rest);
    if (!val) return support::Fail(support::Errorf("invalid value node: %v", val.error()));
    return NodePtr(std::make_shared<ShortNode>(
        std::move(key), std::make_shared<ValueNode>(Bytes(val->content.begin(), val->content.end())),
        CleanFlag(hash, gen)));
  }
  std::span<const uint8_t> after;
  // Nothing reads after, since DecodeNode has already checked that the list has exactly two items.
  auto child = DecodeRef(rest, gen, &after);
  if (!child) return support::Fail(WrapError(child.error(), "val"));
  return NodePtr(std::make_shared<ShortNode>(std::move(key), std::move(*child), CleanFlag(hash, gen)));
}

support::Result<NodePtr> DecodeFull(const common::Hash* hash, std::span<const uint8_t> elems, uint16_t gen) {
  auto n = std::make_shared<FullNode>();
  n->flags = CleanFlag(hash, gen);
  for (int i = 0; i < 16; ++i) {
    std::span<const uint8_t> rest;
    auto child = DecodeRef(elems, gen, &rest);
    if (!child) return support::Fail(WrapError(child.error(), support::GoFormat("[%d]", i)));
    n->Children[i] = std::move(*child);
    // Slots carry no index in the encoding; their order alone tells them apart, so each must be
    // consumed before the next is read.
    elems = rest;
  }
  auto val = rlp::SplitString(elems);
  if (!val) return support::Fail(val.error());
  // An empty value means none is stored and slot 16 stays null, the reverse of what EncodeFull
  // writes.
  if (!val->content.empty()) {
    n->Children[16] = std::make_shared<ValueNode>(Bytes(val->content.begin(), val->content.end()));
  }
  return NodePtr(std::move(n));
}

}  // namespace

void AppendString(Bytes& out, std::span<const uint8_t> s) {
  rlp::Writer w(out);
  w.AppendString(s);
}

// Writes the header for an n-byte list payload and returns its length. out needs room for up to 9
// bytes: a prefix and an 8-byte length.
size_t ListHeader(size_t n, uint8_t* out) {
  if (n < 56) {
    out[0] = static_cast<uint8_t>(0xc0 + n);
    return 1;
  }
  const size_t hlen = rlp::HeaderLength(n);
  out[0] = static_cast<uint8_t>(0xf7 + hlen - 1);
  // Fills the length from its last byte backwards, giving big-endian order. A branch with 16
  // hashed children and no value has 16 * 33 + 1 = 529 payload bytes, so the header is 0xf9 0x02
  // 0x11.
  for (size_t i = hlen - 1; i > 0; --i, n >>= 8) out[i] = static_cast<uint8_t>(n);
  return hlen;
}

// hash, when given, must belong to buf: it goes into the node's cache as it is and is not
// recomputed here. Embedded nodes pass nullptr.
support::Result<NodePtr> DecodeNode(const common::Hash* hash, std::span<const uint8_t> buf, uint16_t gen) {
  if (buf.empty()) return support::Fail(support::Error(rlp::ErrUnexpectedEOF));
  auto list = rlp::SplitList(buf);
  if (!list) return support::Fail(support::Errorf("decode error: %v", list.error()));
  auto count = rlp::CountValues(list->content);
  if (!count) return support::Fail(count.error());
  // Two items make a leaf or extension, 17 a branch; the decoders rely on this count and do not
  // repeat the check.
  switch (*count) {
    case 2: {
      auto n = DecodeShort(hash, list->content, gen);
      if (!n) return support::Fail(WrapError(n.error(), "short"));
      return n;
    }
    case 17: {
      auto n = DecodeFull(hash, list->content, gen);
      if (!n) return support::Fail(WrapError(n.error(), "full"));
      return n;
    }
    default: return support::Fail(support::Errorf("invalid number of list elements: %v", *count));
  }
}

}  // namespace tarncore::trie
