// Kind "state": GeneralStateTests. Each post case of a fork applies one
// transaction to "pre" under that fork's rules; the state root (or, where a
// case gives none, the accounts of its "state") and the logs hash must
// match. An invalid transaction changes nothing, and one marked
// "expectException" must be invalid. The transaction is "txbytes" where the
// case gives it, else built from the test's fields and signed with its key.
// The cases of forks whose rules are not built are skipped. From Paris on
// the block has no difficulty and its mixHash is "currentRandom"; from
// Cancun on the blob base fee follows "currentExcessBlobGas".

#include <string>
#include <vector>

#include "ethtest/fields.h"
#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "ethtest/state_transaction.h"
#include "tarncore/core/evm_context.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/rlp/codec.h"

namespace ethtest {
namespace {

namespace core = tarncore::core;
namespace types = tarncore::core::types;
using tarncore::common::Address;
using tarncore::common::Hash;
using tarncore::params::ChainConfig;

// An index of "indexes" (numbers are kept as text).
rapidjson::SizeType Index(const rapidjson::Value& v) {
  if (v.IsUint()) return v.GetUint();
  return static_cast<rapidjson::SizeType>(std::stoul(Str(v)));
}

// The transaction of one case, signed when the test gives a key.
support::Result<types::TransactionPtr> BuildTransaction(const rapidjson::Value& tx, const rapidjson::Value& indexes,
                                                        const tarncore::params::Rules& rules) {
  types::TxData d;
  const support::BigInt nonce = Big(tx["nonce"]);
  if (!nonce.IsUint64()) return support::Fail(support::Error::New("nonce does not fit 64 bits"));
  d.AccountNonce = nonce.Uint64();
  if (tx.HasMember("gasPrice")) d.Price = Big(tx["gasPrice"]);
  d.GasLimit = Big(tx["gasLimit"][Index(indexes["gas"])]);
  d.Amount = Big(tx["value"][Index(indexes["value"])]);
  d.Payload = Bytes(tx["data"][Index(indexes["data"])]);
  if (!Str(tx["to"]).empty()) d.Recipient = Addr(tx["to"]);
  if (auto err = ReadTypedFields(tx, Index(indexes["data"]), rules.ChainId, d))
    return support::Fail(err);
  if (!tx.HasMember("secretKey")) {
    d.V = Big(tx["v"]);
    d.R = Big(tx["r"]);
    d.S = Big(tx["s"]);
    return std::make_shared<const types::Transaction>(std::move(d));
  }
  std::string key = Str(tx["secretKey"]);
  if (key.starts_with("0x")) key = key.substr(2);
  auto priv = tarncore::crypto::HexToECDSA(key);
  if (!priv) return support::Fail(priv.error());
  const types::Transaction unsigned_tx(std::move(d));
  return types::SignTx(unsigned_tx, *types::MakeSigner(rules), *priv);
}

std::string RunCase(const rapidjson::Value& test, const Network& network, const rapidjson::Value& post) {
  const ChainConfig& config = *network.config;
  const rapidjson::Value& env = test["env"];
  types::Header header;
  header.Coinbase = Addr(env["currentCoinbase"]);
  header.Difficulty = Big(env["currentDifficulty"]);
  header.GasLimit = Big(env["currentGasLimit"]);
  header.Number = Big(env["currentNumber"]);
  header.Time = Big(env["currentTimestamp"]);
  if (env.HasMember("previousHash")) header.ParentHash.SetBytes(Bytes(env["previousHash"]));
  if (env.HasMember("currentBaseFee") && config.IsLondon(header.Number)) header.BaseFee = Big(env["currentBaseFee"]);
  // Past the merge the block has no difficulty and carries the randomness
  // in its mixHash (EIP-4399).
  if (network.MergedFromStart()) {
    header.Difficulty = support::BigInt(0);
    header.MixDigest.SetBytes(Bytes(env["currentRandom"]));
  }
  const tarncore::params::Rules rules = types::HeaderRules(config, header);
  if (rules.IsCancun()) header.ExcessBlobGas = Big(env["currentExcessBlobGas"]).LowUint64();

  tarncore::ethdb::MemDatabase db;
  // The pre-state is committed first: its empty accounts exist and are not
  // touched by being written.
  auto built = BuildState(test["pre"], db);
  if (!built) return built.error().Text();
  auto pre_root = (*built)->Commit(false);
  if (!pre_root) return "commit: " + pre_root.error().Text();
  auto opened = core::state::StateDB::New(*pre_root, &db);
  if (!opened) return "reopen: " + opened.error().Text();
  core::state::StateDB& state = **opened;

  support::Result<types::TransactionPtr> tx = support::Fail(support::Error::New("no transaction"));
  if (post.HasMember("txbytes")) {
    const auto raw = LenientHex(Str(post["txbytes"]));
    tx = raw ? types::DecodeTransaction(*raw) : support::Fail(support::Error::New("txbytes is not hex"));
  } else {
    tx = BuildTransaction(test["transaction"], post["indexes"], rules);
  }
  const bool want_invalid = post.HasMember("expectException");
  // A transaction that does not decode is one the fork refuses.
  if (!tx && !want_invalid) return "transaction: " + tx.error().Text();

  const int snapshot = state.Snapshot();
  support::Error err = tx ? support::Error() : tx.error();
  if (tx) {
    state.Prepare((*tx)->Hash(), Hash(), 0);
    auto [msg, merr] = types::AsMessage(**tx, types::MakeSigner(rules));
    err = std::move(merr);
    if (!err) {
    core::vm::Context ctx = core::NewEVMContext(msg, header, nullptr, std::nullopt);
    // Code that still reads BLOCKHASH was filled with Keccak-256 of the
    // decimal number as the ancestor's hash.
    ctx.GetHash = FilledBlockHash;
    core::vm::EVM evm(std::move(ctx), state, config, core::vm::Config{}, rules);
    core::GasPool gp;
    gp.AddGas(header.GasLimit);
    err = core::ApplyMessage(evm, msg, gp).err;
    }
  }
  if (err) state.RevertToSnapshot(snapshot);
  if (want_invalid && !err) return "accepted a transaction the test marks invalid (" + Str(post["expectException"]) + ")";

  const Hash root = state.IntermediateRoot(config.IsEIP158(header.Number));
  const std::string logs = LogsHash(state.Logs());
  std::string diff;
  // A case gives the root, or else the accounts expected after it.
  if (post.HasMember("hash")) {
    if (root.Hex() != Str(post["hash"])) diff = "state root " + root.Hex() + ", want " + Str(post["hash"]);
  } else {
    diff = CompareState(state, post["state"]);
  }
  // Older fillers write the logs as a list (only empty ones occur here).
  std::string want_logs = post.HasMember("logs") ? Str(post["logs"]) : logs;
  if (post.HasMember("logs") && post["logs"].IsArray())
    want_logs = post["logs"].Empty() ? LogsHash({}) : "(a list of " + std::to_string(post["logs"].Size()) + " logs)";
  if (logs != want_logs) diff += (diff.empty() ? "" : "; ") + std::string("logs hash ") + logs + ", want " + want_logs;
  if (!diff.empty() && err) diff += " (transaction refused: " + err.Text() + ")";
  return diff;
}

void Run(const TestFile& file, Reporter& reporter) {
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& test = it->value;
    if (!test.IsObject() || !test.HasMember("post") || !test.HasMember("transaction")) continue;
    for (auto fk = test["post"].MemberBegin(); fk != test["post"].MemberEnd(); ++fk) {
      const std::string fork = Str(fk->name);
      const rapidjson::Value& cases = fk->value;
      if (!cases.IsArray()) continue;
      const Network network = FindNetwork(fork);
      for (rapidjson::SizeType i = 0; i < cases.Size(); ++i) {
        if (network.config == nullptr) {
          reporter.Skip(fork);
          continue;
        }
        reporter.Case(file, Str(it->name), fork, i, [&] { return RunCase(test, network, cases[i]); });
      }
    }
  }
}

const bool kRegistered = RegisterKind(
    {"state", "GeneralStateTests: one transaction per case under each fork built (Frontier to Osaka)",
     {"GeneralStateTests"}, Run});

}  // namespace
}  // namespace ethtest
