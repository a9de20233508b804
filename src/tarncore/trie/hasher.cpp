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

}  // namespace

int64_t Hasher::CacheUnloads() { return cache_unloads.load(); }

support::Result<Hasher::RootResult> Hasher::HashRoot(const NodePtr& root, ethdb::Putter* w) {
  auto out = HashNode(root, w, /*force=*/true);
  if (!out) return support::Fail(out.error());
  RootResult r;
  std::memcpy(r.hash.data(), out->ref.bytes + 1, 32);
  r.cached = std::move(out->cached);
  return r;
}

support::Result<Hasher::Out> Hasher::HashNode(const NodePtr& n, ethdb::Putter* w, bool force) {
  auto hash_ref = [](const common::Hash& h) {
    Ref r;
    r.len = 33;
    r.bytes[0] = 0xa0;
    std::memcpy(r.bytes + 1, h.data(), 32);
    return r;
  };
  if (n->kind == Node::Kind::kHash) return Out{hash_ref(AsHash(n).hash), n};

  const NodeFlag* flags = FlagsOf(n);
  if (flags != nullptr && flags->has_hash) {
    if (w == nullptr) return Out{hash_ref(flags->hash), n};
    if (!flags->dirty) {
      if (static_cast<uint16_t>(cachegen_ - flags->gen) >= cachelimit_) {
        cache_unloads.fetch_add(1, std::memory_order_relaxed);
        return Out{hash_ref(flags->hash), std::make_shared<trie::HashNode>(flags->hash)};
      }
      return Out{hash_ref(flags->hash), n};
    }
  }

  common::Hash hash{};
  bool hashed = false;
  support::Result<Ref> ref;
  NodePtr cached;
  if (n->kind == Node::Kind::kShort) {
    const auto& sn = AsShort(n);
    auto copy = std::make_shared<ShortNode>(sn.Key, sn.Val, sn.flags);
    if (sn.Val->kind == Node::Kind::kValue) {
      EncodeShort(sn, nullptr);
    } else {
      auto child = HashNode(sn.Val, w, false);
      if (!child) return child;
      copy->Val = std::move(child->cached);
      EncodeShort(sn, &child->ref);
    }
    ref = Store(&sn.flags, w, force, &hash);
    if (!ref) return support::Fail(ref.error());
    hashed = ref->len == 33;  // an embedded encoding is at most 31 bytes
    if (hashed) {
      copy->flags.hash = hash;
      copy->flags.has_hash = true;
    }
    if (w != nullptr) copy->flags.dirty = false;
    cached = std::move(copy);
  } else if (n->kind == Node::Kind::kFull) {
    const auto& fn = AsFull(n);
    auto copy = std::make_shared<FullNode>(fn);
    Ref refs[16];
    for (int i = 0; i < 16; ++i) {
      if (fn.Children[i] == nullptr) continue;
      auto child = HashNode(fn.Children[i], w, false);
      if (!child) return child;
      refs[i] = child->ref;
      copy->Children[i] = std::move(child->cached);
    }
    EncodeFull(fn, refs);
    ref = Store(&fn.flags, w, force, &hash);
    if (!ref) return support::Fail(ref.error());
    hashed = ref->len == 33;
    if (hashed) {
      copy->flags.hash = hash;
      copy->flags.has_hash = true;
    }
    if (w != nullptr) copy->flags.dirty = false;
    cached = std::move(copy);
  } else {
    // A bare value at the top: encode it as a string.
    buf_.assign(kHeaderRoom, 0);
    AppendString(buf_, AsValue(n).value);
    ref = Store(nullptr, w, force, &hash);
    if (!ref) return support::Fail(ref.error());
    cached = n;
  }
  return Out{*ref, std::move(cached)};
}

void Hasher::EncodeShort(const ShortNode& n, const Ref* child) {
  buf_.assign(kHeaderRoom, 0);
  AppendString(buf_, HexToCompact(n.Key));
  if (child == nullptr) {
    AppendString(buf_, AsValue(n.Val).value);
  } else {
    buf_.insert(buf_.end(), child->bytes, child->bytes + child->len);
  }
}

void Hasher::EncodeFull(const FullNode& n, const Ref* children) {
  buf_.assign(kHeaderRoom, 0);
  for (int i = 0; i < 16; ++i) {
    if (n.Children[i] == nullptr) {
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

support::Result<Hasher::Ref> Hasher::Store(const NodeFlag* flags, ethdb::Putter* w, bool force, common::Hash* hash_out) {
  // Put the list header in the room left before the payload.
  const size_t payload = buf_.size() - kHeaderRoom;
  uint8_t header[kHeaderRoom];
  const size_t hlen = ListHeader(payload, header);
  std::memcpy(buf_.data() + kHeaderRoom - hlen, header, hlen);

  const std::span<const uint8_t> enc(buf_.data() + kHeaderRoom - hlen, payload + hlen);

  Ref r;
  if (enc.size() < 32 && !force) {
    r.len = static_cast<uint8_t>(enc.size());
    std::memcpy(r.bytes, enc.data(), enc.size());
    return r;  // embedded in the parent
  }
  const common::Hash hash = flags != nullptr && flags->has_hash ? flags->hash : Keccak(enc);
  if (w != nullptr) {
    if (support::Error err = w->Put(hash, enc)) return support::Fail(err);
  }
  *hash_out = hash;
  r.len = 33;
  r.bytes[0] = 0xa0;
  std::memcpy(r.bytes + 1, hash.data(), 32);
  return r;
}

}  // namespace tarncore::trie
