// Kind "txtest": BasicTests/txtest.json, an array of
// {key, nonce, gasprice, startgas, to, value, data, unsigned, signed}.
// The fields build the transaction whose RLP (V, R, S empty) is `unsigned`;
// `signed` decodes to the same fields, re-encodes byte for byte, and its
// sender under the Frontier rules is the key's address. The Homestead rules
// accept it only when S is at most half the curve order. Signing the fields
// again with the key gives a transaction from the same address (the
// signature bytes themselves need not match) and the JSON form carries the
// signed transaction unchanged.

#include <string>

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace ethtest {
namespace {

namespace types = tarncore::core::types;
namespace crypto = tarncore::crypto;
using support::BigInt;

// The transaction the plain fields describe, unsigned.
std::string Build(const rapidjson::Value& t, types::TransactionPtr& out) {
  for (const char* field : {"nonce", "gasprice", "startgas", "to", "value", "data"}) {
    if (!t.HasMember(field)) return std::string("no ") + field;
  }
  const auto nonce = BigInt::FromString(Str(t["nonce"]), 10);
  const auto price = BigInt::FromString(Str(t["gasprice"]), 10);
  const auto gas = BigInt::FromString(Str(t["startgas"]), 10);
  const auto value = BigInt::FromString(Str(t["value"]), 10);
  const auto to = LenientHex(Str(t["to"]));
  const auto data = LenientHex(Str(t["data"]));
  if (!nonce || !price || !gas || !value || !to || !data) return "a field is not a number or hex";
  if (!nonce->IsUint64()) return "nonce above 64 bits";
  if (to->empty()) {
    out = types::NewContractCreation(nonce->Uint64(), *value, *gas, *price, *data);
  } else if (to->size() == tarncore::common::AddressLength) {
    out = types::NewTransaction(nonce->Uint64(), tarncore::common::BytesToAddress(*to), *value, *gas, *price, *data);
  } else {
    return "recipient is not 20 bytes";
  }
  return "";
}

std::string Check(const rapidjson::Value& t) {
  if (!t.IsObject() || !t.HasMember("key") || !t.HasMember("unsigned") || !t.HasMember("signed")) {
    return "no key/unsigned/signed";
  }
  types::TransactionPtr built;
  if (auto why = Build(t, built); !why.empty()) return why;
  const std::string unsigned_rlp = support::HexEncode(*tarncore::rlp::EncodeToBytes(*built));
  if (unsigned_rlp != Str(t["unsigned"])) return "unsigned " + unsigned_rlp + ", want " + Str(t["unsigned"]);

  const auto raw = LenientHex(Str(t["signed"]));
  if (!raw) return "signed is not hex";
  types::Transaction tx;
  if (auto err = tarncore::rlp::DecodeBytes(*raw, tx)) return "signed: " + err.Text();
  if (*tarncore::rlp::EncodeToBytes(tx) != *raw) return "signed does not re-encode to its input";
  if (static_cast<size_t>(tx.Size().bytes) != raw->size()) return "size differs from the input";
  if (tx.Hash() != crypto::Keccak256Hash(*raw)) return "hash differs from the hash of the input";
  const types::FrontierSigner frontier;
  // The Frontier signing hash covers exactly the six plain fields.
  if (frontier.Hash(tx) != frontier.Hash(*built)) return "signed carries other fields than the test's";

  const auto key_bytes = LenientHex(Str(t["key"]));
  if (!key_bytes) return "key is not hex";
  const auto key = crypto::ToECDSA(*key_bytes);
  if (!key) return "key rejected: " + key.error().Text();
  const auto want = crypto::PubkeyToAddress(key->pub);

  auto from = types::Sender(std::make_shared<types::FrontierSigner>(), tx);
  if (!from) return "frontier sender: " + from.error().Text();
  if (*from != want) return "frontier sender " + from->Hex() + ", want " + want.Hex();
  const bool high_s = tx.data().S > crypto::Secp256k1HalfN();
  auto homestead = types::Sender(std::make_shared<types::HomesteadSigner>(), tx);
  if (high_s && homestead) return "homestead accepted S above half the order";
  if (!high_s && (!homestead || *homestead != want)) return "homestead did not recover the key's address";

  auto resigned = types::SignTx(*built, frontier, *key);
  if (!resigned) return "signing: " + resigned.error().Text();
  auto resigned_from = types::Sender(std::make_shared<types::FrontierSigner>(), **resigned);
  if (!resigned_from || *resigned_from != want) return "re-signed transaction does not recover the key's address";

  types::Transaction from_json;
  if (auto err = from_json.UnmarshalJSON(tx.MarshalJSON())) return "json: " + err.Text();
  if (*tarncore::rlp::EncodeToBytes(from_json) != *raw) return "json form does not carry the transaction unchanged";
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  if (!file.doc.IsArray()) {
    reporter.FileFailure(file.path, "want an array of tests");
    return;
  }
  for (rapidjson::SizeType i = 0; i < file.doc.Size(); ++i) {
    reporter.Case(file, "txtest", "", i, [&] { return Check(file.doc[i]); });
  }
}

const bool kRegistered = RegisterKind(
    {"txtest", "signing and sender of plain transactions (BasicTests/txtest.json)", {"BasicTests/txtest.json"}, Run});

}  // namespace
}  // namespace ethtest
