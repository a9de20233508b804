// The JSON form of ChainConfig, stored in the chain database and read from
// genesis files. Key names and shapes are a file format: do not change them.

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>

#include "support/go_format.h"
#include "tarncore/params/config.h"

namespace tarncore::params {

using support::BigInt;

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

void WriteNumber(Writer& w, const BigInt& n) {
  const std::string digits = n.String();
  w.RawValue(digits.c_str(), digits.size(), rapidjson::kNumberType);
}

void WriteBlock(Writer& w, const char* key, const BlockNumber& n) {
  if (!n.has_value()) return;
  w.Key(key);
  WriteNumber(w, *n);
}

bool KeyIs(std::string_view key, std::string_view want) {
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != std::tolower(static_cast<unsigned char>(want[i]))) {
      return false;
    }
  }
  return true;
}

const char* JsonTypeName(const rapidjson::Value& v) {
  if (v.IsObject()) return "object";
  if (v.IsArray()) return "array";
  if (v.IsString()) return "string";
  if (v.IsBool()) return "bool";
  return "number";
}

support::Error TypeError(const rapidjson::Value& typed, std::string_view field, std::string_view go_type) {
  return support::Errorf("json: cannot unmarshal %s into Go struct field ChainConfig.%s of type %s",
                         JsonTypeName(typed), field, go_type);
}

// The document is parsed twice: `exact` keeps numbers as their text (they
// may exceed 64 bits), `typed` tells numbers from strings. Both have the
// same shape.
support::Error ReadNumber(const rapidjson::Value& exact, const rapidjson::Value& typed, std::string_view field,
                          std::optional<BigInt>& out) {
  if (typed.IsNull()) return {};
  if (!typed.IsNumber()) return TypeError(typed, field, "*big.Int");
  const std::string_view text(exact.GetString(), exact.GetStringLength());
  auto v = BigInt::FromString(text, 10);
  if (!v) return support::Errorf("math/big: cannot unmarshal %q into a *big.Int", text);
  out = std::move(*v);
  return {};
}

support::Error ReadUint64(const rapidjson::Value& typed, std::string_view field, uint64_t& out) {
  if (typed.IsNull()) return {};
  if (!typed.IsUint64()) return TypeError(typed, field, "uint64");
  out = typed.GetUint64();
  return {};
}

}  // namespace

std::string ChainConfig::MarshalJSON() const {
  rapidjson::StringBuffer buf;
  Writer w(buf);
  w.StartObject();
  w.Key("chainId");
  if (ChainId.has_value()) WriteNumber(w, *ChainId);
  else w.Null();
  WriteBlock(w, "homesteadBlock", HomesteadBlock);
  WriteBlock(w, "daoForkBlock", DAOForkBlock);
  if (DAOForkSupport) {
    w.Key("daoForkSupport");
    w.Bool(true);
  }
  WriteBlock(w, "eip150Block", EIP150Block);
  w.Key("eip150Hash");
  w.String(EIP150Hash.Hex().c_str());
  WriteBlock(w, "eip155Block", EIP155Block);
  WriteBlock(w, "eip158Block", EIP158Block);
  WriteBlock(w, "metropolisBlock", MetropolisBlock);
  if (Ethash) {
    w.Key("ethash");
    w.StartObject();
    w.EndObject();
  }
  if (Clique) {
    w.Key("clique");
    w.StartObject();
    w.Key("period");
    w.Uint64(Clique->Period);
    w.Key("epoch");
    w.Uint64(Clique->Epoch);
    w.EndObject();
  }
  w.EndObject();
  return std::string(buf.GetString(), buf.GetSize());
}

support::Result<ChainConfig> ChainConfig::UnmarshalJSON(std::string_view json) {
  rapidjson::Document exact;
  rapidjson::Document typed;
  exact.Parse<rapidjson::kParseNumbersAsStringsFlag>(json.data(), json.size());
  if (exact.HasParseError()) {
    return support::Fail(support::Errorf("invalid character in JSON at offset %d: %s", exact.GetErrorOffset(),
                                         rapidjson::GetParseError_En(exact.GetParseError())));
  }
  typed.Parse(json.data(), json.size());
  if (!typed.IsObject()) return support::Fail(support::Errorf("json: cannot unmarshal %s into Go value of type params.ChainConfig", JsonTypeName(typed)));

  ChainConfig c;
  for (auto it = typed.MemberBegin(); it != typed.MemberEnd(); ++it) {
    const std::string_view key(it->name.GetString(), it->name.GetStringLength());
    const rapidjson::Value& t = it->value;
    const rapidjson::Value& x = exact[it->name];
    support::Error err;
    if (KeyIs(key, "chainId")) err = ReadNumber(x, t, "ChainId", c.ChainId);
    else if (KeyIs(key, "homesteadBlock")) err = ReadNumber(x, t, "HomesteadBlock", c.HomesteadBlock);
    else if (KeyIs(key, "daoForkBlock")) err = ReadNumber(x, t, "DAOForkBlock", c.DAOForkBlock);
    else if (KeyIs(key, "eip150Block")) err = ReadNumber(x, t, "EIP150Block", c.EIP150Block);
    else if (KeyIs(key, "eip155Block")) err = ReadNumber(x, t, "EIP155Block", c.EIP155Block);
    else if (KeyIs(key, "eip158Block")) err = ReadNumber(x, t, "EIP158Block", c.EIP158Block);
    else if (KeyIs(key, "metropolisBlock")) err = ReadNumber(x, t, "MetropolisBlock", c.MetropolisBlock);
    else if (KeyIs(key, "daoForkSupport")) {
      if (t.IsBool()) c.DAOForkSupport = t.GetBool();
      else if (!t.IsNull()) err = TypeError(t, "DAOForkSupport", "bool");
    } else if (KeyIs(key, "eip150Hash")) {
      if (t.IsString()) err = c.EIP150Hash.UnmarshalText(std::string_view(t.GetString(), t.GetStringLength()));
      else if (!t.IsNull()) err = TypeError(t, "EIP150Hash", "common.Hash");
    } else if (KeyIs(key, "ethash")) {
      if (t.IsObject()) c.Ethash = EthashConfig{};
      else if (!t.IsNull()) err = TypeError(t, "Ethash", "params.EthashConfig");
    } else if (KeyIs(key, "clique")) {
      if (t.IsObject()) {
        CliqueConfig clique;
        for (auto f = t.MemberBegin(); f != t.MemberEnd() && !err; ++f) {
          const std::string_view name(f->name.GetString(), f->name.GetStringLength());
          if (KeyIs(name, "period")) err = ReadUint64(f->value, "Clique.period", clique.Period);
          else if (KeyIs(name, "epoch")) err = ReadUint64(f->value, "Clique.epoch", clique.Epoch);
        }
        c.Clique = clique;
      } else if (!t.IsNull()) {
        err = TypeError(t, "Clique", "params.CliqueConfig");
      }
    }
    if (err) return support::Fail(err);
  }
  return c;
}

}  // namespace tarncore::params
