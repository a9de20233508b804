// Kind "genesishashes": BasicTests/genesishashestest.json, one object
// {"genesis_rlp_hex", "genesis_state_root", "genesis_hash"} describing the
// main network's genesis block (its allocation is not in the file). Checks:
// the block decodes and encodes back to the same bytes with that hash and
// state root; the main network's genesis description, given that state
// root, builds exactly that block; and the node's built-in main-network hash
// is that hash.

#include "ethtest/runner.h"
#include "support/hex.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/types/block.h"
#include "tarncore/params/protocol_params.h"
#include "tarncore/rlp/codec.h"

namespace ethtest {
namespace {

namespace core = tarncore::core;
namespace types = tarncore::core::types;

std::string Check(const rapidjson::Value& t) {
  if (!t.IsObject() || !t.HasMember("genesis_rlp_hex") || !t.HasMember("genesis_state_root") ||
      !t.HasMember("genesis_hash")) {
    return "no genesis_rlp_hex/genesis_state_root/genesis_hash";
  }
  const auto rlp = LenientHex(Str(t["genesis_rlp_hex"]));
  const auto root = LenientHex(Str(t["genesis_state_root"]));
  const auto hash = LenientHex(Str(t["genesis_hash"]));
  if (!rlp || !root || root->size() != 32 || !hash || hash->size() != 32) return "malformed hex";

  types::Block block;
  if (auto err = tarncore::rlp::DecodeBytes(*rlp, block)) return "block does not decode: " + err.Text();
  const auto encoded = tarncore::rlp::EncodeToBytes(block);
  if (!encoded || *encoded != *rlp) return "block does not encode back to the same bytes";
  if (support::HexEncode(block.Hash()) != support::HexEncode(*hash)) {
    return "block hash " + support::HexEncode(block.Hash());
  }
  if (support::HexEncode(block.Root()) != support::HexEncode(*root)) {
    return "state root " + support::HexEncode(block.Root());
  }

  const auto built = types::NewBlock(core::DefaultGenesisBlock().ToHeader(tarncore::common::BytesToHash(*root)), {},
                                     {}, {});
  const auto built_rlp = tarncore::rlp::EncodeToBytes(*built);
  if (!built_rlp || *built_rlp != *rlp) {
    return "the main network's genesis description builds " + (built_rlp ? support::HexEncode(*built_rlp) : "nothing");
  }
  if (tarncore::params::MainNetGenesisHash() != block.Hash()) {
    return "built-in main network hash " + tarncore::params::MainNetGenesisHash().Hex();
  }
  return "";
}

void Run(const TestFile& file, Reporter& reporter) {
  reporter.Case(file, "genesis", "", std::nullopt, [&] { return Check(file.doc); });
}

const bool kRegistered = RegisterKind({"genesishashes",
                                       "the main network's genesis block: hash, state root and header fields",
                                       {"BasicTests/genesishashestest.json"},
                                       Run});

}  // namespace
}  // namespace ethtest
