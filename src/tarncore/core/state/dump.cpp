/*
 * Lists the contents of the state: one account's storage slots through a callback, or all accounts
 * in the account trie as a Dump that can be turned into indented JSON. ForEachStorage merges an
 * account's cached slots with its storage trie, while RawDump reads the tries alone, rebuilding
 * each account from its trie record. DumpJSON chains the steps: RawDump collects, ToJson writes
 * compact JSON, and Indent lays it out.
 */
#include <algorithm>

#include "support/hex.h"
#include "support/json_writer.h"
#include "support/panic.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/rlp/rlp.h"
#include "tarncore/trie/iterator.h"

namespace tarncore::core::state {
namespace {

// The stored storage value: one RLP string, its content right-aligned.
common::Hash StoredValue(std::span<const uint8_t> enc) {
  common::Hash v;
  // The bytes 82 01 00 split into the content 01 00, which fills the last two bytes of the hash.
  // Input that does not split leaves v as constructed.
  if (auto item = rlp::Split(enc)) v.SetBytes(item->content);
  return v;
}

// Re-indents compact JSON with `indent` spaces per level.
std::string Indent(const std::string& compact, int indent) {
  // A single pass that tracks only nesting depth and whether it is inside a string, so it relies
  // on well-formed compact input. {"a":1,"b":{}} becomes an opening brace, "a": 1, and "b": {} on
  // lines of their own at depth 1, and a closing brace at depth 0.
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto newline = [&](int d) {
    out.push_back('\n');
    out.append(static_cast<size_t>(d * indent), ' ');
  };
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    if (in_string) {
      out.push_back(c);
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string.
      if (c == '\\') {
        out.push_back(compact[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out.push_back(c);
        break;
      case '{':
      case '[':
        out.push_back(c);
        // An empty object or array is closed on the same line, and the depth stays as it was.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out.push_back(compact[++i]);
        } else {
          newline(++depth);
        }
        break;
      case '}':
      case ']':
        newline(--depth);
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline(depth);
        break;
      case ':': out += ": "; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void StateDB::ForEachStorage(const common::Address& addr,
                             const std::function<bool(const common::Hash&, const common::Hash&)>& visit) {
  StateObject* obj = GetStateObject(addr);
  if (obj == nullptr) return;
  // Slots read as zero and never written are only cached: not listed.
  obj->storage().ForEach([&](const SlotMap::Slot& s) {
    if (s.listed) visit(s.key, s.value);
  });
  trie::SecureTrie& storage = obj->GetTrie();
  trie::Iterator it(storage.NewNodeIterator({}));
  while (it.Next()) {
    // The storage trie knows the preimages of its own keys, also those not
    // yet committed.
    const auto preimage = storage.GetKey(it.Key);
    const common::Hash key = common::BytesToHash(preimage.value_or(std::vector<uint8_t>()));
    // The cached value takes precedence over the one in the trie. A listed slot was already
    // visited above, so this also keeps it from being reported twice.
    if (obj->storage().Find(key) != nullptr) continue;
    visit(key, StoredValue(it.Value));
  }
}

// The size count saturates at SIZE_MAX and so cannot exceed this limit, which means the optional
// always holds a value.
Dump StateDB::RawDump() { return *RawDump(SIZE_MAX); }

std::optional<Dump> StateDB::RawDump(size_t max_bytes) {
  Dump dump;
  dump.Root = support::HexEncode(trie_.Hash());
  // The texts held so far, plus a little per entry for what holds them.
  size_t bytes = 0;
  auto add = [&](size_t n) {
    // Pins the sum at SIZE_MAX where it would otherwise wrap to a small number and pass the limit.
    bytes = n > SIZE_MAX - bytes ? SIZE_MAX : bytes + n;
    return bytes <= max_bytes;
  };
  trie::Iterator it(trie_.NewNodeIterator({}));
  while (it.Next()) {
    const auto addr_bytes = trie_.GetKey(it.Key).value_or(std::vector<uint8_t>());
    Account data;
    if (support::Error err = rlp::DecodeBytes(it.Value, data)) support::Panic(err.Text());
    const common::Address addr = common::BytesToAddress(addr_bytes);
    StateObject obj(this, addr, data);
    DumpAccount acc;
    acc.Balance = data.Balance.String();
    acc.Nonce = data.Nonce;
    acc.Root = support::HexEncode(data.Root);
    acc.CodeHash = support::HexEncode(data.CodeHash);
    // Checked before the code is hex-encoded, so code that breaks the limit is never expanded.
    // Address and code count double because each byte becomes two hex digits; the other texts are
    // already in their final form.
    if (!add(64 + 2 * addr_bytes.size() + acc.Balance.size() + acc.Root.size() + acc.CodeHash.size() +
             2 * obj.Code().size())) {
      return std::nullopt;
    }
    acc.Code = support::HexEncode(obj.Code());
    trie::Iterator st(obj.GetTrie().NewNodeIterator({}));
    while (st.Next()) {
      const auto key = obj.GetTrie().GetKey(st.Key).value_or(std::vector<uint8_t>());
      // A 32-byte key with a 3-byte value counts as 32 + 64 + 6 = 102. Going over the limit drops
      // the whole dump, not just this entry.
      if (!add(32 + 2 * key.size() + 2 * st.Value.size())) return std::nullopt;
      // The value stays in its stored RLP form, unlike in ForEachStorage, which unpacks it.
      acc.Storage[support::HexEncode(key)] = support::HexEncode(st.Value);
    }
    dump.Accounts[support::HexEncode(addr_bytes)] = std::move(acc);
  }
  return dump;
}

void ToJson(support::JsonWriter& w, const Dump& dump) {
  w.BeginObject().Key("root").String(dump.Root).Key("accounts").BeginObject();
  for (const auto& [addr, acc] : dump.Accounts) {
    w.Key(addr).BeginObject();
    w.Key("balance").String(acc.Balance);
    w.Key("nonce").Uint(acc.Nonce);
    w.Key("root").String(acc.Root);
    w.Key("codeHash").String(acc.CodeHash);
    w.Key("code").String(acc.Code);
    w.Key("storage").BeginObject();
    for (const auto& [k, v] : acc.Storage) w.Key(k).String(v);
    // Closes the storage object and then the account; the pair after the loop closes the accounts
    // and the root object.
    w.EndObject().EndObject();
  }
  w.EndObject().EndObject();
}

std::string StateDB::DumpJSON() {
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, RawDump());
  return Indent(out, 4);
}

}  // namespace tarncore::core::state
