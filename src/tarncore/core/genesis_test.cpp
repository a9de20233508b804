/*
 * Takes a genesis specification through its whole life: decoding it from JSON and writing it back,
 * building block and state from it, committing both to a database, and opening a database that may
 * already hold a chain. Much of the input passes through Decode, and several tests share
 * kGenesisJson, so an edit to that text shifts the balances, nonce, code and storage they expect.
 * Tests that store something make their own in-memory database, so they can run in any order. The
 * database tests write through Commit, MustCommit or SetupGenesisBlock and then read the entries
 * back by hash with the accessor functions.
 */
#include "tarncore/core/genesis.h"

#include <gtest/gtest.h>

#include "tarncore/core/database_util.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core {
namespace {

using common::Address;
using common::Hash;
using support::BigInt;

// Two funded accounts, one a contract with storage; keys with and without
// "0x", numbers in both forms, key names in odd case.
constexpr std::string_view kGenesisJson = R"({
  "config": {"chainId": 15, "homesteadBlock": 0, "eip155Block": 0, "eip158Block": 0},
  "Nonce": "0x42",
  "timestamp": "1500000000",
  "extraData": "0x0102",
  "gasLimit": "0x7a1200",
  "difficulty": "0x400",
  "coinbase": "0x00000000000000000000000000000000000000c0",
  "alloc": {
    "0x1000000000000000000000000000000000000001": {"balance": "1000000000000000000000"},
    "2000000000000000000000000000000000000002": {
      "code": "0x6001600055",
      "storage": {"0x0000000000000000000000000000000000000000000000000000000000000001":
                  "0x00000000000000000000000000000000000000000000000000000000000000ff"},
      "balance": "0x10",
      "nonce": "3"
    }
  }
})";

// EXPECT_TRUE records a bad decode without leaving the function, so the caller goes on with a
// default Genesis. The error text is only fetched when the check fails, as gtest skips the
// streamed part otherwise.
Genesis Decode(std::string_view json) {
  auto g = Genesis::UnmarshalJSON(json);
  EXPECT_TRUE(g) << g.error().Text();
  return g ? std::move(*g) : Genesis{};
}

// The two alloc keys of kGenesisJson. The second is written there without its prefix and must
// still decode to the same address as the prefixed form here.
const Address kPlain = common::HexToAddress("0x1000000000000000000000000000000000000001");
const Address kContract = common::HexToAddress("0x2000000000000000000000000000000000000002");

TEST(GenesisJson, DecodesEveryField) {
  const Genesis g = Decode(kGenesisJson);
  // An assertion and not an expectation, because the next line dereferences Config, which is empty
  // when decoding failed.
  ASSERT_TRUE(g.Config);
  EXPECT_EQ(g.Config->ChainId, BigInt(15));
  // The key in the text is "Nonce" with a capital, so this value only arrives if key names are
  // matched without regard to case.
  EXPECT_EQ(g.Nonce, 0x42u);
  EXPECT_EQ(g.Timestamp, 1500000000u);
  EXPECT_EQ(g.ExtraData, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(g.GasLimit, 8000000u);
  EXPECT_EQ(g.Difficulty, BigInt(1024));
  // The short form is padded with zeros on the left, which makes it equal to the full 20-byte
  // coinbase of the text.
  EXPECT_EQ(g.Coinbase, common::HexToAddress("0xc0"));
  ASSERT_EQ(g.Alloc.size(), 2u);
  // 10^21 does not fit in 64 bits (the limit is about 1.8 * 10^19), so the expected value has to
  // be parsed from a string too.
  EXPECT_EQ(g.Alloc.at(kPlain).Balance, *BigInt::FromString("1000000000000000000000"));
  const GenesisAccount& c = g.Alloc.at(kContract);
  EXPECT_EQ(c.Code, (std::vector<uint8_t>{0x60, 0x01, 0x60, 0x00, 0x55}));
  EXPECT_EQ(c.Nonce, 3u);
  EXPECT_EQ(c.Storage.at(common::HexToHash("0x01")), common::HexToHash("0xff"));

  // The written form reads back the same.
  const std::string written = g.MarshalJSON();
  // Comparing the two written texts covers the fields the writer emits, including those with no
  // check of their own in this test.
  const Genesis again = Decode(written);
  EXPECT_EQ(again.Alloc, g.Alloc);
  EXPECT_EQ(again.MarshalJSON(), written);
  // Pins the written form of an account: its key loses the "0x" while the code keeps it, and the
  // code comes first although the key order of the input plays no part.
  EXPECT_NE(written.find(R"("2000000000000000000000000000000000000002":{"code":"0x6001600055")"), std::string::npos)
      << written;
  // The match runs across both fields, so it fixes their order as well as the hexadecimal form:
  // 8000000 is written as 0x7a1200 and 1024 as 0x400.
  EXPECT_NE(written.find(R"("gasLimit":"0x7a1200","difficulty":"0x400")"), std::string::npos) << written;
}

// Each input breaks one rule and the whole message is compared. A null counts as a missing field,
// a bare number is refused where a string is wanted, and nested errors carry a path with the
// account key as it was written: "0x01" stays so in the path, while its length is counted without
// the prefix, giving 2 of 40.
TEST(GenesisJson, Errors) {
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"difficulty": "1", "alloc": {}})", "missing required field 'gasLimit' for Genesis"},
      {R"({"gasLimit": null, "difficulty": "1", "alloc": {}})", "missing required field 'gasLimit' for Genesis"},
      {R"({"gasLimit": "1", "alloc": {}})", "missing required field 'difficulty' for Genesis"},
      {R"({"gasLimit": "1", "difficulty": "1"})", "missing required field 'alloc' for Genesis"},
      {R"({"gasLimit": "1", "difficulty": "1", "alloc": {"0x01": {}}})",
       "genesis field alloc.0x01: hex string has length 2, want 40 for UnprefixedAddress"},
      {R"({"gasLimit": "1", "difficulty": "1", "alloc": {"1000000000000000000000000000000000000001": {"nonce": "1"}}})",
       "missing required field 'balance' for GenesisAccount"},
      {R"({"gasLimit": "1", "difficulty": "1", "nonce": "0xzz", "alloc": {}})",
       "genesis field nonce: invalid hex or decimal integer \"0xzz\""},
      {R"({"gasLimit": 8000000, "difficulty": "1", "alloc": {}})", "genesis field gasLimit: want a string, have number"},
      // Negative numbers cannot be stored in a header or an account.
      {R"({"gasLimit": "1", "difficulty": "-1024", "alloc": {}})", "genesis field difficulty: negative value \"-1024\""},
      {R"({"gasLimit": "1", "difficulty": "1", "alloc": {"1000000000000000000000000000000000000001": {"balance": "-5"}}})",
       "genesis field alloc.1000000000000000000000000000000000000001.balance: negative value \"-5\""},
      {R"([1])", "json: cannot unmarshal array into Go value of type core.Genesis"},
  };
  for (const auto& c : cases) {
    auto g = Genesis::UnmarshalJSON(c.json);
    // Stops at the first input that decodes by mistake, since the next line needs a failed result
    // to take the error from. A wrong message only marks its case and the loop goes on.
    ASSERT_FALSE(g) << c.json;
    EXPECT_EQ(g.error().Text(), c.error) << c.json;
  }
  // Type errors of nested values come first, as in the order of decoding.
  EXPECT_FALSE(Genesis::UnmarshalJSON(R"({"config": 5, "gasLimit": "1", "difficulty": "1", "alloc": {}})"));
}

TEST(Genesis, ToBlockDefaultsAndState) {
  // The field is present, so the decoder accepts it, but a gas limit of zero is then replaced by
  // the default 4712388 when the block is built.
  Genesis g = Decode(R"({"gasLimit": "0x0", "difficulty": "0x400", "alloc": {}})");
  auto empty = g.ToBlock();
  EXPECT_EQ(empty.block->GasLimit(), BigInt(4712388));
  EXPECT_EQ(empty.block->Difficulty(), BigInt(1024));
  EXPECT_EQ(empty.block->NumberU64(), 0u);
  // With nothing allocated, the state root is the constant root of an empty trie.
  EXPECT_EQ(empty.block->Root(), common::HexToHash("0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421"));

  // Difficulty is optional in the struct though required in the JSON, so it has to be cleared by
  // hand. Unset gives the default 131072, while the 1024 above was kept as given.
  g.Difficulty.reset();
  EXPECT_EQ(g.ToBlock().block->Difficulty(), BigInt(131072));

  const Genesis full = Decode(kGenesisJson);
  auto built = full.ToBlock();
  // ToBlock takes no database here; it returns the state it filled beside the block, and these
  // checks query that state directly.
  EXPECT_EQ(built.state->GetNonce(kContract), 3u);
  EXPECT_EQ(built.state->GetState(kContract, common::HexToHash("0x01")), common::HexToHash("0xff"));
  // The order of the allocation does not matter; its content does.
  Genesis other = full;
  // A single changed balance has to reach the state root, or two different allocations would pass
  // for the same genesis.
  other.Alloc.at(kPlain).Balance = BigInt(1);
  EXPECT_NE(other.ToBlock().block->Root(), built.block->Root());
  // Building twice must give one hash. StoredChain below depends on it: offering g again after
  // committing g has to count as the same genesis.
  EXPECT_EQ(full.ToBlock().block->Hash(), built.block->Hash());
}

// A genesis block has the header fields of its rule set: past the merge
// only with difficulty 0 (the default of a chain that starts merged; one
// with work is the terminal block), then each timed fork's from its time.
TEST(Genesis, HeaderFieldsOfItsRuleSet) {
  // The configurations build on one another by copying, so each one has the forks of those before
  // it. A fork added to london therefore reaches all the cases below.
  params::ChainConfig london = params::TestChainConfig();
  london.ByzantiumBlock = london.ConstantinopleBlock = london.PetersburgBlock = london.IstanbulBlock =
      london.BerlinBlock = london.LondonBlock = BigInt(0);
  params::ChainConfig merged = london;
  // A terminal difficulty of 0 is already reached at the genesis, so the chain starts merged.
  merged.TerminalTotalDifficulty = BigInt(0);
  params::ChainConfig cancun = merged;
  cancun.ShanghaiTime = 0;
  // Placed at 100 so that two cases can sit on either side of it with one configuration: time 99
  // has only Shanghai, time 100 already has Cancun. A fork is active from its own time on.
  cancun.CancunTime = 100;
  params::ChainConfig prague = cancun;
  prague.PragueTime = 100;
  struct Case {
    const char* name;
    // A reference, so the configurations above must outlive the table and stay unchanged while the
    // loop runs.
    const params::ChainConfig& config;
    uint64_t time;
    // Unset asks for the default, which is not the same as an explicit zero. With 1024 the block
    // carries work, and then none of the timed fields appear even though the time is past both
    // forks.
    std::optional<BigInt> difficulty;
    bool withdrawals, blobs, requests;
  } cases[] = {
      {"london", london, 0, std::nullopt, false, false, false},
      {"merged", merged, 0, std::nullopt, false, false, false},
      {"shanghai", cancun, 99, std::nullopt, true, false, false},
      {"cancun", cancun, 100, std::nullopt, true, true, false},
      {"terminal block with work", cancun, 100, BigInt(1024), false, false, false},
      {"prague", prague, 100, BigInt(0), true, true, true},
  };
  for (const Case& c : cases) {
    // Decoded afresh for each case, so no setting leaks into the next one. The text gives
    // excessBlobGas throughout, which lets the cases before Cancun show that the value is dropped
    // from their headers.
    Genesis g = Decode(R"({"gasLimit": "0x1000000", "difficulty": "0x0", "excessBlobGas": "0x20000",
                           "alloc": {}})");
    g.Config = c.config;
    g.Timestamp = c.time;
    g.Difficulty = c.difficulty;
    const auto block = g.ToBlock().block;
    const types::Header& h = block->header();
    // A given difficulty wins. Without one, a configuration with a terminal difficulty yields 0
    // and the others 131072, so of the unset cases only "london" expects the latter.
    EXPECT_EQ(h.Difficulty, c.difficulty.value_or(c.config.TerminalTotalDifficulty ? BigInt() : BigInt(131072)))
        << c.name;
    // London is at block 0 in all of the configurations and the text names no base fee, so the
    // initial one is expected throughout.
    EXPECT_EQ(h.BaseFee, BigInt(params::InitialBaseFee)) << c.name;
    EXPECT_EQ(h.WithdrawalsHash.has_value(), c.withdrawals) << c.name;
    // The body's list must appear together with the header's hash of it: present though empty from
    // Shanghai on, absent before.
    EXPECT_EQ(block->Withdrawals().has_value(), c.withdrawals) << c.name;
    EXPECT_EQ(h.ExcessBlobGas, c.blobs ? std::optional<uint64_t>(0x20000) : std::nullopt) << c.name;
    EXPECT_EQ(h.BlobGasUsed, c.blobs ? std::optional<uint64_t>(0) : std::nullopt) << c.name;
    // Present but zero is different from absent: from Cancun on the header has the field, and a
    // genesis has no parent to take a root from.
    EXPECT_EQ(h.ParentBeaconRoot, c.blobs ? std::optional(Hash()) : std::nullopt) << c.name;
    EXPECT_EQ(h.RequestsHash, c.requests ? std::optional(types::EmptyRequestsHash) : std::nullopt) << c.name;
  }
  // Both blob fields are read and written without any configuration; the decimal "7" comes back as
  // "0x7".
  const Genesis g = Decode(R"({"gasLimit": "1", "difficulty": "0", "excessBlobGas": "0x20000", "blobGasUsed": "7",
                               "alloc": {}})");
  EXPECT_EQ(g.BlobGasUsed, 7u);
  EXPECT_NE(g.MarshalJSON().find(R"("excessBlobGas":"0x20000","blobGasUsed":"0x7")"), std::string::npos);
}

TEST(Genesis, MainNetworkHeader) {
  // The main network's header fields with its published state root give its
  // published hash.
  const Genesis g = DefaultGenesisBlock();
  // Handing the root to ToHeader means no state is built, so this checks the header fields alone
  // and not the allocation. One wrong field would change the hash.
  const types::Header h =
      g.ToHeader(common::HexToHash("0xd7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544"));
  EXPECT_EQ(types::NewBlock(h, {}, {}, {})->Hash(), params::MainNetGenesisHash());
  EXPECT_EQ(DefaultRinkebyGenesisBlock().ExtraData.size(), 157u);
}

TEST(Genesis, CommitWritesBlockStateAndPointers) {
  ethdb::MemDatabase db;
  const Genesis g = Decode(kGenesisJson);
  auto block = g.Commit(db);
  ASSERT_TRUE(block) << block.error().Text();
  const Hash hash = (*block)->Hash();

  EXPECT_EQ(GetCanonicalHash(db, 0), hash);
  EXPECT_EQ(GetHeadBlockHash(db), hash);
  EXPECT_EQ(GetHeadHeaderHash(db), hash);
  // Commit sets the head block and head header but no fast-sync head, which therefore reads as
  // zero.
  EXPECT_TRUE(GetHeadFastBlockHash(db).IsZero());
  // The genesis has no ancestors, so its total difficulty is its own difficulty, 0x400.
  EXPECT_EQ(GetTd(db, hash, 0), BigInt(1024));
  ASSERT_TRUE(GetBlock(db, hash, 0));
  EXPECT_EQ(GetBlock(db, hash, 0)->Hash(), hash);
  EXPECT_TRUE(GetBlockReceipts(db, hash, 0).empty());
  // The configuration is stored under the genesis hash, not in the block, so it is looked up
  // separately.
  auto config = GetChainConfig(db, hash);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->ChainId, BigInt(15));

  // Opens a new state from the root and the database alone. The reads below succeed only if Commit
  // stored the accounts, the code and the storage rather than keeping them in memory.
  auto state = state::StateDB::New((*block)->Root(), &db);
  ASSERT_TRUE(state) << state.error().Text();
  EXPECT_EQ((*state)->GetBalance(kContract), BigInt(16));
  EXPECT_EQ((*state)->GetCode(kContract), (std::vector<uint8_t>{0x60, 0x01, 0x60, 0x00, 0x55}));
  EXPECT_EQ((*state)->GetState(kContract, common::HexToHash("0x01")), common::HexToHash("0xff"));
  EXPECT_EQ((*state)->GetBalance(kPlain), *BigInt::FromString("1000000000000000000000"));
}

// The steps share one database on purpose: the refused attempts must leave it empty, otherwise the
// last one would no longer meet a fresh database.
TEST(SetupGenesisBlock, FreshDatabase) {
  ethdb::MemDatabase db;
  Genesis no_config = Decode(kGenesisJson);
  no_config.Config.reset();
  GenesisSetup r = SetupGenesisBlock(db, &no_config);
  EXPECT_EQ(r.err, ErrGenesisNoConfig);
  EXPECT_EQ(r.err.Text(), "genesis has no chain configuration");

  // Forks out of order: nothing written.
  Genesis later = Decode(kGenesisJson);
  // The text sets no fork between these two, so Istanbul at 5 is compared with Byzantium at 10,
  // the nearest earlier fork that has a block.
  later.Config->IstanbulBlock = BigInt(5);
  later.Config->ByzantiumBlock = BigInt(10);
  EXPECT_EQ(SetupGenesisBlock(db, &later).err.Text(),
            "fork istanbulBlock (block 5) is scheduled before fork byzantiumBlock (block 10)");
  EXPECT_TRUE(GetCanonicalHash(db, 0).IsZero());

  // Nothing stored and nothing given: the node cannot make up a genesis.
  r = SetupGenesisBlock(db, nullptr);
  EXPECT_EQ(r.err, ErrGenesisNotInitialised);
  // Only the command is matched, so the wording around it may change while the operator is still
  // told what to run.
  EXPECT_NE(r.err.Text().find("quillon init <genesis.json>"), std::string::npos);
  EXPECT_TRUE(GetCanonicalHash(db, 0).IsZero());

  const Genesis g = Decode(kGenesisJson);
  r = SetupGenesisBlock(db, &g);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.hash, g.ToBlock().block->Hash());
  EXPECT_EQ(r.config.ChainId, BigInt(15));
  EXPECT_EQ(GetCanonicalHash(db, 0), r.hash);
}

TEST(SetupGenesisBlock, StoredChain) {
  ethdb::MemDatabase db;
  const Genesis g = Decode(kGenesisJson);
  const Hash stored = g.MustCommit(db)->Hash();

  // The same genesis again, and no genesis: the stored configuration.
  GenesisSetup again = SetupGenesisBlock(db, &g);
  ASSERT_FALSE(again.err) << again.err.Text();
  EXPECT_EQ(again.hash, stored);
  // A null genesis is accepted now that a chain is stored; on the empty database of FreshDatabase
  // the same call was an error.
  GenesisSetup opened = SetupGenesisBlock(db, nullptr);
  ASSERT_FALSE(opened.err) << opened.err.Text();
  EXPECT_EQ(opened.hash, stored);
  EXPECT_EQ(opened.config.ChainId, BigInt(15));  // not AllProtocolChanges' 1337

  // A different genesis is refused and nothing changes.
  Genesis other = g;
  other.Alloc.at(kPlain).Balance = BigInt(5);
  const Hash other_hash = other.ToBlock().block->Hash();
  GenesisSetup mismatch = SetupGenesisBlock(db, &other);
  // As gives a null pointer when the error is of another type, hence the assertion before its
  // fields are read.
  const auto* detail = mismatch.err.As<GenesisMismatchError>();
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Stored, stored);
  EXPECT_EQ(detail->New, other_hash);
  EXPECT_EQ(mismatch.err.Text(),
            support::GoFormat("database already contains an incompatible genesis block (have %x, new %x)",
                              std::span<const uint8_t>(stored.data(), 8), std::span<const uint8_t>(other_hash.data(), 8)));
  // Counts the length independently of GoFormat: each hash is shown by its first 8 bytes, 16 hex
  // digits, so the two add 32 characters.
  EXPECT_EQ(mismatch.err.Text().size(), std::string_view("database already contains an incompatible genesis block "
                                                         "(have , new )").size() + 32);
  EXPECT_EQ(GetCanonicalHash(db, 0), stored);
}

TEST(SetupGenesisBlock, StoredGenesisWithoutConfigGetsOne) {
  ethdb::MemDatabase db;
  const Genesis g = Decode(kGenesisJson);
  const Hash stored = g.MustCommit(db)->Hash();
  // The result is dropped because a failed delete would show below: the chain id would still be 15
  // instead of 1337.
  std::ignore = db.Delete(ConfigKey(stored));

  GenesisSetup r = SetupGenesisBlock(db, nullptr);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.config.ChainId, BigInt(1337));  // AllProtocolChanges for an unknown chain
  // The substitute is also written to the database, not merely returned.
  EXPECT_EQ(GetChainConfig(db, stored)->ChainId, BigInt(1337));
}

TEST(SetupGenesisBlock, ConfigChangesBelowTheHeadAreRefused) {
  ethdb::MemDatabase db;
  const Genesis g = Decode(kGenesisJson);
  const Hash stored = g.MustCommit(db)->Hash();
  Genesis later = g;
  // Homestead's block is not part of the genesis header, so the hash stays the stored one and the
  // call gets past the mismatch check to the comparison of configurations.
  later.Config->HomesteadBlock = BigInt(5);

  // At the genesis the configuration may still change.
  GenesisSetup at_genesis = SetupGenesisBlock(db, &later);
  ASSERT_FALSE(at_genesis.err) << at_genesis.err.Text();
  EXPECT_EQ(GetChainConfig(db, stored)->HomesteadBlock, BigInt(5));

  // With the head at block 10, moving Homestead from 5 to 8 rewrites history.
  types::Header head;
  // A lone header without ancestors is enough, since setup needs the head's number and not the
  // chain below it.
  head.Number = BigInt(10);
  ASSERT_FALSE(WriteHeader(db, head));
  ASSERT_FALSE(WriteHeadHeaderHash(db, head.Hash()));
  Genesis moved = g;
  moved.Config->HomesteadBlock = BigInt(8);
  GenesisSetup r = SetupGenesisBlock(db, &moved);
  const auto* compat = r.err.As<params::ConfigCompatError>();
  ASSERT_NE(compat, nullptr) << r.err.Text();
  // The earlier of the two blocks, 5, minus one: block 4 is the last on which both configurations
  // agree.
  EXPECT_EQ(compat->RewindTo, 4u);
  // The refused configuration is returned along with the error, while the database keeps the old
  // one, as the next line checks.
  EXPECT_EQ(r.config.HomesteadBlock, BigInt(8));
  EXPECT_EQ(GetChainConfig(db, stored)->HomesteadBlock, BigInt(5));

  // A head pointer without its number entry.
  ASSERT_FALSE(WriteHeadHeaderHash(db, common::HexToHash("0x0bad")));
  // No header was stored under that hash, so its number is unknown. Setup reports this instead of
  // treating the head as block 0.
  EXPECT_EQ(SetupGenesisBlock(db, &g).err.Text(), "missing block number for head header hash");
}

// A fork scheduled by time is compared against the head's time.
TEST(SetupGenesisBlock, TimedForkChangesBeforeTheHeadsTimeAreRefused) {
  ethdb::MemDatabase db;
  Genesis g = Decode(kGenesisJson);
  // These settings must be in place before MustCommit, because London adds a base fee to the
  // genesis header and so changes its hash.
  g.Config->LondonBlock = g.Config->BerlinBlock = BigInt(0);
  g.Config->TerminalTotalDifficulty = BigInt(0);
  g.Config->ShanghaiTime = 1'500'000'100;
  g.MustCommit(db);
  types::Header head;
  head.Number = BigInt(10);
  // The head lies 50 seconds after the stored Shanghai time and 50 before the moved one, so the
  // two configurations disagree about blocks already imported.
  head.Time = BigInt(1'500'000'150);
  ASSERT_FALSE(WriteHeader(db, head));
  ASSERT_FALSE(WriteHeadHeaderHash(db, head.Hash()));

  Genesis moved = g;
  moved.Config->ShanghaiTime = 1'500'000'200;
  GenesisSetup r = SetupGenesisBlock(db, &moved);
  const auto* compat = r.err.As<params::ConfigCompatError>();
  ASSERT_NE(compat, nullptr) << r.err.Text();
  EXPECT_TRUE(compat->ByTime());
  // One second before the stored fork time of 1500000100, the last time at which both
  // configurations give the same rules.
  EXPECT_EQ(compat->RewindToTime, 1'500'000'099u);
  // Cancun after the head's time is no conflict.
  Genesis cancun = g;
  // One second after the head's 1500000150, the closest time that is still open. The call also
  // needs the refused change above to have left the stored Shanghai time alone, as this genesis
  // keeps it at 1500000100.
  cancun.Config->CancunTime = 1'500'000'151;
  EXPECT_FALSE(SetupGenesisBlock(db, &cancun).err);
}

}  // namespace
}  // namespace tarncore::core
