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
#include "tarncore/params/fork.h"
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

// The rules at one block: the rule set in force and the flags that are not
// part of the ordered sequence. Resolved once per block; everything asks it.
struct Rules {
  Fork fork = Fork::Frontier;
  bool IsEIP155 = false;
  support::BigInt ChainId;  // 0 when the configuration has none

  bool IsHomestead() const { return fork >= Fork::Homestead; }
  bool IsEIP150() const { return fork >= Fork::EIP150; }
  bool IsEIP158() const { return fork >= Fork::EIP158; }
  bool IsByzantium() const { return fork >= Fork::Byzantium; }
  bool IsConstantinople() const { return fork >= Fork::Constantinople; }
  bool IsPetersburg() const { return fork >= Fork::Petersburg; }
  bool IsIstanbul() const { return fork >= Fork::Istanbul; }
  bool IsBerlin() const { return fork >= Fork::Berlin; }
  bool IsLondon() const { return fork >= Fork::London; }
  bool IsParis() const { return fork >= Fork::Paris; }
  bool IsShanghai() const { return fork >= Fork::Shanghai; }
  bool IsCancun() const { return fork >= Fork::Cancun; }
  bool IsPrague() const { return fork >= Fork::Prague; }
  bool IsOsaka() const { return fork >= Fork::Osaka; }
};

using BlockNumber = std::optional<support::BigInt>;  // none: the fork is not scheduled

using BlockTime = std::optional<uint64_t>;  // none: the fork is not scheduled

// A stored and a new configuration disagree below the chain head. Carried
// by the error CheckCompatible returns (read it with err.As<ConfigCompatError>()).
// A fork scheduled by block number gives the block to rewind to; one
// scheduled by time gives the time the head must fall below instead.
class ConfigCompatError final : public support::ErrorDetail {
 public:
  ConfigCompatError(std::string what, BlockNumber stored, BlockNumber updated, uint64_t rewind_to)
      : What(std::move(what)), StoredConfig(std::move(stored)), NewConfig(std::move(updated)), RewindTo(rewind_to) {}
  ConfigCompatError(std::string what, BlockTime stored, BlockTime updated, uint64_t rewind_to_time)
      : What(std::move(what)), StoredTime(stored), NewTime(updated), RewindToTime(rewind_to_time) {}

  // "mismatching %s in database (have %d, want %d, rewindto %d)", or for a
  // timed fork "mismatching %s in database (have time %d, want time %d,
  // rewindto time %d)"
  std::string Text() const override;

  bool ByTime() const { return StoredTime.has_value() || NewTime.has_value(); }

  std::string What;
  BlockNumber StoredConfig;
  BlockNumber NewConfig;
  uint64_t RewindTo = 0;  // the block to rewind the chain to
  BlockTime StoredTime;
  BlockTime NewTime;
  uint64_t RewindToTime = 0;  // rewind to the last block at or before this time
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
  BlockNumber ByzantiumBlock;
  BlockNumber ConstantinopleBlock;
  BlockNumber PetersburgBlock;
  BlockNumber IstanbulBlock;
  BlockNumber MuirGlacierBlock;  // the difficulty bomb's delay only
  BlockNumber BerlinBlock;
  BlockNumber LondonBlock;
  BlockNumber ArrowGlacierBlock;   // the difficulty bomb's delay only (EIP-4345)
  BlockNumber GrayGlacierBlock;    // the difficulty bomb's delay only (EIP-5133)
  BlockNumber MergeNetsplitBlock;  // ordered and compared; no rule depends on it
  // Paris (EIP-3675): a block whose parent's total difficulty reached this
  // is past the merge; 0 starts the chain merged. Needs londonBlock.
  std::optional<support::BigInt> TerminalTotalDifficulty;
  // The forks after Paris, by block time: in force in a block past the
  // merge whose time is at least the value.
  BlockTime ShanghaiTime;
  BlockTime CancunTime;
  BlockTime PragueTime;
  BlockTime OsakaTime;
  std::string BlobSchedule;  // the "blobSchedule" object as written; empty when absent
  std::optional<EthashConfig> Ethash;
  std::optional<CliqueConfig> Clique;
  // The coinbase of every block this node builds without a reward strategy
  // (genesis key "feeRecipient"); none: the zero address. A chain setting,
  // so that every replica credits the same account.
  std::optional<common::Address> FeeRecipient;

  bool IsHomestead(const support::BigInt& num) const;
  bool IsDAOFork(const support::BigInt& num) const;
  bool IsEIP150(const support::BigInt& num) const;
  bool IsEIP155(const support::BigInt& num) const;
  bool IsEIP158(const support::BigInt& num) const;
  bool IsMetropolis(const support::BigInt& num) const;
  bool IsByzantium(const support::BigInt& num) const { return ForkByNumber(num) >= Fork::Byzantium; }
  bool IsConstantinople(const support::BigInt& num) const { return ForkByNumber(num) >= Fork::Constantinople; }
  bool IsIstanbul(const support::BigInt& num) const { return ForkByNumber(num) >= Fork::Istanbul; }
  bool IsBerlin(const support::BigInt& num) const { return ForkByNumber(num) >= Fork::Berlin; }
  bool IsLondon(const support::BigInt& num) const { return ForkByNumber(num) >= Fork::London; }
  bool IsMuirGlacier(const support::BigInt& num) const;
  bool IsArrowGlacier(const support::BigInt& num) const;
  bool IsGrayGlacier(const support::BigInt& num) const;

  // Whether a block whose parent has total difficulty parent_td is past the
  // merge: the chain has a terminal total difficulty and parent_td reached it.
  bool IsPostMerge(const support::BigInt& parent_td) const;

  // The rule set of a block: its number, its time and whether it is past the
  // merge. The forks up to London go by number; Paris needs a block past the
  // merge (and London); Shanghai and later need Paris and go by time.
  // Callers with a header take types::HeaderRules.
  Fork ForkAt(const support::BigInt& number, uint64_t time, bool post_merge) const;
  // The rule set of the forks scheduled by number alone (up to London), which
  // the Is* checks of a block number ask.
  Fork ForkByNumber(const support::BigInt& num) const;

  // Nil when every scheduled fork is one this version runs; else "fork
  // KEY is not supported by this version" for the first one that is not.
  support::Error CheckSupported() const;
  // Nil when the forks are scheduled in their order; else an error naming
  // the later fork scheduled before an earlier one (or the merge or a timed
  // fork without what it builds on).
  support::Error CheckForkOrder() const;

  params::Rules Rules(const support::BigInt& number, uint64_t time, bool post_merge) const;
  // The gas table at a block (the tables change only with forks scheduled by
  // number); Homestead's when the number is none.
  const params::GasTable& GasTable(const std::optional<support::BigInt>& num) const;

  // Whether a new configuration can replace this stored one on a chain whose
  // head is at `height` with time `time`. Nil, or an error carrying the
  // ConfigCompatError of the lowest conflicting fork.
  support::Error CheckCompatible(const ChainConfig& updated, uint64_t height, uint64_t time) const;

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
