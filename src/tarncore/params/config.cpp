/*
 * Tells which protocol rules a chain follows at a given block, and whether a changed fork schedule
 * can be applied to a chain that already has blocks. A fork is scheduled by block number or by
 * timestamp, and an absent value means it never happens. ForkAt picks the newest active fork, and
 * Rules builds on its result. CheckSupported and CheckForkOrder look at one config by itself;
 * CheckCompatible compares two by running CheckCompatibleAt repeatedly with a lower head. The
 * built-in chains at the end are function-local statics, made on first use and then shared by
 * reference.
 */
#include "tarncore/params/config.h"

#include <algorithm>
#include <iterator>
#include <tuple>
#include <memory>
#include <utility>

#include "support/go_format.h"

namespace tarncore::params {

using support::BigInt;

namespace {

// The fork block itself counts as forked: with s at 100, head 99 gives false and head 100 gives
// true.
bool IsForked(const BlockNumber& s, const BigInt& head) { return s.has_value() && *s <= head; }

bool ConfigNumEqual(const BlockNumber& x, const BlockNumber& y) {
  if (!x.has_value() || !y.has_value()) return x.has_value() == y.has_value();
  return *x == *y;
}

// A changed fork matters once the head has reached either block. With 100 stored and 200 wanted,
// head 99 is compatible because both lie ahead, while head 150 conflicts: its blocks from 100 on
// ran under the fork.
bool IsForkIncompatible(const BlockNumber& s1, const BlockNumber& s2, const BigInt& head) {
  return (IsForked(s1, head) || IsForked(s2, head)) && !ConfigNumEqual(s1, s2);
}

std::shared_ptr<const ConfigCompatError> NewCompatError(std::string what, const BlockNumber& stored,
                                                        const BlockNumber& updated) {
  // Rewind to just below the lower of the two fork blocks (none is unbounded).
  const BlockNumber* rew = &updated;
  if (!stored.has_value()) rew = &updated;
  else if (!updated.has_value() || *stored < *updated) rew = &stored;
  uint64_t rewind_to = 0;
  // With 100 and 200 the rewind point is 99. A fork at block 0 has nothing below it, and the Sign
  // test keeps the unsigned subtraction from wrapping, so the result stays 0.
  if (rew->has_value() && (*rew)->Sign() > 0) rewind_to = (*rew)->LowUint64() - 1;
  return std::make_shared<ConfigCompatError>(std::move(what), stored, updated, rewind_to);
}

bool IsTimeForked(const BlockTime& s, uint64_t time) { return s.has_value() && *s <= time; }

bool IsTimeForkIncompatible(const BlockTime& s1, const BlockTime& s2, uint64_t time) {
  return (IsTimeForked(s1, time) || IsTimeForked(s2, time)) && s1 != s2;
}

std::shared_ptr<const ConfigCompatError> NewTimeCompatError(std::string what, const BlockTime& stored,
                                                            const BlockTime& updated) {
  // Rewind to just before the earlier of the two fork times (none is unbounded).
  const BlockTime lower = !stored ? updated : !updated ? stored : std::min(*stored, *updated);
  const uint64_t rewind_to = lower.has_value() && *lower > 0 ? *lower - 1 : 0;
  return std::make_shared<ConfigCompatError>(std::move(what), stored, updated, rewind_to);
}

// Returns the first conflict in the order of the checks, which need not be the one with the lowest
// rewind point; CheckCompatible repeats the call to get there. Null means no conflict at this
// head.
std::shared_ptr<const ConfigCompatError> CheckCompatibleAt(const ChainConfig& c, const ChainConfig& n,
                                                           const BigInt& head, uint64_t head_time) {
  if (IsForkIncompatible(c.HomesteadBlock, n.HomesteadBlock, head)) {
    return NewCompatError("Homestead fork block", c.HomesteadBlock, n.HomesteadBlock);
  }
  if (IsForkIncompatible(c.DAOForkBlock, n.DAOForkBlock, head)) {
    return NewCompatError("DAO fork block", c.DAOForkBlock, n.DAOForkBlock);
  }
  // The check above has passed, so both configs have the same fork block here, and the error
  // carries it twice. Its rewind point is one below that block, from where the other flag value
  // can still be applied.
  if (c.IsDAOFork(head) && c.DAOForkSupport != n.DAOForkSupport) {
    return NewCompatError("DAO fork support flag", c.DAOForkBlock, n.DAOForkBlock);
  }
  if (IsForkIncompatible(c.EIP150Block, n.EIP150Block, head)) {
    return NewCompatError("EIP150 fork block", c.EIP150Block, n.EIP150Block);
  }
  if (IsForkIncompatible(c.EIP155Block, n.EIP155Block, head)) {
    return NewCompatError("EIP155 fork block", c.EIP155Block, n.EIP155Block);
  }
  if (IsForkIncompatible(c.EIP158Block, n.EIP158Block, head)) {
    return NewCompatError("EIP158 fork block", c.EIP158Block, n.EIP158Block);
  }
  // The chain ID is compared only once EIP158 is active; before that a changed ID is accepted. The
  // error reports the EIP158 block, not the IDs, because the rewind point is derived from it.
  if (c.IsEIP158(head) && !ConfigNumEqual(c.ChainId, n.ChainId)) {
    return NewCompatError("EIP158 chain ID", c.EIP158Block, n.EIP158Block);
  }
  if (IsForkIncompatible(c.MetropolisBlock, n.MetropolisBlock, head)) {
    return NewCompatError("Metropolis fork block", c.MetropolisBlock, n.MetropolisBlock);
  }
  const std::pair<const char*, BlockNumber ChainConfig::*> later[] = {
      {"Byzantium fork block", &ChainConfig::ByzantiumBlock},
      {"Constantinople fork block", &ChainConfig::ConstantinopleBlock},
      {"Petersburg fork block", &ChainConfig::PetersburgBlock},
      {"Istanbul fork block", &ChainConfig::IstanbulBlock},
      {"Muir Glacier fork block", &ChainConfig::MuirGlacierBlock},
      {"Berlin fork block", &ChainConfig::BerlinBlock},
      {"London fork block", &ChainConfig::LondonBlock},
      {"Arrow Glacier fork block", &ChainConfig::ArrowGlacierBlock},
      {"Gray Glacier fork block", &ChainConfig::GrayGlacierBlock},
      {"Merge netsplit fork block", &ChainConfig::MergeNetsplitBlock},
  };
  for (const auto& [what, field] : later) {
    if (IsForkIncompatible(c.*field, n.*field, head)) return NewCompatError(what, c.*field, n.*field);
  }
  const std::pair<const char*, BlockTime ChainConfig::*> timed[] = {
      {"Shanghai fork timestamp", &ChainConfig::ShanghaiTime},
      {"Cancun fork timestamp", &ChainConfig::CancunTime},
      {"Prague fork timestamp", &ChainConfig::PragueTime},
      {"Osaka fork timestamp", &ChainConfig::OsakaTime},
  };
  for (const auto& [what, field] : timed) {
    if (IsTimeForkIncompatible(c.*field, n.*field, head_time)) return NewTimeCompatError(what, c.*field, n.*field);
  }
  return nullptr;
}

// A big number as %v prints it: decimal, or "<nil>" when absent.
std::string NumText(const BlockNumber& n) { return n.has_value() ? n->String() : "<nil>"; }

}  // namespace

std::string ConfigCompatError::Text() const {
  if (ByTime()) {
    auto text = [](const BlockTime& t) { return t.has_value() ? std::to_string(*t) : std::string("<nil>"); };
    return support::GoFormat("mismatching %s in database (have time %s, want time %s, rewindto time %d)", What,
                             text(StoredTime), text(NewTime), RewindToTime);
  }
  return support::GoFormat("mismatching %s in database (have %s, want %s, rewindto %d)", What, NumText(StoredConfig),
                           NumText(NewConfig), RewindTo);
}

bool ChainConfig::IsHomestead(const BigInt& num) const { return IsForked(HomesteadBlock, num); }
bool ChainConfig::IsDAOFork(const BigInt& num) const { return IsForked(DAOForkBlock, num); }
bool ChainConfig::IsEIP150(const BigInt& num) const { return IsForked(EIP150Block, num); }
bool ChainConfig::IsEIP155(const BigInt& num) const { return IsForked(EIP155Block, num); }
bool ChainConfig::IsEIP158(const BigInt& num) const { return IsForked(EIP158Block, num); }
bool ChainConfig::IsMetropolis(const BigInt& num) const { return IsForked(MetropolisBlock, num); }
bool ChainConfig::IsMuirGlacier(const BigInt& num) const { return IsForked(MuirGlacierBlock, num); }
bool ChainConfig::IsArrowGlacier(const BigInt& num) const { return IsForked(ArrowGlacierBlock, num); }
bool ChainConfig::IsGrayGlacier(const BigInt& num) const { return IsForked(GrayGlacierBlock, num); }

// Takes the total difficulty of the parent: the block that reaches the terminal value is itself
// still before the merge, and its child is the first one after it.
bool ChainConfig::IsPostMerge(const BigInt& parent_td) const {
  return TerminalTotalDifficulty.has_value() && parent_td >= *TerminalTotalDifficulty;
}

Fork ChainConfig::ForkAt(const BigInt& number, uint64_t time, bool post_merge) const {
  const Fork by_number = ForkByNumber(number);
  // Timestamps count only when the block is after the merge, London is active and a terminal
  // difficulty is set; otherwise the block number decides alone.
  if (by_number < Fork::London || !post_merge || !TerminalTotalDifficulty) return by_number;
  const std::pair<Fork, const BlockTime*> timed[] = {
      {Fork::Osaka, &OsakaTime}, {Fork::Prague, &PragueTime}, {Fork::Cancun, &CancunTime},
      {Fork::Shanghai, &ShanghaiTime}};
  // Newest first, so the first match wins: with Shanghai at 1000 and Cancun at 2000, time 1500
  // gives Shanghai, and time 500 falls through to Paris.
  for (const auto& [fork, t] : timed) {
    if (IsTimeForked(*t, time)) return fork;
  }
  return Fork::Paris;
}

// Goes from newest to oldest, so a fork left out of the schedule is passed over and an active
// later fork implies the earlier ones. The glacier forks, EIP155 and Metropolis are never
// returned; they have their own predicates.
Fork ChainConfig::ForkByNumber(const BigInt& num) const {
  if (IsForked(LondonBlock, num)) return Fork::London;
  if (IsForked(BerlinBlock, num)) return Fork::Berlin;
  if (IsForked(IstanbulBlock, num)) return Fork::Istanbul;
  if (IsForked(PetersburgBlock, num)) return Fork::Petersburg;
  if (IsForked(ConstantinopleBlock, num)) return Fork::Constantinople;
  if (IsForked(ByzantiumBlock, num)) return Fork::Byzantium;
  if (IsEIP158(num)) return Fork::EIP158;
  if (IsEIP150(num)) return Fork::EIP150;
  if (IsHomestead(num)) return Fork::Homestead;
  return Fork::Frontier;
}

// Relies on the Fork values being ordered by age. A fork between two thresholds takes the table of
// the lower one: Petersburg gets the EIP158 table, London and later forks get Berlin's.
const GasTable& GasTableFor(Fork fork) {
  if (fork >= Fork::Berlin) return GasTableBerlin;
  if (fork >= Fork::Istanbul) return GasTableIstanbul;
  if (fork >= Fork::EIP158) return GasTableEIP158;
  if (fork >= Fork::EIP150) return GasTableHomesteadGasRepriceFork;
  return GasTableHomestead;
}

support::Error ChainConfig::CheckSupported() const {
  const std::tuple<const char*, Fork, bool> timed[] = {
      {"pragueTime", Fork::Prague, PragueTime.has_value()},
      {"osakaTime", Fork::Osaka, OsakaTime.has_value()},
  };
  for (const auto& [key, fork, set] : timed) {
    // Being set is enough: a fork beyond kLatestSupportedFork is refused even if its time is far
    // off.
    if (set && fork > kLatestSupportedFork) return support::Errorf("fork %s is not supported by this version", key);
  }
  return {};
}

support::Error ChainConfig::CheckForkOrder() const {
  // The block-numbered forks in their order, then the timed ones; a fork
  // left out may be skipped, one scheduled must not come before an earlier
  // one that is scheduled too. The first three are not checked against each
  // other: chains stored before the later forks existed keep whatever order
  // they were written with.
  const std::pair<const char*, const BlockNumber*> blocks[] = {
      {"homesteadBlock", &HomesteadBlock},   {"eip150Block", &EIP150Block},
      {"eip158Block", &EIP158Block},         {"byzantiumBlock", &ByzantiumBlock},
      {"constantinopleBlock", &ConstantinopleBlock}, {"petersburgBlock", &PetersburgBlock},
      {"istanbulBlock", &IstanbulBlock},     {"muirGlacierBlock", &MuirGlacierBlock},
      {"berlinBlock", &BerlinBlock},         {"londonBlock", &LondonBlock},
      {"arrowGlacierBlock", &ArrowGlacierBlock}, {"grayGlacierBlock", &GrayGlacierBlock},
      {"mergeNetsplitBlock", &MergeNetsplitBlock},
  };
  // An index into blocks, so it has to move when a row is added or removed before byzantiumBlock.
  constexpr size_t kFirstChecked = 3;  // byzantiumBlock
  const char* last_key = nullptr;
  const BigInt* last = nullptr;
  for (size_t i = 0; i < std::size(blocks); ++i) {
    const auto& [key, n] = blocks[i];
    // Skipping leaves last at the nearest earlier fork that is scheduled, so gaps do not hide a
    // wrong order. The first three still update it: eip158Block 10 with byzantiumBlock 5 is an
    // error. Equal blocks pass.
    if (!n->has_value()) continue;
    if (i >= kFirstChecked && last != nullptr && **n < *last) {
      return support::Errorf("fork %s (block %s) is scheduled before fork %s (block %s)", key, (*n)->String(),
                             last_key, last->String());
    }
    last_key = key;
    last = &**n;
  }
  const std::pair<const char*, const BlockTime*> times[] = {
      {"shanghaiTime", &ShanghaiTime}, {"cancunTime", &CancunTime},
      {"pragueTime", &PragueTime},     {"osakaTime", &OsakaTime},
  };
  const char* first_time_key = nullptr;
  const char* last_time_key = nullptr;
  uint64_t last_time = 0;
  for (const auto& [key, t] : times) {
    if (!t->has_value()) continue;
    if (last_time_key != nullptr && **t < last_time) {
      return support::Errorf("fork %s (time %d) is scheduled before fork %s (time %d)", key, **t, last_time_key,
                             last_time);
    }
    if (first_time_key == nullptr) first_time_key = key;
    last_time_key = key;
    last_time = **t;
  }
  // Paris builds on London, and the timed forks on Paris.
  if (TerminalTotalDifficulty.has_value()) {
    if (!LondonBlock.has_value()) return support::Errorf("fork terminalTotalDifficulty is set without londonBlock");
    // A terminal difficulty of 0 is reached by any parent, so the chain is merged from its first
    // block and London, on which Paris builds, must be active there.
    if (TerminalTotalDifficulty->Sign() == 0 && LondonBlock->Sign() != 0) {
      return support::Errorf("fork terminalTotalDifficulty 0 starts the chain merged: londonBlock must be 0, not %s",
                             LondonBlock->String());
    }
  } else if (first_time_key != nullptr) {
    // Without a terminal difficulty ForkAt does not look at the timestamps, so such a fork would
    // silently stay inactive.
    return support::Errorf("fork %s is set without terminalTotalDifficulty", first_time_key);
  }
  return {};
}

const GasTable& ChainConfig::GasTable(const std::optional<BigInt>& num) const {
  if (!num.has_value()) return GasTableHomestead;
  return GasTableFor(ForkByNumber(*num));
}

Rules ChainConfig::Rules(const BigInt& number, uint64_t time, bool post_merge) const {
  params::Rules r;
  if (ChainId.has_value()) r.ChainId = *ChainId;
  r.fork = ForkAt(number, time, post_merge);
  // Asked for separately, because the fork returned by ForkAt is never EIP155.
  r.IsEIP155 = IsEIP155(number);
  return r;
}

support::Error ChainConfig::CheckCompatible(const ChainConfig& updated, uint64_t height, uint64_t time) const {
  BigInt head = BigInt::FromUint64(height);
  uint64_t head_time = time;
  std::shared_ptr<const ConfigCompatError> last;
  // Each conflict lowers the head to its rewind point, where an earlier
  // fork may conflict too: the caller must rewind to the lowest one.
  for (;;) {
    // Example: Homestead moves from 100 to 120 and EIP150 from 50 to 60, with the head at 200. The
    // first pass finds Homestead and lowers the head to 99, where Homestead no longer conflicts;
    // the second finds EIP150 and lowers it to 49; the third finds nothing. The EIP150 error with
    // rewind point 49 is returned.
    auto err = CheckCompatibleAt(*this, updated, head, head_time);
    // A fork at block 0 conflicts again at its own rewind point 0, so seeing the same point twice
    // ends the loop, which would otherwise not finish.
    if (!err || (last && err->ByTime() == last->ByTime() && err->RewindTo == last->RewindTo &&
                 err->RewindToTime == last->RewindToTime)) {
      break;
    }
    last = err;
    if (err->ByTime()) head_time = err->RewindToTime;
    else head = BigInt::FromUint64(err->RewindTo);
  }
  if (!last) return {};
  return support::Error(last);
}

std::string ChainConfig::String() const {
  std::string engine = "unknown";
  if (Ethash) engine = Ethash->String();
  else if (Clique) engine = Clique->String();
  // The later forks are named only when scheduled, so an older chain's
  // description reads as it always did.
  std::string later;
  for (const auto& [name, n] : {std::pair{"Byzantium", &ByzantiumBlock}, std::pair{"Constantinople", &ConstantinopleBlock},
                                std::pair{"Petersburg", &PetersburgBlock}, std::pair{"Istanbul", &IstanbulBlock},
                                std::pair{"MuirGlacier", &MuirGlacierBlock}, std::pair{"Berlin", &BerlinBlock},
                                std::pair{"London", &LondonBlock}, std::pair{"ArrowGlacier", &ArrowGlacierBlock},
                                std::pair{"GrayGlacier", &GrayGlacierBlock}, std::pair{"MergeNetsplit", &MergeNetsplitBlock},
                                std::pair{"TerminalTotalDifficulty", &TerminalTotalDifficulty}}) {
    // Each entry ends in a space, so the list joins on to Engine in the format below and leaves no
    // gap when it is empty.
    if (n->has_value()) later += support::GoFormat("%s: %v ", name, (*n)->String());
  }
  for (const auto& [name, t] : {std::pair{"ShanghaiTime", &ShanghaiTime}, std::pair{"CancunTime", &CancunTime},
                                std::pair{"PragueTime", &PragueTime}, std::pair{"OsakaTime", &OsakaTime}}) {
    if (t->has_value()) later += support::GoFormat("%s: %d ", name, **t);
  }
  return support::GoFormat(
      "{ChainID: %v Homestead: %v DAO: %v DAOSupport: %v EIP150: %v EIP155: %v EIP158: %v Metropolis: %v %sEngine: %v}",
      NumText(ChainId), NumText(HomesteadBlock), NumText(DAOForkBlock), DAOForkSupport, NumText(EIP150Block),
      NumText(EIP155Block), NumText(EIP158Block), NumText(MetropolisBlock), later, engine);
}

namespace {
ChainConfig Make(int64_t chain_id, BlockNumber homestead, BlockNumber dao, bool dao_support, BlockNumber eip150,
                 std::string_view eip150_hash, BlockNumber eip155, BlockNumber eip158, BlockNumber metropolis) {
  ChainConfig c;
  c.ChainId = BigInt(chain_id);
  c.HomesteadBlock = std::move(homestead);
  c.DAOForkBlock = std::move(dao);
  c.DAOForkSupport = dao_support;
  c.EIP150Block = std::move(eip150);
  c.EIP150Hash = common::HexToHash(eip150_hash);
  c.EIP155Block = std::move(eip155);
  c.EIP158Block = std::move(eip158);
  c.MetropolisBlock = std::move(metropolis);
  c.Ethash = EthashConfig{};
  return c;
}
// As a Metropolis block this is a height no chain reaches in practice, yet the field counts as
// set: it is printed and compared as a number, unlike an absent one.
constexpr int64_t kMaxInt64 = INT64_MAX;
}  // namespace

const ChainConfig& MainnetChainConfig() {
  static const ChainConfig c =
      Make(1, BigInt(1150000), BigInt(1920000), true, BigInt(2463000),
           "0x2086799aeebeae135c246c65021c82b4e15a2c451340993aacfd2751886514f0", BigInt(2675000), BigInt(2675000),
           BigInt(kMaxInt64));
  return c;
}

// With no DAO block IsDAOFork is never true, so the support flag plays no part when this config is
// checked with CheckCompatible.
const ChainConfig& TestnetChainConfig() {
  static const ChainConfig c = Make(3, BigInt(0), std::nullopt, true, BigInt(0),
                                    "0x41941023680923e0fe4d74a34bdac8141f2540e3ae90623718e47d66d1ca4a2d", BigInt(10),
                                    BigInt(10), BigInt(kMaxInt64));
  return c;
}

const ChainConfig& RinkebyChainConfig() {
  static const ChainConfig c = [] {
    ChainConfig r = Make(4, BigInt(1), std::nullopt, true, BigInt(2),
                         "0x9b095b36c15eaf13044373aef8ee0bd3a382a5abb92e402afa44b8249c3a90e9", BigInt(3), BigInt(3),
                         BigInt(kMaxInt64));
    // Make has set Ethash, and String prefers it over Clique, so it must be cleared for the chain
    // to be described with its own engine.
    r.Ethash.reset();
    r.Clique = CliqueConfig{15, 30000};
    return r;
  }();
  return c;
}

const ChainConfig& AllProtocolChanges() {
  static const ChainConfig c =
      Make(1337, BigInt(0), std::nullopt, false, BigInt(0), "", BigInt(0), BigInt(0), BigInt(0));
  return c;
}

// Unlike in AllProtocolChanges, Metropolis is absent here, so IsMetropolis is false at every
// height.
const ChainConfig& TestChainConfig() {
  static const ChainConfig c =
      Make(1, BigInt(0), std::nullopt, false, BigInt(0), "", BigInt(0), BigInt(0), std::nullopt);
  return c;
}

}  // namespace tarncore::params
