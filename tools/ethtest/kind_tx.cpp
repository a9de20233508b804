// Kind "tx": TransactionTests. Each test gives a raw transaction and the
// main-network block whose rules apply ("rlp", "blocknumber"), or, in the
// newer form, "txbytes" and a "result" per fork. A valid one must decode,
// pass the signature rules of that block or fork, carry enough gas for its
// intrinsic cost, keep a creation's init code within its limit (EIP-3860),
// and give the expected hash and sender (and, in the newer form, intrinsic
// gas); an invalid one must be rejected. A typed transaction
// (EIP-2718) is valid only under a rule set whose signer takes its type.
// Forks this version does not know are skipped.
// The draft zero-signature transactions of the two *Constantinople folders
// named below are not valid under this system's rules: every case there
// must be rejected.

#include <string>

#include "ethtest/fields.h"
#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/params/config.h"

namespace ethtest {
namespace {

namespace types = tarncore::core::types;
using support::BigInt;

BigInt IntrinsicGas(const types::Transaction& tx, const tarncore::params::Rules& rules) {
  return tarncore::core::IntrinsicGas(tx.Data(), tx.AccessList(), !tx.To(), rules);
}

// The sender when the transaction is valid under rules, else why not. The
// newer vectors (bounded) also refuse what no block could include; the 2017
// ones judge the transaction alone.
std::string Validate(const std::vector<uint8_t>& raw, const tarncore::params::Rules& rules, bool bounded,
                     types::TransactionPtr& out, tarncore::common::Address& sender) {
  auto tx = std::make_shared<types::Transaction>();
  if (auto err = tx->UnmarshalBinary(raw)) return "decoding: " + err.Text();
  const auto& d = tx->data();
  for (const BigInt* v : {&d.Price, &d.TipCap, &d.GasLimit, &d.Amount, &d.ChainID, &d.V, &d.R, &d.S}) {
    if (v->BitLen() > 256) return "number field above 256 bits";
  }
  // What no block could include: gas that does not fit 64 bits, a fee that
  // does not fit 256, a nonce that cannot be raised (EIP-2681), a tip above
  // the fee cap (EIP-1559).
  if (bounded && !d.GasLimit.IsUint64()) return "gas limit above 64 bits";
  if (bounded && (d.GasLimit * d.Price).BitLen() > 256) return "gas limit × price above 256 bits";
  if (bounded && d.AccountNonce == UINT64_MAX) return "nonce at its maximum";
  if (tx->GasTipCap() > tx->GasFeeCap()) return "tip above the fee cap";
  auto from = types::Sender(types::MakeSigner(rules), *tx);
  if (!from) return "sender: " + from.error().Text();
  if (tx->Gas() < IntrinsicGas(*tx, rules)) return "intrinsic gas too low";
  if (auto err = tarncore::core::CheckInitCodeSize(tx->Data(), !tx->To(), rules)) return err.Text();
  out = std::move(tx);
  sender = *from;
  return "";
}

// Whether the checked transaction is the one the file describes.
std::string SameTransaction(const types::Transaction& tx, const std::vector<uint8_t>& raw, const std::string& hash,
                            const std::string& sender, const tarncore::common::Address& from) {
  const std::string got = support::HexEncode(tx.Hash());
  if (got != hash) return "hash " + got + ", want " + hash;
  if (tx.Hash() != tarncore::crypto::Keccak256Hash(raw)) return "hash differs from the hash of the input";
  const std::string got_from = support::HexEncode(from);
  if (got_from != sender) return "sender " + got_from + ", want " + sender;
  if (static_cast<size_t>(tx.Size().bytes) != raw.size()) return "size differs from the input";
  return "";
}

std::string Unprefixed(std::string s) { return s.starts_with("0x") ? s.substr(2) : s; }

// The newer form: one result per fork.
void RunResults(const TestFile& file, const std::string& name, const rapidjson::Value& test, Reporter& reporter) {
  const auto raw = LenientHex(Str(test["txbytes"]));
  const rapidjson::Value& results = test["result"];
  for (auto r = results.MemberBegin(); r != results.MemberEnd(); ++r) {
    const std::string fork = Str(r->name);
    const Network network = FindNetwork(fork);
    if (network.config == nullptr) {
      reporter.Skip(fork);
      continue;
    }
    const rapidjson::Value& want = r->value;
    const tarncore::params::Rules rules = network.RulesAt(BigInt(0), 0);
    reporter.Case(file, name, fork, std::nullopt, [&]() -> std::string {
      types::TransactionPtr tx;
      tarncore::common::Address sender;
      const std::string why = raw ? Validate(*raw, rules, true, tx, sender) : "txbytes is not hex";
      if (!want.HasMember("hash")) return why.empty() ? "accepted an invalid transaction (" + Str(want["exception"]) + ")" : "";
      if (!why.empty()) return "rejected: " + why;
      if (auto diff = SameTransaction(*tx, *raw, Unprefixed(Str(want["hash"])), Unprefixed(Str(want["sender"])), sender);
          !diff.empty())
        return diff;
      const BigInt gas = IntrinsicGas(*tx, rules);
      if (want.HasMember("intrinsicGas") && gas != Big(want["intrinsicGas"]))
        return "intrinsic gas " + gas.String() + ", want " + Big(want["intrinsicGas"]).String();
      return "";
    });
  }
}

void Run(const TestFile& file, Reporter& reporter) {
  const bool zero_sig_draft =
      file.path.find("ttSpecConstantinople") != std::string::npos ||
      file.path.find("ttZeroSigConstantinople") != std::string::npos;
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const std::string name = Str(it->name);
    const rapidjson::Value& test = it->value;
    if (test.IsObject() && test.HasMember("result") && test.HasMember("txbytes")) {
      RunResults(file, name, test, reporter);
      continue;
    }
    reporter.Case(file, name, "", std::nullopt, [&]() -> std::string {
      if (!test.IsObject() || !test.HasMember("rlp") || !test.HasMember("blocknumber")) return "no rlp/blocknumber";
      const auto number = BigInt::FromString(Str(test["blocknumber"]), 10);
      if (!number) return "bad blocknumber";
      const bool want_valid = test.HasMember("hash") && !zero_sig_draft;
      const auto raw = LenientHex(Str(test["rlp"]));
      types::TransactionPtr tx;
      tarncore::common::Address sender;
      const std::string why =
          raw ? Validate(*raw, tarncore::params::MainnetChainConfig().Rules(*number, 0, false), false, tx, sender)
              : "rlp is not hex";
      if (!want_valid) return why.empty() ? "accepted an invalid transaction" : "";
      if (!why.empty()) return "rejected: " + why;
      return SameTransaction(*tx, *raw, Str(test["hash"]), Str(test["sender"]), sender);
    });
  }
}

const bool kRegistered = RegisterKind({"tx", "transaction validity, hash and sender (TransactionTests)",
                                       {"TransactionTests"}, Run});

}  // namespace
}  // namespace ethtest
