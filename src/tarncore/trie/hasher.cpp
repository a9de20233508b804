/*
 * Computes a trie's root hash and, on commit, also writes its nodes to the database. Hash and
 * Commit recurse depth first: each child is reduced to a Ref, then EncodeShort or EncodeFull lays
 * the node's items into buf_ and Finish adds the list header. All levels share buf_, so a node may
 * fill it only after its children are done, and the span from Finish must be used before the next
 * encoding starts. One Hasher therefore cannot serve two threads at once.
 */
#include "tarncore/trie/hasher.h"

#include <atomic>
#include <cstring>

#include "tarncore/crypto/sha3/keccak.h"
#include "tarncore/trie/node_codec.h"

namespace tarncore::trie {
namespace {

std::atomic<int64_t> cache_unloads{0};

// Room left in front of an encoding for its list header.
constexpr size_t kHeaderRoom = 9;

common::Hash Keccak(std::span<const uint8_t> data) { return common::Hash(crypto::sha3::Keccak256(data)); }

bool IsValue(const NodePtr& n) { return n->kind == Node::Kind::kValue; }

// A full node's children are scattered over the heap: asking for all of them
// before walking them makes their cache misses overlap instead of coming one
// by one.
void PrefetchChildren(const FullNode& fn) {
  // Prefetching a null pointer does not fault, so empty slots need no test.
  for (int i = 0; i < 16; ++i) __builtin_prefetch(fn.Children[i].get());
}

}  // namespace

int64_t Hasher::CacheUnloads() { return cache_unloads.load(); }

Hasher::Ref Hasher::HashRef(const common::Hash& h) {
  Ref r;
  r.len = 33;
  // The RLP prefix of a 32-byte string (0x80 + 32). A parent can copy the ref as it stands, and
  // the bare hash starts at offset 1.
  r.bytes[0] = 0xa0;
  std::memcpy(r.bytes + 1, h.data(), 32);
  return r;
}

common::Hash Hasher::HashRoot(const NodePtr& root) {
  // force guarantees the 33-byte form; an embedded ref would hold an encoding, with no hash at
  // offset 1.
  const Ref r = Hash(root, /*force=*/true);
  common::Hash h;
  std::memcpy(h.data(), r.bytes + 1, 32);
  return h;
}

Hasher::Ref Hasher::Hash(const NodePtr& n, bool force) {
  if (n->kind == Node::Kind::kHash) return HashRef(AsHash(n).hash);
  const NodeFlag* flags = FlagsOf(n);
  common::Hash cached;
  if (flags != nullptr && flags->hash.Get(&cached)) return HashRef(cached);

  if (n->kind == Node::Kind::kShort) {
    const auto& sn = AsShort(n);
    if (IsValue(sn.Val)) {
      EncodeShort(sn, nullptr);
    } else {
      const Ref child = Hash(sn.Val, false);
      EncodeShort(sn, &child);
    }
  } else if (n->kind == Node::Kind::kFull) {
    const auto& fn = AsFull(n);
    PrefetchChildren(fn);
    Ref refs[16];
    for (int i = 0; i < 16; ++i) {
      if (fn.Children[i] != nullptr) refs[i] = Hash(fn.Children[i], false);
    }
    EncodeFull(fn, refs);
  } else {
    // A bare value at the top.
    buf_.resize(kHeaderRoom);
    AppendString(buf_, AsValue(n).value);
  }
  const auto enc = Finish();
  Ref r;
  // An encoding of 31 bytes or fewer leaves the hash cache empty: with a hash cached, the next
  // call would return a 33-byte reference instead of embedding the node.
  if (enc.size() < 32 && !force) {
    r.len = static_cast<uint8_t>(enc.size());
    std::memcpy(r.bytes, enc.data(), enc.size());
    return r;  // embedded in the parent
  }
  const common::Hash h = Keccak(enc);
  if (flags != nullptr) flags->hash.Set(h);
  return HashRef(h);
}

support::Result<Hasher::CommitResult> Hasher::CommitRoot(const NodePtr& root, ethdb::Putter& w, uint16_t cachegen,
                                                         uint16_t cachelimit) {
  w_ = &w;
  cachegen_ = cachegen;
  cachelimit_ = cachelimit;
  auto out = Commit(root, /*force=*/true);
  w_ = nullptr;
  if (!out) return support::Fail(out.error());
  CommitResult r;
  std::memcpy(r.hash.data(), out->ref.bytes + 1, 32);
  r.cached = std::move(out->cached);
  return r;
}

// Works like Hash but also returns a clean copy to keep. Children are written before their parent,
// and a failed Put returns at once, with earlier writes already handed to w_.
support::Result<Hasher::Out> Hasher::Commit(const NodePtr& n, bool force) {
  if (n->kind == Node::Kind::kHash) return Out{HashRef(AsHash(n).hash), n};
  const NodeFlag* flags = FlagsOf(n);
  common::Hash known;
  const bool has_hash = flags != nullptr && flags->hash.Get(&known);
  // A dirty node goes on even when its hash is known, as after HashRoot, because its bytes must
  // still be written. A clean node without a hash, such as an embedded one, is encoded again.
  if (has_hash && !flags->dirty) {
    // The cast keeps the age right when the 16-bit counter wraps: cachegen_ 2 and gen 65535 give
    // 3.
    if (static_cast<uint16_t>(cachegen_ - flags->gen) >= cachelimit_) {
      cache_unloads.fetch_add(1, std::memory_order_relaxed);
      return Out{HashRef(known), std::make_shared<trie::HashNode>(known)};
    }
    return Out{HashRef(known), n};
  }

  std::shared_ptr<Node> copy;
  NodeFlag* copy_flags = nullptr;
  if (n->kind == Node::Kind::kShort) {
    const auto& sn = AsShort(n);
    auto c = std::make_shared<ShortNode>(sn.Key, sn.Val, sn.flags);
    if (IsValue(sn.Val)) {
      EncodeShort(sn, nullptr);
    } else {
      auto child = Commit(sn.Val, false);
      if (!child) return child;
      c->Val = std::move(child->cached);
      EncodeShort(sn, &child->ref);
    }
    copy_flags = &c->flags;
    copy = std::move(c);
  } else if (n->kind == Node::Kind::kFull) {
    const auto& fn = AsFull(n);
    auto c = std::make_shared<FullNode>();
    c->flags = fn.flags;
    c->Children[16] = fn.Children[16];
    PrefetchChildren(fn);
    Ref refs[16];
    for (int i = 0; i < 16; ++i) {
      if (fn.Children[i] == nullptr) continue;
      auto child = Commit(fn.Children[i], false);
      if (!child) return child;
      refs[i] = child->ref;
      c->Children[i] = std::move(child->cached);
    }
    EncodeFull(fn, refs);
    copy_flags = &c->flags;
    copy = std::move(c);
  } else {
    buf_.resize(kHeaderRoom);
    AppendString(buf_, AsValue(n).value);
  }
  const auto enc = Finish();
  Out out;
  out.cached = copy != nullptr ? NodePtr(copy) : n;
  if (enc.size() < 32 && !force) {
    out.ref.len = static_cast<uint8_t>(enc.size());
    std::memcpy(out.ref.bytes, enc.data(), enc.size());
  } else {
    const common::Hash h = has_hash ? known : Keccak(enc);
    if (support::Error err = w_->Put(h, enc)) return support::Fail(err);
    if (copy_flags != nullptr) copy_flags->hash.Set(h);
    out.ref = HashRef(h);
  }
  // Only the copy is marked clean, and only after its Put succeeded. After a failure the caller's
  // nodes are still dirty, so a later commit visits them again.
  if (copy_flags != nullptr) copy_flags->dirty = false;
  return out;
}

void Hasher::EncodeShort(const ShortNode& n, const Ref* child) {
  buf_.resize(kHeaderRoom);
  // The compact key: at most 1 + nibbles / 2 bytes.
  uint8_t compact[1 + 64];
  std::span<const uint8_t> hex(n.Key);
  size_t clen = 0;
  const bool leaf = HasTerm(hex);
  if (leaf) hex = hex.first(hex.size() - 1);
  // 128 nibbles pack into 64 bytes, which with the flag byte exactly fill compact. Longer keys
  // take the allocating path.
  if (hex.size() <= 128) {
    compact[0] = static_cast<uint8_t>(leaf ? 0x20 : 0x00);
    size_t i = 0;
    if (hex.size() % 2 == 1) {
      compact[0] |= static_cast<uint8_t>(0x10 | hex[0]);
      i = 1;
    }
    clen = 1;
    for (; i < hex.size(); i += 2) compact[clen++] = static_cast<uint8_t>(hex[i] << 4 | hex[i + 1]);
    AppendString(buf_, std::span<const uint8_t>(compact, clen));
  } else {
    AppendString(buf_, HexToCompact(n.Key));
  }
  if (child == nullptr) {
    AppendString(buf_, AsValue(n.Val).value);
  } else {
    // The ref is already RLP, so it is copied raw; AppendString would wrap it a second time.
    buf_.insert(buf_.end(), child->bytes, child->bytes + child->len);
  }
}

void Hasher::EncodeFull(const FullNode& n, const Ref* children) {
  buf_.resize(kHeaderRoom);
  for (int i = 0; i < 16; ++i) {
    if (n.Children[i] == nullptr) {
      // An empty string holds the slot, keeping the list at the 17 items by which DecodeNode
      // recognizes a full node.
      buf_.push_back(0x80);
    } else {
      buf_.insert(buf_.end(), children[i].bytes, children[i].bytes + children[i].len);
    }
  }
  if (n.Children[16] != nullptr) {
    AppendString(buf_, AsValue(n.Children[16]).value);
  } else {
    buf_.push_back(0x80);
  }
}

std::span<const uint8_t> Hasher::Finish() {
  const size_t payload = buf_.size() - kHeaderRoom;
  uint8_t header[kHeaderRoom];
  const size_t hlen = ListHeader(payload, header);
  // Right-aligns the header against the payload: 40 payload bytes need a 1-byte header, which
  // lands at offset 8, and the span covers 41 bytes.
  std::memcpy(buf_.data() + kHeaderRoom - hlen, header, hlen);
  return {buf_.data() + kHeaderRoom - hlen, payload + hlen};
}

}  // namespace tarncore::trie
