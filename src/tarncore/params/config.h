// The chain configuration: which rule set applies from which block, the
// chain identifier and the consensus engine. It travels in the genesis file
// and is stored in the chain database as JSON (the keys below are a file
// format: do not change them).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/big_int.h"
#include "support/error.h"
#include "support/result.h"
#include "tarncore/common/types.h"
#include "tarncore/params/gas_table.h"

namespace tarncore::params {

// Proof of work. No parameters.
struct EthashConfig {
  std::string String() const { return "ethash"; }
  friend bool operator==(const EthashConfig&, const EthashConfig&) = default;
};

// Proof of authority.
struct CliqueConfig {
  uint64_t Period = 0;  // seconds between blocks
  uint64_t Epoch = 0;   // blocks between checkpoints
  std::string String() const { return "clique"; }
  friend bool operator==(const CliqueConfig&, const CliqueConfig&) = default;
};

// The rule flags at one block.
struct Rules {
  support::BigInt ChainId;  // 0 when the configuration has none
  bool IsHomestead = false;
  bool IsEIP150 = false;
  bool IsEIP155 = false;
  bool IsEIP158 = false;
  bool IsMetropolis = false;
};

using BlockNumber = std::optional<support::BigInt>;  // none: the fork is not scheduled

// A stored and a new configuration disagree below the chain head. Carried
// by the error CheckCompatible returns (read it with err.As<ConfigCompatError>()).
class ConfigCompatError final : public support::ErrorDetail {
 public:
  ConfigCompatError(std::string what, BlockNumber stored, BlockNumber updated, uint64_t rewind_to)
      : What(std::move(what)), StoredConfig(std::move(stored)), NewConfig(std::move(updated)), RewindTo(rewind_to) {}

  // "mismatching %s in database (have %d, want %d, rewindto %d)"
  std::string Text() const override;

  std::string What;
  BlockNumber StoredConfig;
  BlockNumber NewConfig;
  uint64_t RewindTo;  // the block to rewind the chain to
};

struct ChainConfig {
  std::optional<support::BigInt> ChainId;  // replay protection (EIP155)
  BlockNumber HomesteadBlock;
  BlockNumber DAOForkBlock;
  bool DAOForkSupport = false;
  BlockNumber EIP150Block;
  common::Hash EIP150Hash;  // zero: no comparison
  BlockNumber EIP155Block;
  BlockNumber EIP158Block;
  BlockNumber MetropolisBlock;  // compared for compatibility only
  std::optional<EthashConfig> Ethash;
  std::optional<CliqueConfig> Clique;

  bool IsHomestead(const support::BigInt& num) const;
  bool IsDAOFork(const support::BigInt& num) const;
  bool IsEIP150(const support::BigInt& num) const;
  bool IsEIP155(const support::BigInt& num) const;
  bool IsEIP158(const support::BigInt& num) const;
  bool IsMetropolis(const support::BigInt& num) const;

  // The gas table at a block; Homestead's when the number is none.
  const params::GasTable& GasTable(const std::optional<support::BigInt>& num) const;
  params::Rules Rules(const support::BigInt& num) const;

  // Whether a new configuration can replace this stored one on a chain whose
  // head is at `height`. Nil, or an error carrying the ConfigCompatError of
  // the lowest conflicting fork.
  support::Error CheckCompatible(const ChainConfig& updated, uint64_t height) const;

  // "{ChainID: 1 Homestead: 1150000 DAO: ... Engine: ethash}"
  std::string String() const;

  // The JSON form: "chainId" and "eip150Hash" always, the other keys only
  // when set. Numbers are JSON numbers of any size.
  std::string MarshalJSON() const;
  // Reads the JSON form; unknown keys are ignored, key names match without
  // regard to case, null leaves a value unset.
  static support::Result<ChainConfig> UnmarshalJSON(std::string_view json);
};

// Predefined networks (built once, on first use).
const ChainConfig& MainnetChainConfig();
const ChainConfig& TestnetChainConfig();
const ChainConfig& RinkebyChainConfig();
// Every protocol change from block 0, chain 1337 (development chains).
const ChainConfig& AllProtocolChanges();
// Every change except Metropolis from block 0, chain 1 (tests).
const ChainConfig& TestChainConfig();

}  // namespace tarncore::params
