// Kind "hexencode": BasicTests/hexencodetest.json, {"seq": nibbles, "term":
// leaf flag, "out": hex}. The nibbles, with the terminator appended when
// "term" is true, must pack to "out" in the trie's compact (hex-prefix) form,
// and "out" must unpack to the same nibbles.

#include <charconv>

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/trie/encoding.h"

namespace ethtest {
namespace {

namespace trie = tarncore::trie;

// The "seq" array: each element a nibble 0..15 (kept as number text).
std::optional<trie::Nibbles> NibblesOf(const rapidjson::Value& seq) {
  if (!seq.IsArray()) return std::nullopt;
  trie::Nibbles out;
  for (const auto& v : seq.GetArray()) {
    const std::string s = Str(v);
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || n > 15) return std::nullopt;
    out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::string Check(const rapidjson::Value& t) {
  if (!t.IsObject() || !t.HasMember("seq") || !t.HasMember("term") || !t.HasMember("out") || !t["term"].IsBool()) {
    return "no seq/term/out";
  }
  auto hex = NibblesOf(t["seq"]);
  if (!hex) return "seq is not a list of nibbles";
  if (t["term"].GetBool()) hex->push_back(trie::kTerminator);
  const std::string want = Str(t["out"]);
  const std::string got = support::HexEncode(trie::HexToCompact(*hex));
  if (got != want) return "compact " + got + ", want " + want;
  const auto compact = LenientHex(want);
  if (!compact) return "out is not hex";
  if (trie::CompactToHex(*compact) != *hex) return "compact " + want + " does not unpack to seq";
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  if (!file.doc.IsObject()) {
    reporter.FileFailure(file.path, "want an object of tests");
    return;
  }
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& t = it->value;
    reporter.Case(file, Str(it->name), "", std::nullopt, [&] { return Check(t); });
  }
}

const bool kRegistered = RegisterKind(
    {"hexencode", "hex-prefix (compact) key encoding of the trie", {"BasicTests/hexencodetest.json"}, Run});

}  // namespace
}  // namespace ethtest
