// Genesis: the description of a chain's block 0 (its header fields, the
// accounts it starts with and the chain configuration), how it becomes the
// genesis block and state, and how SetupGenesisBlock reconciles a supplied
// genesis with what the chain database already holds.
//
// JSON form (a genesis file), keys matched without regard to case:
//   {"config": {...chain configuration...},
//    "nonce": N, "timestamp": N, "parentHash": "0x…", "extraData": "0x…",
//    "gasLimit": N, "difficulty": N, "mixHash": "0x…", "coinbase": "0x…",
//    "baseFeePerGas": N, "excessBlobGas": N, "blobGasUsed": N,
//    "alloc": {"<40 hex digits, 0x optional>": {"code": "0x…",
//              "storage": {"0x<key>": "0x<value>"}, "balance": N, "nonce": N}}}
// where N is decimal text or "0x" hex text (never negative). "gasLimit",
// "difficulty", "alloc" and each account's "balance" are required.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/ethdb/database.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

inline constexpr support::ErrorDef ErrGenesisNoConfig{"genesis has no chain configuration"};
// Neither the database nor the caller has a genesis. The node does not carry
// the public networks' genesis allocations, so it cannot invent one.
inline constexpr support::ErrorDef ErrGenesisNotInitialised{
    "the chain database holds no genesis block: run 'quillon init <genesis.json>' first"};

// An account of the genesis state.
struct GenesisAccount {
  std::vector<uint8_t> Code;                      // "code", left out when empty
  std::map<common::Hash, common::Hash> Storage;   // "storage", left out when empty
  support::BigInt Balance;                        // "balance", required
  uint64_t Nonce = 0;                             // "nonce", left out when zero

  friend bool operator==(const GenesisAccount&, const GenesisAccount&) = default;
};

using GenesisAlloc = std::map<common::Address, GenesisAccount>;

struct Genesis;

// The genesis block with the state it commits to. The state lives in its own
// in-memory database, owned here (declared first, so it outlives the state).
struct GenesisBlock {
  types::BlockPtr block;
  std::unique_ptr<ethdb::MemDatabase> db;
  std::unique_ptr<state::StateDB> state;
};

struct Genesis {
  std::optional<params::ChainConfig> Config;  // required by SetupGenesisBlock
  uint64_t Nonce = 0;
  uint64_t Timestamp = 0;
  common::Hash ParentHash;
  std::vector<uint8_t> ExtraData;
  uint64_t GasLimit = 0;                     // 0: GenesisGasLimit
  std::optional<support::BigInt> Difficulty;  // none: GenesisDifficulty
  common::Hash Mixhash;
  common::Address Coinbase;
  GenesisAlloc Alloc;
  // "baseFeePerGas": the genesis block's base fee when London applies from
  // block 0; none: the initial base fee (EIP-1559).
  std::optional<support::BigInt> BaseFee;
  // "excessBlobGas" and "blobGasUsed": the genesis block's blob gas fields
  // when Cancun applies to it; none: 0 (EIP-4844).
  std::optional<uint64_t> ExcessBlobGas;
  std::optional<uint64_t> BlobGasUsed;

  // The genesis block and state, written nowhere. From Shanghai on its body
  // holds an empty withdrawals list.
  GenesisBlock ToBlock() const;
  // The header of the genesis block whose state has the given root. Its
  // difficulty is Difficulty, else 0 on a chain that starts merged
  // (terminalTotalDifficulty 0) and GenesisDifficulty otherwise; it has the
  // fields of the rule set it is under (past the merge only with difficulty
  // 0): the base fee, the empty withdrawals root, the blob gas fields and a
  // zero parent beacon block root, the requests hash of no requests.
  types::Header ToHeader(const common::Hash& root) const;
  // Writes the state, the block, its total difficulty, empty receipts, the
  // canonical and head pointers and the chain configuration (Config, or
  // AllProtocolChanges when none) into db. The head fast-block pointer is
  // not written.
  support::Result<types::BlockPtr> Commit(ethdb::Database& db) const;
  // Commit; a failure ends the process.
  types::BlockPtr MustCommit(ethdb::Database& db) const;

  // The JSON form: numbers as "0x" hex, alloc keys without "0x".
  std::string MarshalJSON() const;
  // Reads the JSON form; fails with "missing required field '<name>' for
  // Genesis" (gasLimit, difficulty, alloc, in that order) or "... for
  // GenesisAccount" (balance), or the error of a malformed value.
  static support::Result<Genesis> UnmarshalJSON(std::string_view json);
};

// A stored genesis hash differs from the supplied genesis. Carried by the
// error SetupGenesisBlock returns; read it with err.As<GenesisMismatchError>().
class GenesisMismatchError final : public support::ErrorDetail {
 public:
  GenesisMismatchError(const common::Hash& stored, const common::Hash& updated) : Stored(stored), New(updated) {}
  // "database already contains an incompatible genesis block (have %x, new %x)"
  // with the first 8 bytes of each hash.
  std::string Text() const override;

  common::Hash Stored;
  common::Hash New;
};

// What SetupGenesisBlock settled on. The configuration is set also when err
// is (a ConfigCompatError asks the caller to rewind, a GenesisMismatchError
// carries the supplied genesis's configuration).
struct GenesisSetup {
  params::ChainConfig config;
  common::Hash hash;
  support::Error err;
};

// Reconciles the supplied genesis (null: none) with db:
//  - a supplied genesis without Config: ErrGenesisNoConfig;
//  - an empty db: the supplied genesis is committed; without one,
//    ErrGenesisNotInitialised;
//  - a supplied genesis whose block differs from the stored one: a
//    GenesisMismatchError;
//  - otherwise the configuration in effect (the supplied one, or the
//    stored one for a stored chain opened without a genesis) is checked
//    against the stored one at the head and stored, unless the change would
//    rewrite history below the head (then the ConfigCompatError is returned).
GenesisSetup SetupGenesisBlock(ethdb::Database& db, const Genesis* genesis);

// Predefined genesis descriptions. They carry the networks' header fields
// and configurations but not their allocations, so their block hashes are
// not the networks' own; use them for their configuration.
Genesis DefaultGenesisBlock();         // main network
Genesis DefaultTestnetGenesisBlock();  // test network
Genesis DefaultRinkebyGenesisBlock();
Genesis DevGenesisBlock();             // development chains

}  // namespace tarncore::core
