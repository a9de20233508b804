// The JSON form of a genesis description: the genesis file that `init` reads.
// Key names and number forms are a file format: do not change them.

#include "support/go_format.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/common/math/big.h"
#include "tarncore/core/genesis.h"

namespace tarncore::core {

using support::Error;
using support::JsonValue;

namespace {

// A present, non-null member (names match without regard to case; the last
// duplicate wins), or nullptr.
const JsonValue* Member(const JsonValue& obj, std::string_view key) {
  const JsonValue* v = obj.Find(key, /*fold_case=*/true);
  // An explicit null reads like a missing key, so a required field set to null is reported as
  // missing.
  return v != nullptr && !v->is_null() ? v : nullptr;
}

// Says where in the file a malformed value sits.
Error AtField(std::string_view path, const Error& err) { return support::Errorf("genesis field %s: %v", path, err); }

Error NotA(const JsonValue& v, std::string_view path, std::string_view want) {
  return AtField(path, support::Errorf("want %s, have %s", want, support::JsonKindName(v.kind())));
}

// Reads a member whose JSON form is a string holding T's text form.
template <class T>
Error ReadText(const JsonValue& v, std::string_view path, T& out) {
  // A bare JSON number is refused even for numeric fields: "66" and "0x42" both read as 66, while
  // an unquoted 66 fails with "want a string".
  if (!v.is_string()) return NotA(v, path, "a string");
  if (Error err = out.UnmarshalText(v.text())) return AtField(path, err);
  return {};
}

// Parses into a temporary, so out changes only on success; ReadBig and ReadBytes work the same
// way.
Error ReadUint64(const JsonValue& v, std::string_view path, uint64_t& out) {
  common::math::HexOrDecimal64 n;
  if (Error err = ReadText(v, path, n)) return err;
  out = n.value;
  return {};
}

// Balances and difficulties are unsigned: a negative one cannot be encoded
// into the state or the header, so it is refused here with the field named.
Error ReadBig(const JsonValue& v, std::string_view path, support::BigInt& out) {
  common::math::HexOrDecimal256 n;
  if (Error err = ReadText(v, path, n)) return err;
  if (n.value.Sign() < 0) return AtField(path, support::Errorf("negative value %q", v.text()));
  out = std::move(n.value);
  return {};
}

Error ReadBytes(const JsonValue& v, std::string_view path, std::vector<uint8_t>& out) {
  common::hexutil::Bytes b;
  if (Error err = ReadText(v, path, b)) return err;
  out = std::move(b.value);
  return {};
}

// Fills a local account and moves it to out at the end, so a failure leaves out untouched. The
// path is carried along only to name the faulty member in errors.
Error ReadAccount(const JsonValue& v, const std::string& path, GenesisAccount& out) {
  // A null account gets the same message as an object without a balance, not a type error.
  if (v.is_null()) return support::Errorf("missing required field 'balance' for GenesisAccount");
  if (!v.is_object()) return NotA(v, path, "an object");
  GenesisAccount account;
  if (const JsonValue* code = Member(v, "code")) {
    if (Error err = ReadBytes(*code, path + ".code", account.Code)) return err;
  }
  if (const JsonValue* storage = Member(v, "storage")) {
    if (!storage->is_object()) return NotA(*storage, path + ".storage", "an object");
    for (size_t i = 0; i < storage->size(); ++i) {
      const std::string slot_path = path + ".storage." + storage->keys()[i];
      common::Hash key;
      // Slot keys are member names rather than values, so they are parsed directly instead of
      // through ReadText.
      if (Error err = key.UnmarshalText(storage->keys()[i])) return AtField(slot_path, err);
      common::Hash value;
      // A null slot value is accepted and leaves value at the zero hash; the slot is still entered
      // in the map.
      if (!(*storage)[i].is_null()) {
        if (Error err = ReadText((*storage)[i], slot_path, value)) return err;
      }
      // Keys that decode to the same hash share one entry, and the last one read wins.
      account.Storage[key] = value;
    }
  }
  const JsonValue* balance = Member(v, "balance");
  // This check follows code and storage, so a malformed code is reported ahead of a missing
  // balance.
  if (balance == nullptr) return support::Errorf("missing required field 'balance' for GenesisAccount");
  if (Error err = ReadBig(*balance, path + ".balance", account.Balance)) return err;
  if (const JsonValue* nonce = Member(v, "nonce")) {
    if (Error err = ReadUint64(*nonce, path + ".nonce", account.Nonce)) return err;
  }
  out = std::move(account);
  return {};
}

// Keys and values are walked by the same index, and out is replaced only once the whole allocation
// has been read.
Error ReadAlloc(const JsonValue& v, GenesisAlloc& out) {
  if (!v.is_object()) return NotA(v, "alloc", "an object");
  GenesisAlloc alloc;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string path = "alloc." + v.keys()[i];
    // Accepts the address with or without "0x", so two different keys in the file can name the
    // same account.
    common::UnprefixedAddress addr;
    if (Error err = addr.UnmarshalText(v.keys()[i])) return AtField(path, err);
    GenesisAccount account;
    if (Error err = ReadAccount(v[i], path, account)) return err;
    // A repeated address replaces the earlier account whole; their balances and storage are not
    // merged.
    alloc[common::Address(addr.array())] = std::move(account);
  }
  out = std::move(alloc);
  return {};
}

// Leaves out members that hold their default, which ReadAccount restores when they are absent. The
// balance is written even when zero because ReadAccount requires it.
void WriteAccount(support::JsonWriter& w, const GenesisAccount& a) {
  w.BeginObject();
  if (!a.Code.empty()) w.Key("code").String(common::hexutil::Encode(a.Code));
  if (!a.Storage.empty()) {
    w.Key("storage").BeginObject();
    // The map is ordered by key, so equal accounts give identical text.
    for (const auto& [key, value] : a.Storage) w.Key(key.Hex()).String(value.Hex());
    w.EndObject();
  }
  w.Key("balance").String(common::math::HexOrDecimal256{a.Balance}.MarshalText());
  if (a.Nonce != 0) w.Key("nonce").String(common::math::HexOrDecimal64{a.Nonce}.MarshalText());
  w.EndObject();
}

}  // namespace

std::string Genesis::MarshalJSON() const {
  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("config");
  // The configuration brings its own JSON text, which is inserted unquoted. The null written
  // otherwise reads back as no configuration.
  if (Config) w.Raw(Config->MarshalJSON());
  else w.Null();
  w.Key("nonce").String(common::math::HexOrDecimal64{Nonce}.MarshalText());
  w.Key("timestamp").String(common::math::HexOrDecimal64{Timestamp}.MarshalText());
  w.Key("parentHash").String(ParentHash.Hex());
  w.Key("extraData").String(common::hexutil::Encode(ExtraData));
  // A gas limit of 0 is written as it stands; the default is substituted only in ToHeader.
  w.Key("gasLimit").String(common::math::HexOrDecimal64{GasLimit}.MarshalText());
  w.Key("difficulty");
  if (Difficulty) w.String(common::math::HexOrDecimal256{*Difficulty}.MarshalText());
  else w.Null();
  w.Key("mixHash").String(Mixhash.Hex());
  w.Key("coinbase").String(Coinbase.Hex());
  // These three appear only when set, because unset and zero differ: a base fee of 0 is kept as 0
  // by ToHeader, while an unset one becomes the initial base fee under London.
  if (BaseFee) w.Key("baseFeePerGas").String(common::math::HexOrDecimal256{*BaseFee}.MarshalText());
  if (ExcessBlobGas) w.Key("excessBlobGas").String(common::math::HexOrDecimal64{*ExcessBlobGas}.MarshalText());
  if (BlobGasUsed) w.Key("blobGasUsed").String(common::math::HexOrDecimal64{*BlobGasUsed}.MarshalText());
  w.Key("alloc").BeginObject();
  for (const auto& [addr, account] : Alloc) {
    w.Key(common::UnprefixedAddress(addr.array()).MarshalText());
    WriteAccount(w, account);
  }
  w.EndObject();
  w.EndObject();
  return out;
}

// Fields are read in the fixed order below, not in file order, and the first error is the one
// returned. Keys that are not looked up here are ignored.
support::Result<Genesis> Genesis::UnmarshalJSON(std::string_view json) {
  auto doc = support::ParseJson(json);
  if (!doc) return support::Fail(doc.error());
  if (!doc->is_object()) {
    return support::Fail(support::Errorf("json: cannot unmarshal %s into Go value of type core.Genesis",
                                         support::JsonKindName(doc->kind())));
  }
  Genesis g;
  if (const JsonValue* v = Member(*doc, "config")) {
    if (!v->is_object()) return support::Fail(NotA(*v, "config", "an object"));
    // The raw text of the member is handed over, so the configuration's format is known only to
    // ChainConfig.
    auto config = params::ChainConfig::UnmarshalJSON(v->raw());
    if (!config) return support::Fail(AtField("config", config.error()));
    g.Config = std::move(*config);
  }
  // Shared by the reads that follow: once it is set, the !err guards skip the rest and the first
  // error is kept.
  Error err;
  if (const JsonValue* v = Member(*doc, "nonce"); v && !err) err = ReadUint64(*v, "nonce", g.Nonce);
  if (const JsonValue* v = Member(*doc, "timestamp"); v && !err) err = ReadUint64(*v, "timestamp", g.Timestamp);
  if (const JsonValue* v = Member(*doc, "parentHash"); v && !err) err = ReadText(*v, "parentHash", g.ParentHash);
  if (const JsonValue* v = Member(*doc, "extraData"); v && !err) err = ReadBytes(*v, "extraData", g.ExtraData);
  // The pointer is kept for the presence check at the end. GasLimit alone could not tell a missing
  // key from a given "0x0", which is accepted.
  const JsonValue* gas_limit = Member(*doc, "gasLimit");
  if (gas_limit && !err) err = ReadUint64(*gas_limit, "gasLimit", g.GasLimit);
  const JsonValue* difficulty = Member(*doc, "difficulty");
  if (difficulty && !err) {
    support::BigInt d;
    err = ReadBig(*difficulty, "difficulty", d);
    // This assignment runs even when ReadBig failed; the error check below then discards g, so the
    // value is not seen.
    g.Difficulty = std::move(d);
  }
  if (const JsonValue* v = Member(*doc, "mixHash"); v && !err) err = ReadText(*v, "mixHash", g.Mixhash);
  if (const JsonValue* v = Member(*doc, "coinbase"); v && !err) err = ReadText(*v, "coinbase", g.Coinbase);
  if (const JsonValue* v = Member(*doc, "baseFeePerGas"); v && !err) {
    support::BigInt fee;
    err = ReadBig(*v, "baseFeePerGas", fee);
    g.BaseFee = std::move(fee);
  }
  if (const JsonValue* v = Member(*doc, "excessBlobGas"); v && !err) {
    // Reading into a local and assigning afterwards makes the optional engaged, so a given 0 stays
    // distinct from an absent key.
    uint64_t gas = 0;
    err = ReadUint64(*v, "excessBlobGas", gas);
    g.ExcessBlobGas = gas;
  }
  if (const JsonValue* v = Member(*doc, "blobGasUsed"); v && !err) {
    uint64_t gas = 0;
    err = ReadUint64(*v, "blobGasUsed", gas);
    g.BlobGasUsed = gas;
  }
  const JsonValue* alloc = Member(*doc, "alloc");
  // An empty object is a valid allocation and satisfies the requirement; only an absent or null
  // one is rejected below.
  if (alloc && !err) err = ReadAlloc(*alloc, g.Alloc);
  // Malformed values are reported before missing ones: a file with a bad nonce and no gasLimit
  // fails on the nonce.
  if (err) return support::Fail(err);

  if (gas_limit == nullptr) return support::Fail(support::Errorf("missing required field 'gasLimit' for Genesis"));
  if (difficulty == nullptr) return support::Fail(support::Errorf("missing required field 'difficulty' for Genesis"));
  if (alloc == nullptr) return support::Fail(support::Errorf("missing required field 'alloc' for Genesis"));
  return g;
}

}  // namespace tarncore::core
