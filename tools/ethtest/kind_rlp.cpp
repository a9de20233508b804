// Kind "rlp": RLPTests. {"in": X, "out": hex}: encoding X gives out, and out
// decodes back to the same bytes. "in": "INVALID": decoding out fails;
// "in": "VALID": decoding out succeeds. In X a string is its bytes ("#"
// and digits: a big integer), a number is an unsigned integer, an array a list.

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/rlp/rlp.h"

namespace ethtest {
namespace {

namespace rlp = tarncore::rlp;

// Builds the value to encode from the typed and the exact parse of "in".
std::optional<rlp::Value> ValueOf(const rapidjson::Value& typed, const rapidjson::Value& exact, std::string& err) {
  if (typed.IsArray()) {
    std::vector<rlp::Value> items;
    for (rapidjson::SizeType i = 0; i < typed.Size(); ++i) {
      auto v = ValueOf(typed[i], exact[i], err);
      if (!v) return std::nullopt;
      items.push_back(std::move(*v));
    }
    return rlp::Value::List(std::move(items));
  }
  std::optional<support::BigInt> number;
  if (typed.IsNumber()) {
    number = support::BigInt::FromString(Str(exact), 10);
  } else if (typed.IsString()) {
    const std::string s = Str(typed);
    if (!s.starts_with("#")) return rlp::Value::String(rlp::Bytes(s.begin(), s.end()));
    number = support::BigInt::FromString(s.substr(1), 10);
  }
  if (!number || number->Sign() < 0) {
    err = "unsupported input value";
    return std::nullopt;
  }
  // An integer encodes as the string of its minimal big-endian bytes.
  return rlp::Value::String(number->Bytes());
}

void Run(const TestFile& file, Reporter& reporter) {
  const rapidjson::Document typed = file.ParseTyped();
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const std::string name = Str(it->name);
    const rapidjson::Value& test = it->value;
    const rapidjson::Value& typed_test = typed[it->name];
    reporter.Case(file, name, "", std::nullopt, [&]() -> std::string {
      if (!test.IsObject() || !test.HasMember("in") || !test.HasMember("out")) return "no in/out";
      const std::string out_hex = Str(test["out"]);
      const auto out = LenientHex(out_hex);
      const std::string in_text = test["in"].IsString() ? Str(test["in"]) : "";
      if (in_text == "INVALID") {
        if (!out) return "";  // not even hex: invalid as required
        rlp::Value v;
        if (rlp::DecodeBytes(*out, v).IsNil()) return "decoding succeeded on invalid input";
        return "";
      }
      if (!out) return "out is not hex";
      rlp::Value decoded;
      if (auto err = rlp::DecodeBytes(*out, decoded)) return "decoding failed: " + err.Text();
      if (*rlp::EncodeToBytes(decoded) != *out) return "decoded value encodes differently";
      if (in_text == "VALID") return "";

      std::string err;
      auto value = ValueOf(typed_test["in"], test["in"], err);
      if (!value) return err;
      const auto enc = rlp::EncodeToBytes(*value);
      if (!enc) return "encoding failed: " + enc.error().Text();
      if (*enc != *out) return "encoded " + support::HexEncode(*enc) + ", want " + support::HexEncode(*out);
      if (rlp::Length(*value) != enc->size()) return "Length disagrees with the encoding";
      return "";
    });
  }
}

const bool kRegistered = RegisterKind({"rlp", "RLP encoding and decoding (RLPTests)", {"RLPTests"}, Run});

}  // namespace
}  // namespace ethtest
