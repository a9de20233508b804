// The JSON form of ChainConfig, stored in the chain database and read from
// genesis files. Key names and shapes are a file format: do not change them.

#include <tuple>
#include <utility>

#include "support/go_format.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/params/config.h"

namespace tarncore::params {

using support::BigInt;
using support::JsonKind;
using support::JsonValue;

namespace {

// Leaves the key out entirely when the fork is not scheduled, so reading the text back gives none
// again. Block 0 is a real value and is written: a fork at 0 applies from the first block, a
// missing one does not apply at all.
void WriteBlock(support::JsonWriter& w, std::string_view key, const BlockNumber& n) {
  if (!n.has_value()) return;
  w.Key(key).Number(n->String());
}

// The message names the kind of the JSON value, not its content, and `field` is appended after
// "ChainConfig.", so a nested field is passed with its path, as "Clique.period" is below.
support::Error TypeError(const JsonValue& v, std::string_view field, std::string_view go_type) {
  return support::Errorf("json: cannot unmarshal %s into Go struct field ChainConfig.%s of type %s",
                         support::JsonKindName(v.kind()), field, go_type);
}

// A missing key and an explicit null both succeed and leave `out` as it was. A fraction such as
// 1.5 passes the kind check, since it is a JSON number, and then fails in the base 10 parse with
// the second message.
support::Error ReadNumber(const JsonValue* v, std::string_view field, std::optional<BigInt>& out) {
  if (v == nullptr || v->is_null()) return {};
  if (!v->is_number()) return TypeError(*v, field, "*big.Int");
  auto n = BigInt::FromString(v->text(), 10);
  if (!n) return support::Errorf("math/big: cannot unmarshal %q into a *big.Int", v->text());
  out = std::move(*n);
  return {};
}

// Missing or null leaves `out` at the caller's value. Parsing goes through BigInt so that a
// negative or too large number is refused by the range check instead of wrapping.
support::Error ReadUint64(const JsonValue* v, std::string_view field, uint64_t& out) {
  if (v == nullptr || v->is_null()) return {};
  auto n = v->is_number() ? BigInt::FromString(v->text(), 10) : std::nullopt;
  if (!n || !n->IsUint64()) {
    // Wrong kind, fraction and out of range share this message. For a number its text is added, so
    // -1 reads "number -1"; other kinds give just their name.
    return support::Errorf("json: cannot unmarshal %s into Go struct field ChainConfig.%s of type uint64",
                           v->is_number() ? "number " + v->text() : support::JsonKindName(v->kind()), field);
  }
  out = n->Uint64();
  return {};
}

}  // namespace

// Keys are written in a fixed order, whatever order they were read in, so equal configurations
// give equal text. What is left out here must be what UnmarshalJSON takes as the default for a
// missing key.
std::string ChainConfig::MarshalJSON() const {
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("chainId");
  if (ChainId.has_value()) w.Number(ChainId->String());
  else w.Null();
  WriteBlock(w, "homesteadBlock", HomesteadBlock);
  WriteBlock(w, "daoForkBlock", DAOForkBlock);
  // False is not written because a missing key reads back as false.
  if (DAOForkSupport) w.Key("daoForkSupport").Bool(true);
  WriteBlock(w, "eip150Block", EIP150Block);
  w.Key("eip150Hash").String(EIP150Hash.Hex());
  WriteBlock(w, "eip155Block", EIP155Block);
  WriteBlock(w, "eip158Block", EIP158Block);
  WriteBlock(w, "metropolisBlock", MetropolisBlock);
  WriteBlock(w, "byzantiumBlock", ByzantiumBlock);
  WriteBlock(w, "constantinopleBlock", ConstantinopleBlock);
  WriteBlock(w, "petersburgBlock", PetersburgBlock);
  WriteBlock(w, "istanbulBlock", IstanbulBlock);
  WriteBlock(w, "muirGlacierBlock", MuirGlacierBlock);
  WriteBlock(w, "berlinBlock", BerlinBlock);
  WriteBlock(w, "londonBlock", LondonBlock);
  WriteBlock(w, "arrowGlacierBlock", ArrowGlacierBlock);
  WriteBlock(w, "grayGlacierBlock", GrayGlacierBlock);
  WriteBlock(w, "mergeNetsplitBlock", MergeNetsplitBlock);
  // The difficulty has the same type as BlockNumber, so the helper fits. The difference between 0
  // and none matters here: 0 starts the chain merged, none means it never merges.
  WriteBlock(w, "terminalTotalDifficulty", TerminalTotalDifficulty);
  // Each pair holds a pointer to an optional, hence the double dereference below: first to the
  // optional, then to its value.
  for (const auto& [key, t] : {std::pair{"shanghaiTime", &ShanghaiTime}, std::pair{"cancunTime", &CancunTime},
                               std::pair{"pragueTime", &PragueTime}, std::pair{"osakaTime", &OsakaTime}}) {
    if (t->has_value()) w.Key(key).Uint(**t);
  }
  // The text goes out as it was read, without being parsed again, so the field must hold one
  // complete JSON value or be empty.
  if (!BlobSchedule.empty()) w.Key("blobSchedule").Raw(BlobSchedule);
  // With no parameters, the presence of the empty object is the whole information.
  if (Ethash) w.Key("ethash").BeginObject().EndObject();
  if (Clique) {
    w.Key("clique").BeginObject();
    w.Key("period").Uint(Clique->Period);
    w.Key("epoch").Uint(Clique->Epoch);
    w.EndObject();
  }
  if (FeeRecipient) w.Key("feeRecipient").String(FeeRecipient->Hex());
  w.EndObject();
  return out;
}

// Builds the configuration from defaults and overwrites what the document sets. The numeric keys
// are read first and share `err`; the remaining keys return at their own first error. Fork order
// and support are not examined here: those are CheckForkOrder and CheckSupported.
support::Result<ChainConfig> ChainConfig::UnmarshalJSON(std::string_view json) {
  auto doc = support::ParseJson(json);
  if (!doc) return support::Fail(doc.error());
  if (!doc->is_object()) {
    return support::Fail(support::Errorf("json: cannot unmarshal %s into Go value of type params.ChainConfig",
                                         support::JsonKindName(doc->kind())));
  }
  // Member names match without regard to case; the last duplicate wins.
  auto find = [&](std::string_view key) { return doc->Find(key, /*fold_case=*/true); };
  ChainConfig c;
  // Holds the first failure; every read after it is skipped, so the error reported is that of the
  // first bad key in the order of this code, not of the document.
  support::Error err;
  if (!err) err = ReadNumber(find("chainId"), "ChainId", c.ChainId);
  if (!err) err = ReadNumber(find("homesteadBlock"), "HomesteadBlock", c.HomesteadBlock);
  if (!err) err = ReadNumber(find("daoForkBlock"), "DAOForkBlock", c.DAOForkBlock);
  if (!err) err = ReadNumber(find("eip150Block"), "EIP150Block", c.EIP150Block);
  if (!err) err = ReadNumber(find("eip155Block"), "EIP155Block", c.EIP155Block);
  if (!err) err = ReadNumber(find("eip158Block"), "EIP158Block", c.EIP158Block);
  if (!err) err = ReadNumber(find("metropolisBlock"), "MetropolisBlock", c.MetropolisBlock);
  // The entries point into `c`, so `c` has to stay in place until the loop has run.
  const std::tuple<const char*, const char*, BlockNumber*> later[] = {
      {"byzantiumBlock", "ByzantiumBlock", &c.ByzantiumBlock},
      {"constantinopleBlock", "ConstantinopleBlock", &c.ConstantinopleBlock},
      {"petersburgBlock", "PetersburgBlock", &c.PetersburgBlock},
      {"istanbulBlock", "IstanbulBlock", &c.IstanbulBlock},
      {"muirGlacierBlock", "MuirGlacierBlock", &c.MuirGlacierBlock},
      {"berlinBlock", "BerlinBlock", &c.BerlinBlock},
      {"londonBlock", "LondonBlock", &c.LondonBlock},
      {"arrowGlacierBlock", "ArrowGlacierBlock", &c.ArrowGlacierBlock},
      {"grayGlacierBlock", "GrayGlacierBlock", &c.GrayGlacierBlock},
      {"mergeNetsplitBlock", "MergeNetsplitBlock", &c.MergeNetsplitBlock},
      {"terminalTotalDifficulty", "TerminalTotalDifficulty", &c.TerminalTotalDifficulty},
  };
  for (const auto& [key, field, out] : later) {
    if (!err) err = ReadNumber(find(key), field, *out);
  }
  const std::tuple<const char*, const char*, BlockTime*> times[] = {
      {"shanghaiTime", "ShanghaiTime", &c.ShanghaiTime},
      {"cancunTime", "CancunTime", &c.CancunTime},
      {"pragueTime", "PragueTime", &c.PragueTime},
      {"osakaTime", "OsakaTime", &c.OsakaTime},
  };
  for (const auto& [key, field, out] : times) {
    const JsonValue* v = find(key);
    // Null must be caught before ReadUint64, which would report success and leave `t` at 0; the
    // fork would then be scheduled from time 0 instead of not at all.
    if (err || v == nullptr || v->is_null()) continue;
    uint64_t t = 0;
    // The assignment inside the condition is intended: the time is stored only when the read gave
    // no error.
    if (!(err = ReadUint64(v, field, t))) *out = t;
  }
  if (err) return support::Fail(err);
  if (const JsonValue* v = find("blobSchedule"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return support::Fail(TypeError(*v, "BlobSchedule", "map[string]*params.BlobConfig"));
    // Only the outer shape is checked. The object's source text is copied into the configuration,
    // which outlives `doc`, and its members are not interpreted.
    c.BlobSchedule = std::string(v->raw());
  }

  if (const JsonValue* v = find("daoForkSupport"); v != nullptr && !v->is_null()) {
    if (v->kind() != JsonKind::kBool) return support::Fail(TypeError(*v, "DAOForkSupport", "bool"));
    c.DAOForkSupport = v->bool_value();
  }
  // When the key is missing or null the hash stays zero, which stands for no comparison.
  if (const JsonValue* v = find("eip150Hash"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return support::Fail(TypeError(*v, "EIP150Hash", "common.Hash"));
    if (auto e = c.EIP150Hash.UnmarshalText(v->text())) return support::Fail(e);
  }
  if (const JsonValue* v = find("ethash"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return support::Fail(TypeError(*v, "Ethash", "params.EthashConfig"));
    // Members inside the object are ignored; its presence alone selects the engine.
    c.Ethash = EthashConfig{};
  }
  if (const JsonValue* v = find("clique"); v != nullptr && !v->is_null()) {
    if (!v->is_object()) return support::Fail(TypeError(*v, "Clique", "params.CliqueConfig"));
    // A period or epoch that is missing or null stays 0. The struct is filled locally and stored
    // once both reads succeed.
    CliqueConfig clique;
    if (auto e = ReadUint64(v->Find("period", true), "Clique.period", clique.Period)) return support::Fail(e);
    if (auto e = ReadUint64(v->Find("epoch", true), "Clique.epoch", clique.Epoch)) return support::Fail(e);
    c.Clique = clique;
  }
  if (const JsonValue* v = find("feeRecipient"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return support::Fail(TypeError(*v, "FeeRecipient", "common.Address"));
    common::Address a;
    if (auto e = a.UnmarshalText(v->text())) return support::Fail(e);
    c.FeeRecipient = a;
  }
  return c;
}

}  // namespace tarncore::params
