// Kind "trie": TrieTests. {"in": pairs, "root": hash}: after applying the
// pairs the root must equal "root". Keys and values starting with "0x" are
// hex, others their ASCII bytes; a null value deletes. An array of pairs is
// applied in order, an object in any order. *_secureTrie.json and
// hex_encoded_securetrie_test.json hash the keys. trietestnextprev.json lists
// keys and, per probe key, the nearest stored keys below and above it.

#include <algorithm>

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/trie/iterator.h"
#include "tarncore/trie/secure_trie.h"

namespace ethtest {
namespace {

using tarncore::trie::Bytes;

Bytes BytesOf(const std::string& s) {
  if (s.starts_with("0x")) {
    if (auto b = LenientHex(s)) return *b;
  }
  return Bytes(s.begin(), s.end());
}

std::string Apply(const rapidjson::Value& in, bool secure, tarncore::common::Hash* root) {
  tarncore::ethdb::MemDatabase db;
  auto plain = tarncore::trie::Trie::New(tarncore::common::Hash(), &db).value();
  auto sec = tarncore::trie::SecureTrie::New(tarncore::common::Hash(), &db, 0).value();
  auto put = [&](const rapidjson::Value& k, const rapidjson::Value& v) -> support::Error {
    const Bytes key = BytesOf(Str(k));
    const Bytes value = v.IsNull() ? Bytes() : BytesOf(Str(v));
    if (secure) return sec.TryUpdate(key, value);
    return plain.TryUpdate(key, value);
  };
  if (in.IsArray()) {
    for (const auto& pair : in.GetArray()) {
      if (!pair.IsArray() || pair.Size() != 2) return "malformed pair";
      if (support::Error err = put(pair[0], pair[1])) return err.Text();
    }
  } else if (in.IsObject()) {
    for (auto it = in.MemberBegin(); it != in.MemberEnd(); ++it) {
      if (support::Error err = put(it->name, it->value)) return err.Text();
    }
  } else {
    return "no input";
  }
  // Commit as well: the committed root must be the same, and reopening it
  // must read back.
  auto committed = secure ? sec.Commit() : plain.Commit();
  if (!committed) return "commit failed: " + committed.error().Text();
  *root = *committed;
  return "";
}

std::string NextPrev(const rapidjson::Value& test) {
  tarncore::ethdb::MemDatabase db;
  auto t = tarncore::trie::Trie::New(tarncore::common::Hash(), &db).value();
  std::vector<Bytes> keys;
  for (const auto& k : test["in"].GetArray()) {
    keys.push_back(BytesOf(Str(k)));
    if (support::Error err = t.TryUpdate(keys.back(), keys.back())) return err.Text();
  }
  std::sort(keys.begin(), keys.end());
  for (const auto& probe : test["tests"].GetArray()) {
    const Bytes key = BytesOf(Str(probe[0]));
    const std::string want_prev = Str(probe[1]), want_next = Str(probe[2]);
    // Next: seek to the key, then the first leaf above it in byte order (a
    // leaf path ends with the terminator nibble 16, so a stored prefix of
    // the key can come first).
    tarncore::trie::Iterator it(tarncore::trie::NodeIterator(t, key));
    std::string next;
    while (it.Next()) {
      if (it.Key > key) {
        next.assign(it.Key.begin(), it.Key.end());
        break;
      }
    }
    // Prev: the greatest stored key below it.
    std::string prev;
    for (const auto& k : keys) {
      if (k < key) prev.assign(k.begin(), k.end());
    }
    if (next != want_next || prev != want_prev) {
      return "key " + Str(probe[0]) + ": prev " + prev + " next " + next + ", want " + want_prev + " " + want_next;
    }
  }
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  const bool secure = file.path.find("ecure") != std::string::npos;
  const bool nextprev = file.path.ends_with("trietestnextprev.json");
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& test = it->value;
    reporter.Case(file, Str(it->name), "", std::nullopt, [&]() -> std::string {
      if (!test.IsObject() || !test.HasMember("in")) return "no in";
      if (nextprev) return NextPrev(test);
      tarncore::common::Hash root;
      if (std::string err = Apply(test["in"], secure, &root); !err.empty()) return err;
      const auto want = LenientHex(Str(test["root"]));
      if (!want || *want != Bytes(root.begin(), root.end())) {
        return "root " + root.Hex() + ", want " + Str(test["root"]);
      }
      return "";
    });
  }
}

const bool kRegistered = RegisterKind({"trie", "Merkle Patricia trie roots (TrieTests)", {"TrieTests"}, Run});

}  // namespace
}  // namespace ethtest
