/*
 * Turns a genesis description into block 0 and its state, stores both, and reconciles a supplied
 * description with a database already in use. ToBlock applies the allocation to an in-memory state
 * to get the root, ToHeader puts that root into a header, and Commit writes the result together
 * with its indexes and configuration. SetupGenesisBlock commits when the database has no block 0;
 * otherwise it compares block hashes first and configurations second. The functions at the end
 * build predefined descriptions that leave the allocation empty.
 */
#include "tarncore/core/genesis.h"

#include "support/go_format.h"
#include "support/panic.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core {

using common::Hash;
using support::BigInt;
using support::Error;

std::string GenesisMismatchError::Text() const {
  return support::GoFormat("database already contains an incompatible genesis block (have %x, new %x)",
                           std::span<const uint8_t>(Stored.data(), 8), std::span<const uint8_t>(New.data(), 8));
}

types::Header Genesis::ToHeader(const Hash& root) const {
  types::Header h;
  h.Number = BigInt(0);
  h.Nonce = types::EncodeNonce(Nonce);
  h.Time = BigInt::FromUint64(Timestamp);
  h.ParentHash = ParentHash;
  h.Extra = ExtraData;
  // Zero counts as unset here, so a description cannot ask for a gas limit of 0.
  h.GasLimit = BigInt::FromUint64(GasLimit != 0 ? GasLimit : params::GenesisGasLimit);
  h.GasUsed = BigInt(0);
  const bool merged_from_start =
      Config && Config->TerminalTotalDifficulty && Config->TerminalTotalDifficulty->Sign() == 0;
  // A given difficulty wins even over a merged start: with terminal total difficulty 0 and
  // Difficulty 5 the header gets 5, and only without Difficulty does it get 0.
  h.Difficulty = Difficulty            ? *Difficulty
                 : merged_from_start ? BigInt()
                                     : BigInt::FromUint64(params::GenesisDifficulty);
  h.MixDigest = Mixhash;
  h.Coinbase = Coinbase;
  h.Root = root;
  // Without a configuration no fork can be looked up, so the fork-dependent fields below stay
  // unset.
  if (!Config) return h;
  // The rules are derived from the header built so far, so number, time and difficulty must be
  // filled in before this call.
  const params::Rules rules = types::HeaderRules(*Config, h);
  if (rules.IsLondon()) h.BaseFee = BaseFee ? *BaseFee : BigInt::FromUint64(params::InitialBaseFee);
  if (rules.IsShanghai()) h.WithdrawalsHash = types::EmptyRootHash;
  if (rules.IsCancun()) {
    h.ExcessBlobGas = ExcessBlobGas.value_or(0);
    h.BlobGasUsed = BlobGasUsed.value_or(0);
    // EIP-4788: a genesis block has no parent beacon block.
    h.ParentBeaconRoot = Hash();
  }
  if (rules.IsPrague()) h.RequestsHash = types::EmptyRequestsHash;
  return h;
}

GenesisBlock Genesis::ToBlock() const {
  GenesisBlock out;
  // The state keeps working on this database through a raw pointer. Holding it by unique_ptr keeps
  // its address fixed when the GenesisBlock is moved out to the caller.
  out.db = std::make_unique<ethdb::MemDatabase>();
  auto state = state::StateDB::New(Hash(), out.db.get());
  // An empty root on a fresh database always opens.
  if (!state) support::Panic("genesis state: " + state.error().Text());
  out.state = std::move(*state);
  for (const auto& [addr, account] : Alloc) {
    out.state->AddBalance(addr, account.Balance);
    out.state->SetCode(addr, account.Code);
    out.state->SetNonce(addr, account.Nonce);
    for (const auto& [key, value] : account.Storage) out.state->SetState(addr, key, value);
  }
  // With false, allocated accounts that have no balance, code or nonce still count towards the
  // root. Commit must pass the same flag to CommitTo, or the stored state could differ from the
  // root in the header.
  const Hash root = out.state->IntermediateRoot(/*delete_empty_objects=*/false);
  const types::Header header = ToHeader(root);
  std::optional<types::Withdrawals> withdrawals;
  // An empty list and no list are different bodies: the list is present exactly when the header
  // has a withdrawals root.
  if (header.WithdrawalsHash) withdrawals.emplace();
  out.block = types::NewBlock(header, {}, {}, {}, withdrawals);
  return out;
}

support::Result<types::BlockPtr> Genesis::Commit(ethdb::Database& db) const {
  GenesisBlock g = ToBlock();
  // The state goes to db first, so that the block written next refers to a root that is already
  // stored.
  if (auto root = g.state->CommitTo(db, /*delete_empty_objects=*/false); !root) {
    return support::Fail(support::Errorf("cannot write state: %v", root.error()));
  }
  const types::Block& block = *g.block;
  const Hash hash = block.Hash();
  // The block's own difficulty: the same as Difficulty when that is given,
  // and the default the header took when it is not.
  if (Error err = WriteTd(db, hash, 0, block.Difficulty())) return support::Fail(err);
  if (Error err = WriteBlock(db, block)) return support::Fail(err);
  if (Error err = WriteBlockReceipts(db, hash, 0, {})) return support::Fail(err);
  // SetupGenesisBlock takes this entry as the sign that a genesis exists, so it is written only
  // after the state, block, total difficulty and receipts have succeeded.
  if (Error err = WriteCanonicalHash(db, hash, 0)) return support::Fail(err);
  if (Error err = WriteHeadBlockHash(db, hash)) return support::Fail(err);
  if (Error err = WriteHeadHeaderHash(db, hash)) return support::Fail(err);
  const params::ChainConfig& config = Config ? *Config : params::AllProtocolChanges();
  // The configuration is keyed by the genesis hash, which is how SetupGenesisBlock looks it up on
  // a later start.
  if (Error err = WriteChainConfig(db, hash, &config)) return support::Fail(err);
  return g.block;
}

types::BlockPtr Genesis::MustCommit(ethdb::Database& db) const {
  auto block = Commit(db);
  if (!block) support::Panic(block.error().Text());
  return *block;
}

namespace {
// A configuration this version can run: every scheduled fork known and in
// order.
Error CheckRunnable(const params::ChainConfig& c) {
  if (Error err = c.CheckSupported()) return err;
  return c.CheckForkOrder();
}
}  // namespace

GenesisSetup SetupGenesisBlock(ethdb::Database& db, const Genesis* genesis) {
  if (genesis != nullptr && !genesis->Config) return {params::AllProtocolChanges(), Hash(), ErrGenesisNoConfig};
  if (genesis != nullptr) {
    // This runs before db is touched, so a configuration that cannot be run leaves the database as
    // it was.
    if (Error err = CheckRunnable(*genesis->Config)) return {*genesis->Config, Hash(), std::move(err)};
  }

  // Just commit the new block if there is no stored genesis block.
  const Hash stored = GetCanonicalHash(db, 0);
  // A zero hash means that nothing is recorded at number 0.
  if (stored.IsZero()) {
    if (genesis == nullptr) return {params::AllProtocolChanges(), Hash(), ErrGenesisNotInitialised};
    log::Info("Writing custom genesis block");
    auto block = genesis->Commit(db);
    if (!block) return {*genesis->Config, Hash(), block.error()};
    return {*genesis->Config, (*block)->Hash(), {}};
  }

  // Check whether the genesis block is already written.
  if (genesis != nullptr) {
    // The block is rebuilt in memory only. Its hash covers the state root, so a changed allocation
    // is a mismatch just as a changed header field is; a configuration change that leaves the
    // header alone passes and is dealt with below.
    const Hash hash = genesis->ToBlock().block->Hash();
    if (hash != stored) {
      return {*genesis->Config, hash, Error(std::make_shared<GenesisMismatchError>(stored, hash))};
    }
  }

  // The configuration in effect from now on.
  params::ChainConfig newcfg;
  if (genesis != nullptr) {
    newcfg = *genesis->Config;
  } else if (stored == params::MainNetGenesisHash()) {
    newcfg = params::MainnetChainConfig();
  } else if (stored == params::TestNetGenesisHash()) {
    newcfg = params::TestnetChainConfig();
  } else {
    // This fallback is returned only when the stored configuration is absent or unreadable,
    // because without a supplied genesis a readable one is returned further down.
    newcfg = params::AllProtocolChanges();
  }

  auto storedcfg = GetChainConfig(db, stored);
  if (!storedcfg) {
    // Only a configuration that is truly absent is filled in; after another read error the
    // database is left alone.
    if (storedcfg.error() == ErrChainConfigNotFound) {
      log::Warn("Found genesis block without chain config");
      // The write must come before the return, which moves newcfg away.
      Error err = WriteChainConfig(db, stored, &newcfg);
      return {std::move(newcfg), stored, std::move(err)};
    }
    return {std::move(newcfg), stored, storedcfg.error()};
  }

  if (Error err = CheckRunnable(*storedcfg)) return {std::move(*storedcfg), stored, std::move(err)};
  // A private chain opened without a genesis keeps the configuration it has.
  if (genesis == nullptr && stored != params::MainNetGenesisHash()) return {std::move(*storedcfg), stored, {}};

  // Refuse a configuration that would rewrite history below the head; the
  // caller may rewind the chain and try again.
  const Hash head_hash = GetHeadHeaderHash(db);
  const uint64_t height = GetBlockNumber(db, head_hash);
  if (height == missingNumber) {
    return {std::move(newcfg), stored, support::Errorf("missing block number for head header hash")};
  }
  const std::optional<types::Header> head = GetHeader(db, head_hash, height);
  const uint64_t head_time = head ? types::HeaderTime(*head) : 0;
  if (Error compat = storedcfg->CheckCompatible(newcfg, height, head_time)) {
    const auto* detail = compat.As<params::ConfigCompatError>();
    // A fork scheduled by time has its rewind target in RewindToTime, one scheduled by block
    // number in RewindTo.
    const bool rewinds = detail != nullptr && (detail->ByTime() ? detail->RewindToTime : detail->RewindTo) != 0;
    // At height 0 there are no later blocks to rewrite, so the new configuration is stored despite
    // the conflict. With the head at 100 and a rewind target of 49, the error is returned and the
    // stored configuration stays.
    if (height != 0 && rewinds) return {std::move(newcfg), stored, compat};
  }
  Error err = WriteChainConfig(db, stored, &newcfg);
  return {std::move(newcfg), stored, std::move(err)};
}

Genesis DefaultGenesisBlock() {
  Genesis g;
  g.Config = params::MainnetChainConfig();
  g.Nonce = 66;
  g.ExtraData = common::hexutil::MustDecode("0x11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa");
  g.GasLimit = 5000;
  g.Difficulty = BigInt(17179869184);
  return g;
}

Genesis DefaultTestnetGenesisBlock() {
  Genesis g;
  g.Config = params::TestnetChainConfig();
  g.Nonce = 66;
  g.ExtraData.assign(32, 0x35);
  g.GasLimit = 16777216;
  g.Difficulty = BigInt(1048576);
  return g;
}

Genesis DefaultRinkebyGenesisBlock() {
  Genesis g;
  g.Config = params::RinkebyChainConfig();
  g.Timestamp = 1492009146;
  // 32 bytes of vanity text, the three initial signers, then room for a
  // 65-byte seal.
  const std::string_view vanity = "Respect my authoritah ~E.Cartman";
  g.ExtraData.assign(vanity.begin(), vanity.end());
  for (std::string_view signer : {"0x42eb768f2244c8811c63729a21a3569731535f06",
                                  "0x7ffc57839b00206d1ad20c69a1981b489f772031",
                                  "0xb279182d99e65703f0076e4812653aab85fca0f0"}) {
    const auto bytes = common::hexutil::MustDecode(signer);
    g.ExtraData.insert(g.ExtraData.end(), bytes.begin(), bytes.end());
  }
  // The total is 32 + 3 * 20 + 65 = 157 bytes, with the seal part filled with zeros.
  g.ExtraData.resize(g.ExtraData.size() + 65, 0);
  g.GasLimit = 4700000;
  g.Difficulty = BigInt(1);
  return g;
}

Genesis DevGenesisBlock() {
  Genesis g;
  g.Config = params::AllProtocolChanges();
  g.Nonce = 42;
  g.GasLimit = 4712388;
  // Being explicit, this value reaches the header whatever terminal total difficulty the
  // configuration has.
  g.Difficulty = BigInt(131072);
  return g;
}

}  // namespace tarncore::core
