// Kind "blockchain": BlockchainTests. A test builds the genesis block from
// "genesisBlockHeader" and "pre", offers each block of "blocks" in order (an
// entry with "blockHeader" must be accepted, one without it rejected, after
// which the chain goes on unchanged), and then compares the head's hash with
// "lastblockhash" and its state with "postState" (or its root with
// "postStateHash"). The network names the rule sets: a fork from block 0, or
// a transition at block 5; the tests of networks whose rules are not built
// are skipped.

#include <map>
#include <string>
#include <vector>

#include "ethtest/fields.h"
#include "ethtest/runner.h"
#include "ethtest/state_fixture.h"
#include "support/hex.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/database_util.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/rlp/codec.h"

namespace ethtest {
namespace {

namespace core = tarncore::core;
namespace types = tarncore::core::types;
using support::BigInt;
using tarncore::common::Hash;
using tarncore::params::ChainConfig;


// Gives nullopt when one of the keys common to all forks is absent. Only presence is tested: a
// value that cannot be read becomes zero or empty through Big and Bytes, and the hash comparison
// in WriteGenesis is then the check that can show it.
std::optional<types::Header> HeaderFromJson(const rapidjson::Value& j) {
  for (const char* key : {"bloom", "coinbase", "difficulty", "extraData", "gasLimit", "gasUsed", "mixHash", "nonce",
                          "number", "parentHash", "receiptTrie", "stateRoot", "timestamp", "transactionsTrie",
                          "uncleHash"}) {
    if (!j.HasMember(key)) return std::nullopt;
  }
  types::Header h;
  h.ParentHash.SetBytes(Bytes(j["parentHash"]));
  h.UncleHash.SetBytes(Bytes(j["uncleHash"]));
  h.Coinbase.SetBytes(Bytes(j["coinbase"]));
  h.Root.SetBytes(Bytes(j["stateRoot"]));
  h.TxHash.SetBytes(Bytes(j["transactionsTrie"]));
  h.ReceiptHash.SetBytes(Bytes(j["receiptTrie"]));
  h.Bloom.SetBytes(Bytes(j["bloom"]));
  h.Difficulty = Big(j["difficulty"]);
  h.Number = Big(j["number"]);
  h.GasLimit = Big(j["gasLimit"]);
  h.GasUsed = Big(j["gasUsed"]);
  h.Time = Big(j["timestamp"]);
  h.Extra = Bytes(j["extraData"]);
  h.MixDigest.SetBytes(Bytes(j["mixHash"]));
  h.Nonce.SetBytes(Bytes(j["nonce"]));
  // Fields added by later forks are set only when the key is present. An absent field and a zero
  // one are different headers with different hashes, so a base fee of "0x00" must still be stored,
  // and a header without the key must stay without it.
  if (j.HasMember("baseFeePerGas")) h.BaseFee = Big(j["baseFeePerGas"]);
  if (j.HasMember("withdrawalsRoot")) h.WithdrawalsHash = tarncore::common::BytesToHash(Bytes(j["withdrawalsRoot"]));
  if (j.HasMember("blobGasUsed")) h.BlobGasUsed = Big(j["blobGasUsed"]).LowUint64();
  if (j.HasMember("excessBlobGas")) h.ExcessBlobGas = Big(j["excessBlobGas"]).LowUint64();
  if (j.HasMember("parentBeaconBlockRoot")) {
    h.ParentBeaconRoot = tarncore::common::BytesToHash(Bytes(j["parentBeaconBlockRoot"]));
  }
  if (j.HasMember("requestsHash")) h.RequestsHash = tarncore::common::BytesToHash(Bytes(j["requestsHash"]));
  return h;
}

// Writes the genesis block and state of the test into db.
std::string WriteGenesis(const rapidjson::Value& test, const ChainConfig& config, tarncore::ethdb::MemDatabase& db) {
  // The result is empty on success and otherwise says what went wrong; RunTest stops on text that
  // is not empty.
  auto header = HeaderFromJson(test["genesisBlockHeader"]);
  if (!header) return "genesisBlockHeader incomplete";
  auto state = BuildState(test["pre"], db);
  if (!state) return "pre: " + state.error().Text();
  // Commit both stores the accounts in db, where the chain later finds them by root, and yields
  // the root to compare. A mismatch here points at the world state itself, before any block has
  // run.
  auto root = (*state)->Commit(false);
  if (!root) return "commit pre: " + root.error().Text();
  if (*root != header->Root) return "genesis state root " + root->Hex() + ", want " + header->Root.Hex();
  types::BlockPtr genesis = types::NewBlockWithHeader(*header);
  // From Shanghai on the genesis body holds an empty withdrawals list.
  if (header->WithdrawalsHash) genesis = genesis->WithBody({{}, {}, types::Withdrawals{}});
  const Hash hash = genesis->Hash();
  // The hash is compared only when the test gives one, and as text, so it must be written just as
  // Hex() prints it.
  if (const std::string want = Str(test["genesisBlockHeader"]["hash"]); !want.empty() && hash.Hex() != want) {
    return "genesis hash " + hash.Hex() + ", want " + want;
  }
  // Compares the whole block, body included, byte for byte. The header hash alone would not show a
  // body that lacks its withdrawals list.
  if (test.HasMember("genesisRLP")) {
    const auto want = LenientHex(Str(test["genesisRLP"]));
    const auto got = tarncore::rlp::EncodeToBytes(*genesis);
    if (!want || !got || *want != *got) return "genesis block RLP differs from genesisRLP";
  }
  // The chain in RunTest is handed no genesis block, only db, so these records must be in place
  // before it is opened. The total difficulty at block 0 is the genesis block's own difficulty.
  // After the first failed write the others are skipped, and that first error is returned.
  support::Error err = core::WriteTd(db, hash, 0, header->Difficulty);
  if (!err) err = core::WriteBlock(db, *genesis);
  if (!err) err = core::WriteBlockReceipts(db, hash, 0, {});
  if (!err) err = core::WriteCanonicalHash(db, hash, 0);
  if (!err) err = core::WriteHeadBlockHash(db, hash);
  if (!err) err = core::WriteHeadHeaderHash(db, hash);
  if (!err) err = core::WriteChainConfig(db, hash, &config);
  return err ? "write genesis: " + err.Text() : "";
}

std::string RunTest(const rapidjson::Value& test, const ChainConfig& config) {
  // Declared before the engine and the chain, so it is destroyed after both.
  tarncore::ethdb::MemDatabase db;
  if (std::string err = WriteGenesis(test, config, db); !err.empty()) return err;
  const auto engine = tarncore::consensus::ethash::Ethash::NewFaker();
  auto chain = core::BlockChain::New(db, config, *engine, nullptr, {});
  if (!chain) return "chain: " + chain.error().Text();

  const rapidjson::Value& blocks = test["blocks"];
  for (rapidjson::SizeType i = 0; i < blocks.Size(); ++i) {
    const rapidjson::Value& entry = blocks[i];
    // Only the presence of "blockHeader" counts here. Its fields are not compared with the decoded
    // block; the head hash checked at the end stands for them.
    const bool valid = entry.HasMember("blockHeader");
    support::Error err;
    // Bad hex, a failed decode and a failed import all end up in the same err. For an entry marked
    // invalid, any of the three counts as the expected rejection; for a valid one, each fails the
    // test.
    const auto raw = LenientHex(Str(entry["rlp"]));
    auto block = std::make_shared<types::Block>();
    if (!raw) {
      err = support::Error::New("rlp is not hex");
    } else {
      err = tarncore::rlp::DecodeBytes(*raw, *block);
    }
    // Blocks go in one at a time, so an error belongs to entry i alone, and the entries after an
    // expected rejection are still offered to the same chain.
    if (!err) err = (*chain)->InsertChain({block}).err;
    if (valid && err) return "block " + std::to_string(i) + " rejected: " + err.Text();
    if (!valid && !err) return "block " + std::to_string(i) + " accepted, but the test marks it invalid";
  }

  const std::string head = (*chain)->LastBlockHash().Hex();
  // Accepts the expected hash either as Hex() prints it or with "0x" put in front of that.
  if (head != Str(test["lastblockhash"]) && "0x" + head != Str(test["lastblockhash"])) {
    return "head " + head + ", want " + Str(test["lastblockhash"]);
  }
  // When the test gives a root, it decides alone and "postState" is not read. Equal roots mean
  // equal states, so nothing is lost but the detail of which account differs.
  if (test.HasMember("postStateHash")) {
    const std::string root = (*chain)->CurrentBlock()->Root().Hex();
    if (root != Str(test["postStateHash"])) return "head state root " + root + ", want " + Str(test["postStateHash"]);
    return "";
  }
  auto state = (*chain)->State();
  if (!state) return "head state: " + state.error().Text();
  // CompareState's text is the verdict of the test: empty for a match, otherwise the difference.
  return CompareState(**state, test["postState"]);
}

void Run(const TestFile& file, Reporter& reporter) {
  for (auto it = file.doc.MemberBegin(); it != file.doc.MemberEnd(); ++it) {
    const rapidjson::Value& test = it->value;
    // Members without these keys are passed over without being reported as a case or a skip.
    if (!test.IsObject() || !test.HasMember("blocks") || !test.HasMember("network")) continue;
    const std::string network = Str(test["network"]);
    const Network rules = FindNetwork(network);
    // A null config, as for "HomesteadToEIP150At5", is reported as a skip under the network's
    // name, not as a failure. The test also guards the dereference in the lambda below.
    if (rules.config == nullptr) {
      reporter.Skip(network);
      continue;
    }
    // The lambda borrows test and rules by reference, so it must run before this iteration ends
    // and must not be stored.
    reporter.Case(file, Str(it->name), network, std::nullopt, [&] { return RunTest(test, *rules.config); });
  }
}

// The initialiser is there for its side effect: it registers the kind during static
// initialisation, so no other code has to name it.
const bool kRegistered = RegisterKind(
    {"blockchain",
     "BlockchainTests: import the blocks of each test (the forks built and their transitions) and compare the "
     "head and its state",
     {"BlockchainTests"},
     Run});

}  // namespace
}  // namespace ethtest
