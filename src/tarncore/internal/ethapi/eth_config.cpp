/*
 * Builds the eth_config answer as one JSON string. EthConfig works out when the head's rule set
 * began, gathers the later rule sets that are scheduled by time, and has WriteFork write an object
 * for each of "current", "next" and "last". WriteFork in turn asks BlobScheduleOf for the blob
 * limits and ForkId for the checksum. The block number and time handed to WriteFork decide which
 * forks count as passed, so a future fork can be described as if the chain had already reached it.
 */
#include "tarncore/internal/ethapi/eth_config.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::internal::ethapi {

namespace {

using params::Fork;

// How a rule set is switched on: by block number, by block time, or (Paris)
// by total difficulty.
struct Activation {
  // Says how value is to be read, so values may be compared or turned into a time only after
  // checking kind.
  enum Kind { kNumber, kTime, kTotalDifficulty } kind;
  support::BigInt value;
};

// An unset fork gives nullopt, which keeps "not scheduled" apart from "active from 0". Frontier
// has no setting of its own and is taken to start at block 0.
std::optional<Activation> ActivationOf(const params::ChainConfig& c, Fork fork) {
  const auto number = [](const params::BlockNumber& n) -> std::optional<Activation> {
    if (!n) return std::nullopt;
    return Activation{Activation::kNumber, *n};
  };
  const auto time = [](const params::BlockTime& t) -> std::optional<Activation> {
    if (!t) return std::nullopt;
    return Activation{Activation::kTime, support::BigInt::FromUint64(*t)};
  };
  switch (fork) {
    case Fork::Frontier: return Activation{Activation::kNumber, support::BigInt()};
    case Fork::Homestead: return number(c.HomesteadBlock);
    case Fork::EIP150: return number(c.EIP150Block);
    case Fork::EIP158: return number(c.EIP158Block);
    case Fork::Byzantium: return number(c.ByzantiumBlock);
    case Fork::Constantinople: return number(c.ConstantinopleBlock);
    case Fork::Petersburg: return number(c.PetersburgBlock);
    case Fork::Istanbul: return number(c.IstanbulBlock);
    case Fork::Berlin: return number(c.BerlinBlock);
    case Fork::London: return number(c.LondonBlock);
    case Fork::Paris:
      if (!c.TerminalTotalDifficulty) return std::nullopt;
      return Activation{Activation::kTotalDifficulty, *c.TerminalTotalDifficulty};
    case Fork::Shanghai: return time(c.ShanghaiTime);
    case Fork::Cancun: return time(c.CancunTime);
    case Fork::Prague: return time(c.PragueTime);
    case Fork::Osaka: return time(c.OsakaTime);
  }
  return std::nullopt;
}

// EIP-2124's fork hash: CRC-32 of the genesis hash followed by each fork
// block number and then each fork time the chain has passed, as 8 bytes big
// endian, in order, once each, leaving out those at genesis.
std::string ForkId(const params::ChainConfig& c, const common::Hash& genesis, uint64_t genesis_time, uint64_t number,
                   uint64_t time) {
  // The list below also holds blocks that ActivationOf has no case for, such as DAOForkBlock and
  // MuirGlacierBlock, because they count towards the checksum. A new fork must be added here as
  // well as in ActivationOf, or the fork id will not change when it passes.
  std::vector<uint64_t> numbers, times;
  for (const params::BlockNumber* n :
       {&c.HomesteadBlock, &c.DAOForkBlock, &c.EIP150Block, &c.EIP155Block, &c.EIP158Block, &c.ByzantiumBlock,
        &c.ConstantinopleBlock, &c.PetersburgBlock, &c.IstanbulBlock, &c.MuirGlacierBlock, &c.BerlinBlock,
        &c.LondonBlock, &c.ArrowGlacierBlock, &c.GrayGlacierBlock, &c.MergeNetsplitBlock}) {
    if (*n && (*n)->IsUint64() && (*n)->Uint64() != 0 && (*n)->Uint64() <= number) numbers.push_back((*n)->Uint64());
  }
  for (const params::BlockTime* t : {&c.ShanghaiTime, &c.CancunTime, &c.PragueTime, &c.OsakaTime}) {
    // A time at or before genesis is left out, so with a genesis time of 0 a ShanghaiTime of 0
    // adds nothing, while an OsakaTime of 100 counts once time reaches 100.
    if (*t && **t > genesis_time && **t <= time) times.push_back(**t);
  }
  // With a null buffer zlib returns the starting value; each later call carries the running
  // checksum on, so the order in which bytes are fed matters.
  uLong crc = crc32(0, nullptr, 0);
  crc = crc32(crc, genesis.data(), static_cast<uInt>(genesis.size()));
  // Numbers go in before times, each list sorted and rid of repeats on its own: forks at blocks 9,
  // 4 and 4 feed just 4 and then 9.
  for (std::vector<uint64_t>* list : {&numbers, &times}) {
    std::sort(list->begin(), list->end());
    list->erase(std::unique(list->begin(), list->end()), list->end());
    for (uint64_t v : *list) {
      std::array<uint8_t, 8> be;
      // Byte 0 takes the top eight bits (shift 56) and byte 7 the lowest (shift 0), whatever the
      // byte order of the machine.
      for (int i = 0; i < 8; ++i) be[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
      crc = crc32(crc, be.data(), be.size());
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  // Writing eight digits from the highest down keeps leading zeros, so the id has a fixed length.
  for (int i = 7; i >= 0; --i) out += kDigits[(crc >> (4 * i)) & 0xf];
  return out;
}

struct BlobParams {
  uint64_t target, max, fraction;
};

// The blob schedule of a rule set from Cancun on: the genesis file's entry
// (EIP-7840) where it has one, else the values of the EIPs that set them
// (EIP-4844 for Cancun, EIP-7691 for Prague; Osaka keeps Prague's).
BlobParams BlobScheduleOf(const params::ChainConfig& c, Fork fork) {
  // These defaults stay in force when the schedule is empty, does not parse, or has no object for
  // this fork.
  BlobParams p = fork == Fork::Cancun ? BlobParams{3, 6, 3338477} : BlobParams{6, 9, 5007716};
  if (c.BlobSchedule.empty()) return p;
  auto doc = support::ParseJson(c.BlobSchedule);
  if (!doc) return p;
  std::string key(params::ForkName(fork));
  // The schedule's keys are lower case, such as "prague". Taking unsigned char keeps negative
  // values away from tolower, where they would be undefined.
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char ch) { return std::tolower(ch); });
  const support::JsonValue* entry = doc->Find(key);
  if (entry == nullptr || !entry->is_object()) return p;
  // Leaves the default in place when a field is missing or is not a number that fits 64 bits, so
  // an entry may override just one of the three values.
  const auto read = [entry](std::string_view name, uint64_t& into) {
    const support::JsonValue* v = entry->Find(name);
    if (v == nullptr || !v->is_number()) return;
    if (auto n = support::BigInt::FromString(v->text(), 10); n && n->IsUint64()) into = n->Uint64();
  };
  read("target", p.target);
  read("max", p.max);
  read("baseFeeUpdateFraction", p.fraction);
  return p;
}

const common::Address& BeaconRootsAddress() {
  static const common::Address a = common::HexToAddress("0x000F3df6D732807Ef1319fB7B8bB8522d0Beac02");
  return a;
}

// Keys are written in alphabetical order, which the tests check. The comparisons with Cancun and
// Prague need the Fork enumerators to stay in the order the forks follow each other. Without an
// activation_time the key is left out instead of being written as null.
void WriteFork(support::JsonWriter& w, const params::ChainConfig& c, const Genesis& genesis, Fork fork,
               std::optional<uint64_t> activation_time, uint64_t number, uint64_t time) {
  w.BeginObject();
  if (activation_time) w.Key("activationTime").Uint(*activation_time);
  if (fork >= Fork::Cancun) {
    const BlobParams b = BlobScheduleOf(c, fork);
    w.Key("blobSchedule").BeginObject();
    w.Key("baseFeeUpdateFraction").Uint(b.fraction).Key("max").Uint(b.max).Key("target").Uint(b.target);
    w.EndObject();
  }
  w.Key("chainId").String(common::hexutil::EncodeBig(c.ChainId.value_or(support::BigInt())));
  w.Key("forkId").String(ForkId(c, genesis.hash, genesis.time, number, time));
  w.Key("precompiles").BeginObject();
  const core::vm::PrecompileSet& set = core::vm::PrecompiledContractsFor(fork);
  for (const common::Address& addr : set.Addresses()) w.Key(set.At(addr)->name).String(addr.Hex());
  w.EndObject();
  if (fork >= Fork::Cancun) {
    w.Key("systemContracts").BeginObject();
    w.Key("BEACON_ROOTS_ADDRESS").String(BeaconRootsAddress().Hex());
    if (fork >= Fork::Prague) w.Key("HISTORY_STORAGE_ADDRESS").String(params::HistoryStorageAddress().Hex());
    w.EndObject();
  }
  w.EndObject();
}

}  // namespace

std::string EthConfig(const params::ChainConfig& config, const Genesis& genesis,
                      const core::types::Header& head, Fork head_fork, const BlockTimeFn& block_time) {
  const uint64_t head_number = head.Number.IsUint64() ? head.Number.Uint64() : 0;
  const uint64_t head_time = head.Time.IsUint64() ? head.Time.Uint64() : 0;

  // When the head's rule set began: its configured time, or the time of
  // the block of its number (0 for block 0).
  std::optional<uint64_t> since;
  // Any activation at zero gives 0 without a block lookup, be it block 0 or a terminal total
  // difficulty of 0. A fork at block 4 gets the time block_time returns for block 4. A total
  // difficulty above zero leaves since empty, as no block is known for it here.
  if (auto a = ActivationOf(config, head_fork)) {
    if (a->kind == Activation::kTime) {
      since = a->value.Uint64();
    } else if (a->value.Sign() == 0) {
      since = 0;
    } else if (a->kind == Activation::kNumber && a->value.IsUint64()) {
      since = block_time(a->value.Uint64());
    }
  }

  // The later rule sets that have a time, in order, up to the first that
  // has none.
  std::vector<std::pair<Fork, uint64_t>> later;
  for (int f = static_cast<int>(head_fork) + 1; f < params::kForkCount; ++f) {
    const auto a = ActivationOf(config, static_cast<Fork>(f));
    if (!a) continue;  // not scheduled: the next scheduled one follows on
    // With the head in Berlin and London set for block 9, the walk ends here and both "next" and
    // "last" are null, even if a fork after London has a time.
    if (a->kind != Activation::kTime) break;
    later.emplace_back(static_cast<Fork>(f), a->value.Uint64());
  }

  std::string out;
  support::JsonWriter w(out);
  w.BeginObject();
  w.Key("current");
  WriteFork(w, config, genesis, head_fork, since, head_number, head_time);
  // With a single later fork both keys describe the same one; with none, both are present as null.
  for (const auto& [key, which] : {std::pair{"next", 0}, std::pair{"last", 1}}) {
    w.Key(key);
    if (later.empty()) {
      w.Null();
      continue;
    }
    const auto& [fork, time] = which == 0 ? later.front() : later.back();
    // The fork's own time stands in for the head's. With the head at time 50 and Osaka at 100,
    // ForkId runs with 100, so Osaka is counted and the id differs from the current one.
    WriteFork(w, config, genesis, fork, time, head_number, time);
  }
  w.EndObject();
  return out;
}

}  // namespace tarncore::internal::ethapi
