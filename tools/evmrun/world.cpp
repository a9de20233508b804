/*
 * Runs one scenario on a state built for it alone and measures the time. World::New creates an
 * empty state, places the accounts and settles them; World::Run then sets up an EVM for the chosen
 * fork and makes a single call or creation. RunOnce joins the two, and Bench repeats RunOnce so
 * that no run sees storage or balances left by another. Run changes the World's state, so a second
 * Run on the same World would start from the first one's results.
 */
#include "evmrun/world.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "support/hex.h"
#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/transfer.h"
#include "tarncore/crypto/crypto.h"

namespace evmrun {

namespace vm = tarncore::core::vm;
using tarncore::common::Hash;

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  // std::tolower is undefined for negative values other than EOF, hence the casts to unsigned
  // char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Relies on Fork's values being in chronological order: each fork switches on its own rules and
// those of the ones before it from block 0. Byzantium sets the Homestead, EIP150, EIP155, EIP158
// and Byzantium blocks and leaves Constantinople unset. Forks after London get the same schedule
// as London; Run tells them apart through the rules.
tarncore::params::ChainConfig MakeConfig(Fork fork) {
  tarncore::params::ChainConfig c;
  c.ChainId = support::BigInt(1);
  const support::BigInt zero(0);
  if (fork >= Fork::Homestead) c.HomesteadBlock = zero;
  if (fork >= Fork::EIP150) c.EIP150Block = zero;
  if (fork >= Fork::EIP158) {
    c.EIP155Block = zero;
    c.EIP158Block = zero;
  }
  if (fork >= Fork::Byzantium) c.ByzantiumBlock = zero;
  if (fork >= Fork::Constantinople) c.ConstantinopleBlock = zero;
  if (fork >= Fork::Petersburg) c.PetersburgBlock = zero;
  if (fork >= Fork::Istanbul) c.IstanbulBlock = zero;
  if (fork >= Fork::Berlin) c.BerlinBlock = zero;
  if (fork >= Fork::London) c.LondonBlock = zero;
  return c;
}

// Plenty for any value a user moves, far below the 256-bit limit.
const support::BigInt& SenderBalance() {
  // 32 hex digits of f, that is 2^128 - 1.
  static const support::BigInt balance = *support::BigInt::FromString("0xffffffffffffffffffffffffffffffff", 0);
  return balance;
}

vm::Context BlockContext(uint64_t gas) {
  vm::Context ctx;
  ctx.CanTransfer = vm::CanTransfer;
  ctx.Transfer = vm::Transfer;
  // There is no chain behind the run, so a block's hash is made up from its number: block 7 gets
  // the Keccak-256 of the text "7". The same number gives the same hash in every run.
  ctx.GetHash = [](uint64_t n) {
    const std::string text = std::to_string(n);
    return Hash(tarncore::crypto::Keccak256(support::AsBytes(text)));
  };
  ctx.Origin = kSender;
  ctx.GasPrice = support::BigInt(1);
  ctx.GasLimit = support::BigInt::FromUint64(gas);
  ctx.BlockNumber = support::BigInt(1);
  ctx.Time = support::BigInt(1);
  ctx.Difficulty = support::BigInt(131072);
  return ctx;
}

void PlaceAccount(tarncore::core::state::StateDB& state, const Account& a) {
  state.CreateAccount(a.address);
  state.SetBalance(a.address, a.balance);
  if (!a.code.empty()) state.SetCode(a.address, a.code);
  for (const auto& [k, v] : a.storage) state.SetState(a.address, vm::WordToHash(k), vm::WordToHash(v));
}

}  // namespace

support::Result<Fork> ParseFork(std::string_view name) {
  // An alias from the test vectors' naming, checked apart because the loop compares with one name
  // per fork.
  if (EqualFold(name, "ConstantinopleFix")) return Fork::Petersburg;
  constexpr int kLast = tarncore::params::kForkCount - 1;
  for (int i = 0; i <= kLast; ++i) {
    if (EqualFold(name, ForkName(static_cast<Fork>(i)))) return static_cast<Fork>(i);
  }
  std::string want;
  // Joins the names for the message: nothing before the first, " or " before the last, commas
  // between the others.
  for (int i = 0; i <= kLast; ++i) {
    if (i > 0) want += i == kLast ? " or " : ", ";
    want += ForkName(static_cast<Fork>(i));
  }
  return support::Fail(support::Error::New("unknown fork \"" + std::string(name) + "\" (want " + want + ")"));
}

const tarncore::params::ChainConfig& ChainConfigFor(Fork fork) {
  // Built once, on the first call, so the returned reference holds for the rest of the program.
  // The fork is used as an index and must be below kForkCount.
  static const auto configs = [] {
    std::array<tarncore::params::ChainConfig, tarncore::params::kForkCount> c;
    for (int i = 0; i < tarncore::params::kForkCount; ++i) c[i] = MakeConfig(static_cast<Fork>(i));
    return c;
  }();
  return configs[static_cast<size_t>(fork)];
}

support::Result<std::unique_ptr<World>> World::New(const Scenario& scenario) {
  std::unique_ptr<World> w(new World());
  // The state is given the address of db_, which stays the same when the result is returned
  // because the World lives on the heap.
  auto state = tarncore::core::state::StateDB::New(Hash(), &w->db_);
  if (!state) return support::Fail(state.error());
  w->state_ = std::move(*state);
  PlaceAccount(*w->state_, {kSender, SenderBalance(), {}, {}});
  // For a creation the code is init code to be run, so no receiver is placed and the preset
  // storage is not used.
  if (!scenario.create) PlaceAccount(*w->state_, {kReceiver, support::BigInt(0), scenario.code, scenario.storage});
  // Placed last, so an account listed with the sender's address replaces the sender's balance.
  for (const Account& a : scenario.accounts) PlaceAccount(*w->state_, a);
  // A run starts from a clean journal, as a transaction does: nothing placed
  // above can be reverted by it.
  w->state_->IntermediateRoot(false);
  return w;
}

Outcome World::Run(const Scenario& scenario, vm::Tracer* tracer) {
  vm::Config cfg;
  cfg.Debug = tracer != nullptr;
  cfg.Tracer = tracer;
  // The rules are the fork's own: a configuration schedules the rule sets
  // through Berlin, the later ones are run as given.
  const tarncore::params::ChainConfig& config = ChainConfigFor(scenario.fork);
  tarncore::params::Rules rules = config.Rules(support::BigInt(1), 0, false);
  rules.fork = scenario.fork;
  vm::EVM evm(BlockContext(scenario.gas), *state_, config, cfg, std::move(rules));
  const vm::AccountRef sender(kSender);

  // The run is a transaction's: from Berlin on the sender, the receiver and
  // the precompiled contracts start warm.
  if (evm.rules.IsBerlin()) evm.PrepareAccessList(kSender, scenario.create ? std::nullopt : std::optional(kReceiver));
  Outcome out;
  // The clock starts after the EVM and the access list are ready, and is read again before the
  // result is moved out, so only the execution is timed.
  const auto start = std::chrono::steady_clock::now();
  if (scenario.create) {
    vm::CreateResult r = evm.Create(sender, scenario.code, scenario.gas, scenario.value);
    out.elapsed = std::chrono::steady_clock::now() - start;
    out.output = std::move(r.ret);
    out.gas_left = r.gas_left;
    out.err = std::move(r.err);
    out.created = r.address;
  } else {
    vm::CallResult r = evm.Call(sender, kReceiver, scenario.input, scenario.gas, scenario.value);
    out.elapsed = std::chrono::steady_clock::now() - start;
    out.output = std::move(r.ret);
    out.gas_left = r.gas_left;
    out.err = std::move(r.err);
  }
  // The min keeps the unsigned subtraction from wrapping: with 100 gas given, 30 left means 70
  // used, and anything above 100 left would mean 0. The refund is reported separately and not
  // taken off.
  out.gas_used = scenario.gas - std::min(out.gas_left, scenario.gas);
  out.refund = state_->GetRefund();
  return out;
}

support::Result<Outcome> RunOnce(const Scenario& scenario, vm::Tracer* tracer) {
  auto world = World::New(scenario);
  if (!world) return support::Fail(world.error());
  return (*world)->Run(scenario, tracer);
}

// `runs` must be at least 1, as the median reads from the list of times. A world that cannot be
// built ends the benchmark at once, whereas an execution error is kept in the outcome and its time
// counts.
support::Result<BenchOutcome> Bench(const Scenario& scenario, int runs) {
  BenchOutcome b;
  b.runs = runs;
  std::vector<std::chrono::nanoseconds> times;
  times.reserve(static_cast<size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    auto out = RunOnce(scenario);
    if (!out) return support::Fail(out.error());
    times.push_back(out->elapsed);
    b.last = std::move(*out);
  }
  std::sort(times.begin(), times.end());
  const size_t mid = times.size() / 2;
  // An even count takes the mean of the two middle times: 10, 20, 30, 40 give mid = 2 and (20 +
  // 30) / 2 = 25.
  b.median = times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
  // Avoids dividing by zero when the clock saw no time pass. Gas per nanosecond times 1000 is Mgas
  // per second: 21000 gas in 42000 ns is 0.5, or 500 Mgas/s.
  if (b.median.count() > 0)
    b.mgas_per_second = static_cast<double>(b.last.gas_used) / static_cast<double>(b.median.count()) * 1e3;
  return b;
}

}  // namespace evmrun
