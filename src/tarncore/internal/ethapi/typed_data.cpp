/*
 * Turns a parsed JSON document into the 32-byte hash that a typed-data signature covers.
 * TypedDataHash has Encoder::Read build a table of struct definitions, then hashes the domain and,
 * unless the domain is itself the primary type, the message with that same table. EncodeData and
 * EncodeValue call each other down through the value: a struct becomes its type hash followed by
 * one 32-byte word per field, and nested structs, arrays, strings and dynamic bytes are folded
 * into a word by Keccak-256. Failures travel back as results and pick up the type and field name
 * on the way.
 */
#include "tarncore/internal/ethapi/typed_data.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/big_int.h"
#include "support/go_format.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::internal::ethapi {

namespace {

using Word = std::array<uint8_t, 32>;

// The position of a Field in its list matters: EncodeType and EncodeData both follow the
// document's order, so sorting the list would change the hash.
struct Field {
  std::string name;
  std::string type;
};

class Encoder {
 public:
  static support::Result<Encoder> Read(const support::JsonValue& types) {
    if (!types.is_object()) return support::Fail(support::Error::New("typed data: \"types\" is not an object"));
    Encoder e;
    for (size_t i = 0; i < types.size(); ++i) {
      const auto& list = types[i];
      if (!list.is_array()) return support::Fail(support::Errorf("typed data: type %s is not a list", types.keys()[i]));
      // The entry is created before any field is read, so a struct with an empty list is still a
      // known type and encodes as its type hash alone.
      auto& fields = e.types_[types.keys()[i]];
      for (const auto& f : list.items()) {
        const auto* name = f.Find("name");
        const auto* type = f.Find("type");
        if (name == nullptr || type == nullptr || !name->is_string() || !type->is_string()) {
          return support::Fail(support::Errorf("typed data: a field of %s lacks its name or type", types.keys()[i]));
        }
        fields.push_back({name->text(), type->text()});
      }
    }
    return e;
  }

  support::Result<common::Hash> HashStruct(const std::string& type, const support::JsonValue& value) const {
    auto data = EncodeData(type, value, 0);
    if (!data) return support::Fail(data.error());
    return crypto::Keccak256Hash(*data);
  }

 private:
  // Bounds the recursion for struct types that refer to themselves. An array costs one level and a
  // struct two, since EncodeValue and EncodeData each add one: the fields of the outermost struct
  // are at depth 1, those of a struct inside it at depth 3.
  static constexpr int kMaxDepth = 64;

  // "Mail[]" and "Mail[2]" name the struct Mail.
  static std::string BaseType(std::string type) {
    // Cuts at the first bracket so that all dimensions go at once: "Mail[2][3]" gives "Mail".
    if (auto bracket = type.find('['); bracket != std::string::npos) type.resize(bracket);
    return type;
  }

  void Dependencies(const std::string& type, std::set<std::string>& out) const {
    auto it = types_.find(type);
    // Built-in types are not in the table and end the walk here. The failed insert of a name
    // already seen ends it for structs that refer to themselves or to each other.
    if (it == types_.end() || !out.insert(type).second) return;
    for (const auto& f : it->second) Dependencies(BaseType(f.type), out);
  }

  // "Mail(Person from,Person to,string contents)Person(string name,address wallet)":
  // the type itself, then the structs it refers to in name order.
  std::string EncodeType(const std::string& type) const {
    std::set<std::string> deps;
    Dependencies(type, deps);
    // The set is sorted, but the type being encoded has to come first whatever its name, so it is
    // taken out and put at the front by hand.
    deps.erase(type);
    std::vector<std::string> order = {type};
    order.insert(order.end(), deps.begin(), deps.end());
    std::string out;
    for (const auto& name : order) {
      out += name + "(";
      // The lookup cannot throw: EncodeData has already found the type, and Dependencies collects
      // only names that are in the table.
      const auto& fields = types_.at(name);
      for (size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) out += ",";
        out += fields[i].type + " " + fields[i].name;
      }
      out += ")";
    }
    return out;
  }

  support::Result<std::vector<uint8_t>> EncodeData(const std::string& type, const support::JsonValue& value,
                                                   int depth) const {
    auto it = types_.find(type);
    if (it == types_.end()) return support::Fail(support::Errorf("typed data: unknown type %s", type));
    if (!value.is_object()) return support::Fail(support::Errorf("typed data: the value of %s is not an object", type));
    const std::string encoded_type = EncodeType(type);
    const common::Hash type_hash =
        crypto::Keccak256Hash(std::span(reinterpret_cast<const uint8_t*>(encoded_type.data()), encoded_type.size()));
    // The type hash leads, so a struct of n fields yields 32 * (n + 1) bytes; Mail with its three
    // fields gives 128.
    std::vector<uint8_t> out(type_hash.begin(), type_hash.end());
    // Walks the declared fields rather than the members of the value, so the order of members in
    // the JSON object does not affect the hash.
    for (const auto& f : it->second) {
      static const support::JsonValue kNull;
      const auto* v = value.Find(f.name);
      auto word = EncodeValue(f.type, v != nullptr ? *v : kNull, depth + 1);
      // Each enclosing struct wraps the error again, so the text reads from the outermost field
      // inwards.
      if (!word) return support::Fail(support::Errorf("typed data: %s.%s: %v", type, f.name, word.error()));
      out.insert(out.end(), word->begin(), word->end());
    }
    return out;
  }

  static support::Result<std::vector<uint8_t>> HexBytes(const support::JsonValue& v) {
    if (!v.is_string()) return support::Fail(support::Error::New("want a hex string"));
    return common::hexutil::Decode(v.text());
  }

  static support::Result<support::BigInt> Integer(const support::JsonValue& v) {
    if (!v.is_string() && !v.is_number()) return support::Fail(support::Error::New("want a number"));
    // The sign is taken off before the base is chosen, so "-0x80" reads as -128.
    std::string_view text = v.text();
    const bool negative = text.starts_with("-");
    if (negative) text.remove_prefix(1);
    std::optional<support::BigInt> n;
    if (text.starts_with("0x") || text.starts_with("0X")) {
      n = support::BigInt::FromString(text.substr(2), 16);
    } else {
      n = support::BigInt::FromString(text, 10);
    }
    // The test for empty text catches both an empty string and a lone "-".
    if (!n || text.empty()) return support::Fail(support::Errorf("invalid integer %q", v.text()));
    return negative ? support::BigInt() - *n : *n;
  }

  // N of "uint<N>", "int<N>" and "bytes<N>", checked against its bounds.
  static std::optional<size_t> Size(std::string_view digits, size_t lo, size_t hi, size_t step) {
    // Three digits are enough for 256 and keep n from overflowing. Refusing empty digits makes a
    // bare "uint" unknown, and refusing a leading zero keeps "uint08" from being a second spelling
    // of uint8.
    if (digits.empty() || digits.size() > 3 || digits.front() == '0') return std::nullopt;
    size_t n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    if (n < lo || n > hi || n % step != 0) return std::nullopt;
    return n;
  }

  // Returns the one word that stands for a value inside its struct or array. The order of the
  // tests matters: the array suffix goes first, as "bytes32[]" also starts with "bytes"; structs
  // from the table come before the built-in names; and exact "bytes" comes before the sized
  // "bytes<N>".
  support::Result<Word> EncodeValue(const std::string& type, const support::JsonValue& v, int depth) const {
    if (depth > kMaxDepth) return support::Fail(support::Error::New("nested too deeply"));
    // Starting from zeros supplies the padding: on the left for bools and addresses, on the right
    // for "bytes<N>".
    Word w{};
    if (!type.empty() && type.back() == ']') {
      // Peels off the last dimension, which is the outermost: "uint8[2][3]" is a list of 3
      // elements of type "uint8[2]", and the recursion handles the rest.
      const size_t open = type.rfind('[');
      if (open == std::string::npos) return support::Fail(support::Errorf("invalid type %s", type));
      const std::string element = type.substr(0, open);
      const std::string length = type.substr(open + 1, type.size() - open - 2);
      if (!v.is_array()) return support::Fail(support::Error::New("want an array"));
      // An empty length accepts any number of elements. A fixed one is compared as text, so it
      // must be written in plain decimal.
      if (!length.empty() && length != std::to_string(v.size())) {
        return support::Fail(support::Errorf("want %s elements, have %d", length, v.size()));
      }
      std::vector<uint8_t> all;
      for (const auto& item : v.items()) {
        auto e = EncodeValue(element, item, depth + 1);
        if (!e) return support::Fail(e.error());
        all.insert(all.end(), e->begin(), e->end());
      }
      // Covers only the joined element words, without a count or a type; an empty array hashes
      // empty input.
      return crypto::Keccak256(all);
    }
    if (types_.contains(type)) {
      auto data = EncodeData(type, v, depth + 1);
      if (!data) return support::Fail(data.error());
      return crypto::Keccak256(*data);
    }
    if (type == "string") {
      if (!v.is_string()) return support::Fail(support::Error::New("want a string"));
      return crypto::Keccak256(std::span(reinterpret_cast<const uint8_t*>(v.text().data()), v.text().size()));
    }
    if (type == "bytes") {
      auto b = HexBytes(v);
      if (!b) return support::Fail(b.error());
      return crypto::Keccak256(*b);
    }
    if (type == "bool") {
      if (v.kind() == support::JsonKind::kBool) {
        w[31] = v.bool_value() ? 1 : 0;
      } else if (v.is_string() && (v.text() == "true" || v.text() == "false")) {
        w[31] = v.text() == "true" ? 1 : 0;
      } else {
        return support::Fail(support::Error::New("want a bool"));
      }
      return w;
    }
    if (type == "address") {
      common::Address a;
      if (!v.is_string()) return support::Fail(support::Error::New("want an address"));
      if (auto err = a.UnmarshalText(v.text())) return support::Fail(err);
      // Right-aligned like a number: the first twelve bytes stay zero.
      std::copy(a.begin(), a.end(), w.begin() + 12);
      return w;
    }
    if (type.starts_with("bytes")) {
      auto n = Size(std::string_view(type).substr(5), 1, 32, 1);
      if (!n) return support::Fail(support::Errorf("unknown type %s", type));
      auto b = HexBytes(v);
      if (!b) return support::Fail(b.error());
      if (b->size() > *n) return support::Fail(support::Errorf("%d bytes do not fit %s", b->size(), type));
      // Left-aligned, and shorter input is accepted: "0x01" as bytes32 becomes 01 followed by 31
      // zero bytes.
      std::copy(b->begin(), b->end(), w.begin());
      return w;
    }
    const bool is_signed = type.starts_with("int");
    if (is_signed || type.starts_with("uint")) {
      auto bits = Size(std::string_view(type).substr(is_signed ? 3 : 4), 8, 256, 8);
      if (!bits) return support::Fail(support::Errorf("unknown type %s", type));
      auto n = Integer(v);
      if (!n) return support::Fail(n.error());
      const support::BigInt one(1);
      // For int8 the range is -128 to 127. The unsigned side compares bit lengths: 255 takes 8
      // bits and fits uint8, 256 takes 9 and does not.
      const bool fits = is_signed ? (*n >= support::BigInt() - one.Lsh(*bits - 1) && *n < one.Lsh(*bits - 1))
                                  : (n->Sign() >= 0 && n->BitLen() <= *bits);
      if (!fits) return support::Fail(support::Errorf("%s does not fit %s", v.text(), type));
      // Two's complement over the full 256 bits whatever the declared width, so -1 as int8 becomes
      // 32 bytes of 0xff.
      const support::BigInt word = n->Sign() < 0 ? *n + one.Lsh(256) : *n;
      word.FillBytes(w);
      return w;
    }
    return support::Fail(support::Errorf("unknown type %s", type));
  }

  std::map<std::string, std::vector<Field>> types_;
};

}  // namespace

support::Result<common::Hash> TypedDataHash(const support::JsonValue& typed_data) {
  if (!typed_data.is_object()) return support::Fail(support::Error::New("typed data: not an object"));
  const auto* types = typed_data.Find("types");
  const auto* primary = typed_data.Find("primaryType");
  const auto* domain = typed_data.Find("domain");
  const auto* message = typed_data.Find("message");
  // "message" is left out of this check because a document whose primary type is the domain does
  // not need one.
  if (types == nullptr || primary == nullptr || !primary->is_string() || domain == nullptr) {
    return support::Fail(support::Error::New("typed data: \"types\", \"primaryType\" and \"domain\" are required"));
  }
  auto encoder = Encoder::Read(*types);
  if (!encoder) return support::Fail(encoder.error());
  // The document must define "EIP712Domain" among its types, if only with an empty list; otherwise
  // this fails as an unknown type.
  auto domain_hash = encoder->HashStruct("EIP712Domain", *domain);
  if (!domain_hash) return support::Fail(domain_hash.error());
  const uint8_t prefix[2] = {0x19, 0x01};
  // With the domain as primary type the hash covers 34 bytes, the prefix and the domain hash,
  // instead of 66, and any message is ignored.
  if (primary->text() == "EIP712Domain") return crypto::Keccak256Hash({prefix, *domain_hash});
  if (message == nullptr) return support::Fail(support::Error::New("typed data: \"message\" is required"));
  auto message_hash = encoder->HashStruct(primary->text(), *message);
  if (!message_hash) return support::Fail(message_hash.error());
  return crypto::Keccak256Hash({prefix, *domain_hash, *message_hash});
}

}  // namespace tarncore::internal::ethapi
