#include "ethereum/block_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "ethereum/testutil_chain.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/block_validator.h"
#include "tarncore/core/chain_events.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/testutil_system_contracts.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/fee_market.h"
#include "support/hex.h"
#include "tarncore/params/protocol_params.h"

namespace ethereum {
namespace {

using support::BigInt;
using testutil::ChainFixture;
using testutil::Ether;

TEST(BlockBuilderTest, EmptyBlockPaysTheCoinbaseAndBecomesTheHead) {
  ChainFixture f;
  ASSERT_FALSE(f.backend->BeginBlock(1010));
  ASSERT_FALSE(f.backend->EndBlock());
  auto hash = f.backend->Commit(common::Address());
  ASSERT_TRUE(hash) << hash.error().Text();

  const core::types::BlockPtr head = f.chain->CurrentBlock();
  EXPECT_EQ(head->Hash(), *hash);
  EXPECT_EQ(head->NumberU64(), 1u);
  EXPECT_EQ(head->Time(), BigInt(1010));
  EXPECT_EQ(head->GasUsed(), BigInt(0));
  EXPECT_EQ(head->TxHash(), core::types::DeriveSha(core::types::Transactions{}));
  EXPECT_EQ(head->ReceiptHash(), core::types::DeriveSha(core::types::Receipts{}));
  auto state = f.chain->State();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->GetBalance(common::Address()), Ether(5));
  // The next block starts on the new head with the limit the rules give it.
  EXPECT_EQ(f.backend->GasLimit(), core::CalcGasLimit(*head));
  auto next = f.block->Snapshot();
  EXPECT_EQ(next.block->ParentHash(), *hash);
  EXPECT_EQ(next.block->NumberU64(), 2u);
  EXPECT_TRUE(next.block->Transactions().empty());
}

TEST(BlockBuilderTest, EndBlockPostsTheLogsOfTheBlockInProgress) {
  ChainFixture f;
  f.block->setEventMux(&f.mux);
  auto sub = f.mux.Subscribe<core::PendingLogsEvent>();
  std::vector<core::types::LogPtr> posted;
  std::thread reader([&] {
    if (auto ev = sub->Chan().Recv()) posted = (*ev)->As<core::PendingLogsEvent>()->Logs;
  });
  ASSERT_FALSE(f.backend->BeginBlock(1010, 2));
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, testutil::kLogger, BigInt(0), 30000)));
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(1, 0, f.Addr(2), BigInt(1))));  // logs nothing
  ASSERT_FALSE(f.backend->EndBlock());
  reader.join();  // the post returned only once the event was taken
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0]->Address, testutil::kLogger);
  EXPECT_EQ(posted[0]->BlockNumber, 1u);
  EXPECT_TRUE(posted[0]->BlockHash.IsZero());  // not sealed yet
  ASSERT_TRUE(f.backend->Commit(common::Address()));
  EXPECT_TRUE(posted[0]->BlockHash.IsZero());  // the stored logs are copies
}

TEST(BlockBuilderTest, OperationsBeforeBeginBlockAreRefused) {
  ChainFixture f;
  EXPECT_EQ(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(1))), ErrNoBlockInProgress);
  EXPECT_EQ(f.backend->EndBlock(), ErrNoBlockInProgress);
  auto hash = f.backend->Commit(common::Address());
  ASSERT_FALSE(hash);
  EXPECT_EQ(hash.error(), ErrNoBlockInProgress);
  EXPECT_EQ(f.chain->CurrentBlock()->NumberU64(), 0u);
}

// The header rules refuse a child whose time is not after its parent's, and
// a decided block is never queued as a future block.
TEST(BlockBuilderTest, BlockTimeFollowsTheParentAndTheFutureIsStored) {
  struct Case {
    const char* name;
    uint64_t time;
    uint64_t want;
  };
  const uint64_t future = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count()) + 3600;
  for (const Case& c : {Case{"same as parent", 1000, 1001}, Case{"before parent", 5, 1001},
                        Case{"later", 1003, 1003}, Case{"an hour ahead", future, future}}) {
    SCOPED_TRACE(c.name);
    ChainFixture f;
    ASSERT_FALSE(f.backend->BeginBlock(c.time));
    ASSERT_FALSE(f.backend->EndBlock());
    auto hash = f.backend->Commit(common::Address());
    ASSERT_TRUE(hash) << hash.error().Text();
    const core::types::BlockPtr head = f.chain->CurrentBlock();
    EXPECT_EQ(head->Hash(), *hash);
    EXPECT_EQ(head->Time(), BigInt::FromUint64(c.want));
    if (c.want != future) {
      EXPECT_FALSE(f.engine->VerifyHeader(*f.chain, head->GetHeader(), false));
    }
  }
}

// A transaction that fails after buying its gas (the value transfer of the
// outermost call) must not move the sender's nonce or fee, the pool or the
// used gas; the next transaction takes its index.
TEST(BlockBuilderTest, FailedDeliverLeavesNoTrace) {
  ChainFixture f;
  ASSERT_FALSE(f.backend->BeginBlock(1010, 2));
  const BigInt gas_before = f.backend->GasLimit();
  // keys[2] holds 1 ether: enough for the gas, not for the value.
  auto bad = f.Transfer(2, 0, f.Addr(0), Ether(1), 21000, BigInt(1));
  support::Error err = f.backend->DeliverTx(bad);
  ASSERT_TRUE(err);
  auto snap = f.block->Snapshot();
  EXPECT_EQ(snap.state->GetNonce(f.Addr(2)), 0u);
  EXPECT_EQ(snap.state->GetBalance(f.Addr(2)), Ether(1));
  EXPECT_EQ(f.backend->GasLimit(), gas_before);
  EXPECT_TRUE(snap.block->Transactions().empty());

  auto good = f.Transfer(0, 0, testutil::kLogger, BigInt(0), 30000);
  ASSERT_FALSE(f.backend->DeliverTx(good));
  snap = f.block->Snapshot();
  ASSERT_EQ(snap.block->Transactions().size(), 1u);
  ASSERT_FALSE(f.backend->EndBlock());
  ASSERT_TRUE(f.backend->Commit(common::Address()));
  const core::types::BlockPtr head = f.chain->CurrentBlock();
  ASSERT_EQ(head->Transactions().size(), 1u);
  EXPECT_EQ(head->Transactions()[0]->Hash(), good->Hash());
  auto receipts = core::GetBlockReceipts(f.db, head->Hash(), 1);
  ASSERT_EQ(receipts.size(), 1u);
  ASSERT_EQ(receipts[0]->Logs.size(), 1u);
  EXPECT_EQ(receipts[0]->Logs[0]->TxIndex, 0u);
  EXPECT_EQ(receipts[0]->Logs[0]->BlockHash, head->Hash());
  EXPECT_EQ(head->GasUsed(), receipts[0]->CumulativeGasUsed);
}

// From London on the block in progress carries the base fee its parent
// gives (1 gwei at the fork block, whose gas limit doubles), its producer
// earns only the tip, and the block passes the header rules.
TEST(BlockBuilderTest, LondonBlocksBurnTheBaseFeeAndPayTheTip) {
  params::ChainConfig config = params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = BigInt(0);
  config.LondonBlock = BigInt(1);
  ChainFixture f(0, config);
  const BigInt gwei(1'000'000'000);
  const core::types::BlockPtr genesis = f.chain->CurrentBlock();
  EXPECT_FALSE(genesis->header().BaseFee.has_value());
  ASSERT_FALSE(f.backend->BeginBlock(1010));
  EXPECT_EQ(f.backend->GasLimit(), genesis->GasLimit() * BigInt(2));
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(0), 21000, gwei * BigInt(3))));
  ASSERT_FALSE(f.backend->EndBlock());
  ASSERT_TRUE(f.backend->Commit(common::Address()));

  const core::types::BlockPtr head = f.chain->CurrentBlock();
  ASSERT_EQ(head->NumberU64(), 1u);
  EXPECT_EQ(head->header().BaseFee, gwei);
  EXPECT_FALSE(f.engine->VerifyHeader(*f.chain, head->header(), false)) << "the fork block keeps the header rules";
  auto state = f.chain->State();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->GetBalance(f.Addr(0)), Ether(1000) - BigInt(21000) * gwei * BigInt(3));
  // The reward (2 ether from Constantinople on) and the tip of 2 gwei a gas.
  EXPECT_EQ((*state)->GetBalance(common::Address()).String(),
            (Ether(2) + BigInt(21000) * gwei * BigInt(2)).String());
  auto next = f.block->Snapshot();
  EXPECT_EQ(next.block->header().BaseFee, core::types::NextBaseFee(config, head->header()));
  EXPECT_LT(*next.block->header().BaseFee, gwei) << "a block below its target lowers the base fee";
}

TEST(BlockBuilderTest, SnapshotIsIndependentOfLaterWork) {
  ChainFixture f;
  ASSERT_FALSE(f.backend->BeginBlock(1010, 2));
  auto first = f.Transfer(0, 0, f.Addr(2), Ether(3));
  ASSERT_FALSE(f.backend->DeliverTx(first));
  auto snap = f.block->Snapshot();
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 1, f.Addr(2), Ether(5))));
  ASSERT_FALSE(f.backend->EndBlock());

  ASSERT_EQ(snap.block->Transactions().size(), 1u);
  EXPECT_EQ(snap.block->Transactions()[0]->Hash(), first->Hash());
  EXPECT_EQ(snap.block->GasUsed(), BigInt(0));
  EXPECT_EQ(snap.state->GetBalance(f.Addr(2)), Ether(4));
  EXPECT_EQ(snap.state->GetNonce(f.Addr(0)), 1u);
  EXPECT_EQ(snap.state->GetBalance(common::Address()), BigInt(21000));  // the fee, no reward yet

  auto now = f.block->Snapshot();
  EXPECT_EQ(now.block->Transactions().size(), 2u);
  EXPECT_EQ(now.state->GetBalance(f.Addr(2)), Ether(9));
}

// The head moves under the block in progress (another import wins): the
// commit fails, nothing more is executed into the lost block, and the next
// BeginBlock starts over on the new head.
TEST(BlockBuilderTest, CommitThatDoesNotMakeTheHeadFailsAndRebuilds) {
  ChainFixture f;
  ChainFixture other;
  for (uint64_t t : {1001, 1002}) {
    ASSERT_FALSE(other.backend->BeginBlock(t));
    ASSERT_FALSE(other.backend->EndBlock());
    ASSERT_TRUE(other.backend->Commit(common::Address()));
  }
  std::vector<core::types::BlockPtr> longer = {other.chain->GetBlockByNumber(1), other.chain->GetBlockByNumber(2)};

  ASSERT_FALSE(f.backend->BeginBlock(1001));
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(7))));
  const auto imported = f.chain->InsertChain(longer);
  ASSERT_FALSE(imported.err) << imported.err.Text();
  auto hash = f.backend->Commit(common::Address());
  ASSERT_FALSE(hash);
  EXPECT_EQ(f.chain->CurrentBlock()->Hash(), longer[1]->Hash());
  EXPECT_EQ(f.backend->DeliverTx(f.Transfer(0, 1, f.Addr(1), BigInt(7))), ErrNoBlockInProgress);

  ASSERT_FALSE(f.backend->BeginBlock(1003, 1));
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(7))));
  hash = f.backend->Commit(common::Address());
  ASSERT_TRUE(hash) << hash.error().Text();
  EXPECT_EQ(f.chain->CurrentBlock()->NumberU64(), 3u);
  auto state = f.chain->State();
  EXPECT_EQ((*state)->GetNonce(f.Addr(0)), 1u);
}

// A second BeginBlock without a commit abandons the first block: nothing of
// it stays in the state.
TEST(BlockBuilderTest, AbandonedBlockIsDropped) {
  ChainFixture f;
  ASSERT_FALSE(f.backend->BeginBlock(1001, 1));
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(7))));
  ASSERT_FALSE(f.backend->BeginBlock(1001, 1));
  auto snap = f.block->Snapshot();
  EXPECT_EQ(snap.state->GetNonce(f.Addr(0)), 0u);
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(7))));
  ASSERT_TRUE(f.backend->Commit(common::Address()));
}

// The beacon roots contract of EIP-4788 at its address.
const common::Address kBeaconRoots = common::HexToAddress("0x000F3df6D732807Ef1319fB7B8bB8522d0Beac02");
core::GenesisAlloc BeaconRootsAlloc() {
  core::GenesisAccount account;
  account.Code = *support::HexDecode(
      "3373fffffffffffffffffffffffffffffffffffffffe14604d57602036146024575f5ffd5b5f35801560495762001fff810690815414603c"
      "575f5ffd5b62001fff01545f5260205ff35b5f5ffd5b62001fff42064281555f359062001fff015500");
  account.Nonce = 1;
  return {{kBeaconRoots, account}};
}

// Every fork through London from block 0, then the merge at the terminal
// total difficulty ttd, Shanghai and Cancun at their times.
params::ChainConfig MergingConfig(const BigInt& ttd, uint64_t shanghai, uint64_t cancun) {
  params::ChainConfig config = params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  config.TerminalTotalDifficulty = ttd;
  config.ShanghaiTime = shanghai;
  config.CancunTime = cancun;
  return config;
}

// What a beacon roots slot holds, as a word.
common::Hash Word(uint64_t v) { return common::BigToHash(BigInt::FromUint64(v)); }

// Past the merge the block in progress takes what the consensus engine
// gives every replica alike: the mixHash and, from Cancun on, the parent
// beacon block root, which the beacon roots contract stores by the block's
// time before any transaction runs. No difficulty, no reward, no
// withdrawals and no blob gas; the block passes the header rules and reads
// back as it was built.
TEST(BlockBuilderTest, MergedBlocksTakeTheConsensusData) {
  ChainFixture f(0, MergingConfig(BigInt(0), 0, 0), BeaconRootsAlloc());
  const BigInt gwei(1'000'000'000);
  const ConsensusData consensus{common::HexToHash("0x1111"), common::HexToHash("0x2222")};
  const common::Address producer = common::HexToAddress("0x00000000000000000000000000000000000000fe");
  ASSERT_FALSE(f.backend->ResetWork(producer));
  ASSERT_FALSE(f.backend->BeginBlock(1010, 1, consensus));
  // PREVRANDAO reads the mixHash in the block in progress already.
  auto snap = f.block->Snapshot();
  EXPECT_EQ(snap.block->header().MixDigest, consensus.randao);
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, 0, f.Addr(1), BigInt(7), 21000, gwei * BigInt(3))));
  ASSERT_FALSE(f.backend->EndBlock());
  auto hash = f.backend->Commit(producer);
  ASSERT_TRUE(hash) << hash.error().Text();

  const core::types::BlockPtr head = f.chain->GetBlockByNumber(1);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->Hash(), *hash);
  const core::types::Header& h = head->header();
  EXPECT_EQ(h.Difficulty, BigInt(0));
  EXPECT_EQ(h.MixDigest, consensus.randao);
  EXPECT_EQ(h.Nonce, core::types::BlockNonce());
  EXPECT_EQ(h.UncleHash, core::types::CalcUncleHash({}));
  EXPECT_LE(h.Extra.size(), 32u);
  EXPECT_EQ(h.WithdrawalsHash, core::types::EmptyRootHash);
  ASSERT_TRUE(head->Withdrawals().has_value());
  EXPECT_TRUE(head->Withdrawals()->empty());
  EXPECT_EQ(h.BlobGasUsed, 0u);
  EXPECT_EQ(h.ExcessBlobGas, 0u);
  EXPECT_EQ(h.ParentBeaconRoot, consensus.beaconRoot);
  EXPECT_FALSE(f.engine->VerifyHeader(*f.chain, h, false)) << "the block passes the header rules";
  auto state = f.chain->State();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->GetState(kBeaconRoots, Word(1010 % 8191)), Word(1010));
  EXPECT_EQ((*state)->GetState(kBeaconRoots, Word(1010 % 8191 + 8191)), consensus.beaconRoot);
  // The producer earns the tip and no block reward.
  EXPECT_EQ((*state)->GetBalance(producer).String(), (BigInt(21000) * (gwei * BigInt(3) - *h.BaseFee)).String());
}

// A chain that merges later: blocks before the terminal total difficulty
// are proof-of-work blocks with their reward and no consensus data; the
// first block past it takes the merged rules, and Shanghai and Cancun come
// at their times after it.
TEST(BlockBuilderTest, RuleSetsFollowTheMergeAndTheBlockTime) {
  ChainFixture probe;
  const BigInt genesis_td = probe.chain->CurrentBlock()->Difficulty();
  ChainFixture f(0, MergingConfig(genesis_td + BigInt(1), 1015, 1030), BeaconRootsAlloc());
  const ConsensusData consensus{common::HexToHash("0x1111"), common::HexToHash("0x2222")};
  const struct {
    uint64_t time;
    bool merged, shanghai, cancun;
  } blocks[] = {
      {1010, false, false, false},  // the terminal total difficulty is reached with this block
      {1020, true, true, false},
      {1030, true, true, true},
  };
  BigInt rewarded;
  for (const auto& b : blocks) {
    SCOPED_TRACE(b.time);
    ASSERT_FALSE(f.backend->BeginBlock(b.time, 0, consensus));
    ASSERT_FALSE(f.backend->EndBlock());
    ASSERT_TRUE(f.backend->Commit(common::Address()));
    const core::types::BlockPtr head = f.chain->CurrentBlock();
    const core::types::Header& h = head->header();
    EXPECT_EQ(h.Difficulty.Sign() == 0, b.merged);
    EXPECT_EQ(h.MixDigest, b.merged ? consensus.randao : common::Hash());
    EXPECT_EQ(h.WithdrawalsHash.has_value(), b.shanghai);
    EXPECT_EQ(head->Withdrawals().has_value(), b.shanghai);
    EXPECT_EQ(h.ParentBeaconRoot.has_value(), b.cancun);
    EXPECT_EQ(h.BlobGasUsed.has_value(), b.cancun);
    EXPECT_FALSE(f.engine->VerifyHeader(*f.chain, h, false));
    auto state = f.chain->State();
    ASSERT_TRUE(state);
    if (!b.merged) rewarded = rewarded + Ether(2);
    EXPECT_EQ((*state)->GetBalance(common::Address()).String(), rewarded.String());
    EXPECT_EQ((*state)->GetState(kBeaconRoots, Word(b.time + 8191)), b.cancun ? consensus.beaconRoot : common::Hash());
  }
}

// What the bridge builds and commits without re-running it must pass the
// import path as any other node would replay it: the header and body rules
// of each rule set, the system calls, the transactions and the state root,
// from proof of work across the merge, Shanghai and Cancun.
TEST(BlockBuilderTest, BuiltBlocksImportIntoAFreshChain) {
  ChainFixture probe;
  const BigInt genesis_td = probe.chain->CurrentBlock()->Difficulty();
  ChainFixture f(0, MergingConfig(genesis_td + BigInt(1), 1015, 1030), BeaconRootsAlloc());
  const BigInt price(10'000'000'000);
  std::vector<core::types::BlockPtr> built;
  uint64_t nonce = 0;
  for (const uint64_t time : {1010, 1020, 1030, 1040}) {
    SCOPED_TRACE(time);
    const ConsensusData consensus{common::BigToHash(BigInt::FromUint64(time)), common::HexToHash("0x2222")};
    ASSERT_FALSE(f.backend->BeginBlock(time, 2, consensus));
    ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, nonce++, f.Addr(1), BigInt(7), 21000, price)));
    ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(0, nonce++, testutil::kLogger, BigInt(0), 50000, price)));
    ASSERT_FALSE(f.backend->EndBlock());
    ASSERT_TRUE(f.backend->Commit(common::HexToAddress("0xc0")));
    built.push_back(f.chain->CurrentBlock());
  }
  ASSERT_TRUE(built.back()->header().ParentBeaconRoot.has_value());

  tarncore::ethdb::MemDatabase db;
  f.genesis.MustCommit(db);
  auto fresh = core::BlockChain::New(db, f.config, *f.engine, nullptr, {});
  ASSERT_TRUE(fresh) << fresh.error().Text();
  const core::InsertResult r = (*fresh)->InsertChain(built);
  EXPECT_TRUE(r.err.IsNil()) << r.index << ": " << r.err.Text();
  EXPECT_EQ((*fresh)->CurrentBlock()->Hash(), built.back()->Hash());
  (*fresh)->Stop();
}

TEST(BlockBuilderTest, ConsensusWordsAreTheEnginesHashes) {
  const std::vector<uint8_t> full(32, 0xab), short_hash(20, 0xcd);
  EXPECT_EQ(ConsensusWord(full), common::BytesToHash(full));
  EXPECT_EQ(ConsensusWord(short_hash), tarncore::crypto::Keccak256Hash(short_hash));
  EXPECT_EQ(ConsensusWord({}), common::Hash());
}

// From Osaka a block's RLP encoding stays within the cap (EIP-7934): the
// transaction that could take it over is refused before it runs, the block
// is as it was, and the transaction goes into the next block. Each block
// keeps its parent's hash in the history contract (EIP-2935, from Prague).
TEST(BlockBuilderTest, OsakaBlocksStayWithinTheSizeCap) {
  params::ChainConfig config = MergingConfig(BigInt(0), 0, 0);
  config.PragueTime = config.OsakaTime = 0;
  const common::Address& history = params::HistoryStorageAddress();
  ChainFixture f(200'000'000, config, {{history, core::testutil::HistoryStorageAccount()}});
  const common::Hash genesis = f.chain->CurrentBlock()->Hash();
  const ConsensusData consensus{common::HexToHash("0x1111"), common::HexToHash("0x2222")};
  // 1 MiB of zero bytes: 10.5 million gas at the calldata floor.
  const auto big = [&](uint64_t nonce) {
    return f.Sign(core::types::NewTransaction(nonce, f.Addr(1), BigInt(0), BigInt(10'600'000), BigInt(10'000'000'000),
                                              std::vector<uint8_t>(1 << 20)),
                  0);
  };
  ASSERT_FALSE(f.backend->BeginBlock(1010, 9, consensus));
  for (uint64_t n = 0; n < 7; ++n) ASSERT_FALSE(f.backend->DeliverTx(big(n))) << n;
  const BigInt gas_left = f.backend->GasLimit();
  EXPECT_EQ(f.backend->DeliverTx(big(7)), core::ErrBlockSizeReached);
  EXPECT_EQ(f.backend->GasLimit(), gas_left);
  // A small one still fits.
  ASSERT_FALSE(f.backend->DeliverTx(f.Transfer(1, 0, f.Addr(2), BigInt(1), 21000, BigInt(10'000'000'000))));
  ASSERT_FALSE(f.backend->EndBlock());
  auto first = f.backend->Commit(common::Address());
  ASSERT_TRUE(first) << first.error().Text();
  const core::types::BlockPtr full = f.chain->CurrentBlock();
  EXPECT_EQ(full->Transactions().size(), 8u);
  EXPECT_LE(full->RlpLength(), params::MaxRLPBlockSize);
  EXPECT_GT(full->RlpLength() + (1 << 20), params::MaxRLPBlockSize);

  ASSERT_FALSE(f.backend->BeginBlock(1011, 1, consensus));
  ASSERT_FALSE(f.backend->DeliverTx(big(7)));
  ASSERT_FALSE(f.backend->EndBlock());
  ASSERT_TRUE(f.backend->Commit(common::Address()));
  EXPECT_EQ(f.chain->CurrentBlock()->Transactions().size(), 1u);
  auto state = f.chain->State();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->GetState(history, common::BigToHash(BigInt(0))), genesis);
  EXPECT_EQ((*state)->GetState(history, common::BigToHash(BigInt(1))), full->Hash());
}

}  // namespace
}  // namespace ethereum
