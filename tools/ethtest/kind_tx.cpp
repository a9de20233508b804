// Kind "tx": TransactionTests. Each test gives a raw transaction and the
// main-network block whose rules apply. A valid one must decode, pass the
// signature rules of that block, carry enough gas for its intrinsic cost,
// and give the expected hash and sender; an invalid one must be rejected.
// The draft zero-signature transactions of the two *Constantinople folders
// named below are not valid under this system's rules: every case there
// must be rejected.

#include <string>

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/params/config.h"

namespace ethtest {
namespace {

namespace types = tarncore::core::types;
using support::BigInt;

// Intrinsic gas of a transaction.
constexpr uint64_t kTxGas = 21000;
constexpr uint64_t kTxGasContractCreation = 53000;
constexpr uint64_t kTxDataZeroGas = 4;
constexpr uint64_t kTxDataNonZeroGas = 68;

BigInt IntrinsicGas(const types::Transaction& tx, bool homestead) {
  uint64_t gas = (!tx.To() && homestead) ? kTxGasContractCreation : kTxGas;
  BigInt total = BigInt::FromUint64(gas);
  uint64_t zeros = 0;
  for (uint8_t b : tx.Data()) zeros += b == 0;
  total += BigInt::FromUint64(zeros) * BigInt::FromUint64(kTxDataZeroGas);
  total += BigInt::FromUint64(tx.Data().size() - zeros) * BigInt::FromUint64(kTxDataNonZeroGas);
  return total;
}

// The sender when the transaction is valid at block `number`, else why not.
std::string Validate(const std::vector<uint8_t>& raw, const BigInt& number, types::TransactionPtr& out,
                     tarncore::common::Address& sender) {
  auto tx = std::make_shared<types::Transaction>();
  if (auto err = tarncore::rlp::DecodeBytes(raw, *tx)) return "rlp: " + err.Text();
  const auto& d = tx->data();
  for (const BigInt* v : {&d.Price, &d.GasLimit, &d.Amount, &d.V, &d.R, &d.S}) {
    if (v->BitLen() > 256) return "number field above 256 bits";
  }
  const auto& config = tarncore::params::MainnetChainConfig();
  auto from = types::Sender(types::MakeSigner(config, number), *tx);
  if (!from) return "sender: " + from.error().Text();
  if (tx->Gas() < IntrinsicGas(*tx, config.IsHomestead(number))) return "intrinsic gas too low";
  out = std::move(tx);
  sender = *from;
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  const bool zero_sig_draft =
      file.path.find("ttSpecConstantinople") != std::string::npos ||
      file.path.find("ttZeroSigConstantinople") != std::string::npos;
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const std::string name = Str(it->name);
    const rapidjson::Value& test = it->value;
    reporter.Case(file, name, "", std::nullopt, [&]() -> std::string {
      if (!test.IsObject() || !test.HasMember("rlp") || !test.HasMember("blocknumber")) return "no rlp/blocknumber";
      const auto number = BigInt::FromString(Str(test["blocknumber"]), 10);
      if (!number) return "bad blocknumber";
      const bool want_valid = test.HasMember("hash") && !zero_sig_draft;
      const auto raw = LenientHex(Str(test["rlp"]));
      types::TransactionPtr tx;
      tarncore::common::Address sender;
      const std::string why = raw ? Validate(*raw, *number, tx, sender) : "rlp is not hex";
      if (!want_valid) return why.empty() ? "accepted an invalid transaction" : "";
      if (!why.empty()) return "rejected: " + why;
      const std::string hash = support::HexEncode(tx->Hash());
      if (hash != Str(test["hash"])) return "hash " + hash + ", want " + Str(test["hash"]);
      if (tx->Hash() != tarncore::crypto::Keccak256Hash(*raw)) return "hash differs from the hash of the input";
      const std::string from = support::HexEncode(sender);
      if (from != Str(test["sender"])) return "sender " + from + ", want " + Str(test["sender"]);
      if (static_cast<size_t>(tx->Size().bytes) != raw->size()) return "size differs from the input";
      return "";
    });
  }
}

const bool kRegistered = RegisterKind({"tx", "transaction validity, hash and sender (TransactionTests)",
                                       {"TransactionTests"}, Run});

}  // namespace
}  // namespace ethtest
