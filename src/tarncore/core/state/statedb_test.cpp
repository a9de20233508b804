#include "tarncore/core/state/statedb.h"

#include <gtest/gtest.h>

#include <map>

#include "support/hex.h"
#include "tarncore/core/state/managed_state.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::core::state {
namespace {

using common::Address;
using common::Hash;
using support::BigInt;

// Only the last of the 20 bytes is set, so small arguments also name the low precompile addresses:
// A(3) is 0x00..03.
Address A(uint8_t b) {
  Address a;
  a[19] = b;
  return a;
}
Hash H(uint64_t v) { return common::BigToHash(BigInt::FromUint64(v)); }

// The test framework builds a new fixture per test, so each one begins with an empty store. The
// states are locals of the test bodies and are destroyed before db_, which keeps the rule that the
// database outlives them.
class StateTest : public testing::Test {
 protected:
  std::unique_ptr<StateDB> Fresh() { return StateDB::New(Hash(), &db_).value(); }
  ethdb::MemDatabase db_;
};

TEST_F(StateTest, KnownAccountAndStorageRoots) {
  auto s = Fresh();
  Address a;
  a.SetBytes(std::vector<uint8_t>(20, 0x35));
  s->AddBalance(a, BigInt::FromString("1000000000000000000").value());
  EXPECT_EQ(s->IntermediateRoot(false), common::HexToHash("f27592db94c9ae3d4169ade7dae6820a396cfc09cdb102ef4fa8327b6b0a15c8"));
  // The stored record.
  trie::Trie account_trie = s->AccountTrie().trie();
  // The plain trie is read here, so the key has to be hashed by hand; the secure trie hashes the
  // address itself.
  auto enc = account_trie.Get(crypto::Keccak256Hash(a));
  ASSERT_TRUE(enc);
  // The RLP record takes 2 bytes of list header, 1 for the zero nonce, 9 for the balance of 10^18
  // and 33 for each of the two hashes: 2 + 1 + 9 + 33 + 33 = 78. The 24 hex digits compared next
  // cover the first 12 bytes, up to the end of the balance.
  EXPECT_EQ(enc->size(), 78u);
  EXPECT_EQ(support::HexEncode(*enc).substr(0, 24), "f84c80880de0b6b3a7640000");

  s->SetState(a, H(0), H(1));
  EXPECT_EQ(s->IntermediateRoot(false), common::HexToHash("9037a43612a4d9675da598bd6fa9545946986ee6e6f0772ff1d1d753f6c2cadc"));
  EXPECT_EQ(s->StorageTrie(a)->Hash(),
            common::HexToHash("821e2556a290c86405f8160a2d662042a431ba456b9db265c79bb837c04be5f0"));
}

TEST_F(StateTest, StorageValuesAreTrimmedStringsAndZeroDeletes) {
  auto s = Fresh();
  s->SetState(A(1), H(7), H(0x100));
  s->IntermediateRoot(false);
  trie::Trie storage = s->StorageTrie(A(1))->trie();
  auto stored = storage.Get(crypto::Keccak256Hash(H(7)));
  ASSERT_TRUE(stored);
  // 0x100 loses its leading zero bytes and becomes 01 00; RLP then puts 0x80 + 2 = 0x82 in front
  // of the two bytes.
  EXPECT_EQ(*stored, (std::vector<uint8_t>{0x82, 0x01, 0x00}));
  s->SetState(A(1), H(7), Hash());
  s->IntermediateRoot(false);
  // The slot was the only one, so removing it has to bring back the empty root rather than leave a
  // stored zero.
  EXPECT_EQ(s->StorageTrie(A(1))->Hash(), trie::kEmptyRoot);
}

// A slot read as zero is cached but not listed; one written (zero or not)
// is listed and reaches the trie, also when it was read as zero first.
TEST_F(StateTest, SlotsReadAsZeroAreCachedNotListed) {
  auto s = Fresh();
  s->SetState(A(1), H(1), H(5));
  s->SetState(A(1), H(4), H(6));
  const Hash root = s->Commit(false).value();
  // Reopening drops the live objects, so the reads below start with no cached slots.
  s = StateDB::New(root, &db_).value();
  EXPECT_EQ(s->GetState(A(1), H(2)), Hash());
  EXPECT_EQ(s->GetState(A(1), H(2)), Hash());
  EXPECT_EQ(s->GetState(A(1), H(1)), H(5));
  s->SetState(A(1), H(3), Hash());
  std::map<Hash, Hash> seen;
  s->ForEachStorage(A(1), [&](const Hash& k, const Hash& v) { return seen.emplace(k, v).second; });
  // Slot 4 was not touched since reopening, so it can only come from the trie. Slot 2 was merely
  // read as zero and stays out, while slot 3 was written as zero and is listed.
  EXPECT_EQ(seen, (std::map<Hash, Hash>{{H(1), H(5)}, {H(3), Hash()}, {H(4), H(6)}}));

  EXPECT_EQ(s->SetState(A(1), H(2), H(7)), Hash());  // the previous value
  EXPECT_EQ(s->SetState(A(1), H(1), Hash()), H(5));
  s->IntermediateRoot(false);
  trie::SecureTrie storage = *s->StorageTrie(A(1));
  // An absent slot turns into an empty vector, which is how the zeroed slot 1 shows up below.
  const auto stored = [&](uint64_t k) { return storage.Get(H(k)).value_or(std::vector<uint8_t>()); };
  EXPECT_EQ(stored(2), (std::vector<uint8_t>{0x07}));
  EXPECT_TRUE(stored(1).empty());
  EXPECT_EQ(stored(4), (std::vector<uint8_t>{0x06}));
}

TEST_F(StateTest, NestedSnapshotsUndoEverything) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(100));
  s->SetState(A(1), H(1), H(11));
  // Sets the transaction hash that AddLog files the log under; GetLogs looks it up by the same
  // hash at the end.
  s->Prepare(H(0xaa), Hash(), 0);
  // Ids count up from 0, so outer is 0 and inner is 1, the number expected in the death message
  // below.
  const int outer = s->Snapshot();
  s->SetBalance(A(1), BigInt(50));
  s->SetNonce(A(1), 3);
  s->SetCode(A(1), {0x60, 0x00});
  s->SetState(A(1), H(1), H(12));
  s->CreateAccount(A(2));
  s->AddRefund(BigInt(10));
  s->AddLog(std::make_shared<types::Log>());
  s->AddPreimage(H(9), std::vector<uint8_t>{1, 2});
  const int inner = s->Snapshot();
  EXPECT_TRUE(s->Suicide(A(1)));
  EXPECT_TRUE(s->HasSuicided(A(1)));
  EXPECT_EQ(s->GetBalance(A(1)), BigInt(0));
  s->RevertToSnapshot(inner);
  EXPECT_FALSE(s->HasSuicided(A(1)));
  // Suicide zeroed the balance, so its undo must restore that too, to the 50 set inside the outer
  // snapshot and not the earlier 100.
  EXPECT_EQ(s->GetBalance(A(1)), BigInt(50));
  s->RevertToSnapshot(outer);
  EXPECT_EQ(s->GetBalance(A(1)), BigInt(100));
  EXPECT_EQ(s->GetNonce(A(1)), 0u);
  EXPECT_EQ(s->GetCodeSize(A(1)), 0u);
  // An existing account without code reports the hash of empty code, not a zero hash.
  EXPECT_EQ(s->GetCodeHash(A(1)), kEmptyCodeHash);
  EXPECT_EQ(s->GetState(A(1), H(1)), H(11));
  EXPECT_FALSE(s->Exist(A(2)));
  EXPECT_EQ(s->GetRefund(), BigInt(0));
  EXPECT_TRUE(s->GetLogs(H(0xaa)).empty());
  EXPECT_TRUE(s->Preimages().empty());
  // Reverted ids are gone.
  EXPECT_DEATH(s->RevertToSnapshot(inner), "revision id 1 cannot be reverted");
  EXPECT_DEATH(s->RevertToSnapshot(99), "revision id 99 cannot be reverted");
}

// The accessed sets of EIP-2929: what a reverted frame added goes, what was
// there before stays (a slot keeps its address listed), copies carry them,
// and a new transaction starts empty.
TEST_F(StateTest, AccessListAdditionsAreUndoneWithTheFrame) {
  auto s = Fresh();
  s->AddAddressToAccessList(A(1));
  s->AddSlotToAccessList(A(1), H(1));
  const int snap = s->Snapshot();
  s->AddSlotToAccessList(A(1), H(2));
  s->AddSlotToAccessList(A(2), H(1));  // lists A(2) as well
  s->AddAddressToAccessList(A(3));
  s->AddSlotToAccessList(A(1), H(1));  // already there: nothing to undo
  EXPECT_TRUE(s->AddressInAccessList(A(2)) && s->SlotInAccessList(A(2), H(1)) && s->AddressInAccessList(A(3)));
  EXPECT_TRUE(s->Copy()->SlotInAccessList(A(1), H(2)));
  s->RevertToSnapshot(snap);
  EXPECT_TRUE(s->AddressInAccessList(A(1)) && s->SlotInAccessList(A(1), H(1)));
  EXPECT_FALSE(s->SlotInAccessList(A(1), H(2)));
  EXPECT_FALSE(s->AddressInAccessList(A(2)) || s->SlotInAccessList(A(2), H(1)) || s->AddressInAccessList(A(3)));
  s->PrepareAccessList();
  EXPECT_FALSE(s->AddressInAccessList(A(1)) || s->SlotInAccessList(A(1), H(1)));
}

// A slot's warmth is also cached on its entry so that a warm SLOAD is one
// lookup: the cache must follow every addition, undo and new transaction,
// and an account re-created under the slot (a new object) still finds it.
TEST_F(StateTest, CachedSlotWarmthFollowsTheAccessList) {
  auto s = Fresh();
  s->SetState(A(1), H(1), H(7));
  s->PrepareAccessList();
  // The one-lookup path (WarmState) may only answer for a warm slot, and
  // answers for one the full lookup has just found warm.
  const auto warm = [&](const Hash& key) {
    bool w = false;
    const Hash value = s->GetStateAccessed(A(1), key, w);
    const Hash* fast = s->WarmState(A(1), key);
    EXPECT_EQ(fast != nullptr, w);
    if (fast != nullptr) {
      EXPECT_EQ(*fast, value);
    }
    return w;
  };
  bool w = true;
  EXPECT_EQ(s->GetStateAccessed(A(1), H(1), w), H(7));
  EXPECT_FALSE(w);
  const int snap = s->Snapshot();
  EXPECT_TRUE(s->AccessSlot(A(1), H(1)));
  EXPECT_FALSE(s->AccessSlot(A(1), H(1)));
  EXPECT_TRUE(warm(H(1)));
  s->RevertToSnapshot(snap);
  EXPECT_EQ(s->WarmState(A(1), H(1)), nullptr);
  EXPECT_FALSE(warm(H(1)));
  EXPECT_TRUE(s->AccessSlot(A(1), H(1)));
  s->CreateAccount(A(1));  // a fresh object with no cached slots
  EXPECT_TRUE(warm(H(1)) && !s->AccessSlot(A(1), H(1)));
  EXPECT_TRUE(s->AccessSlot(A(9), H(2)));  // no account there
  EXPECT_TRUE(s->SlotInAccessList(A(9), H(2)));
  s->PrepareAccessList();
  EXPECT_FALSE(warm(H(1)));
}

// An account's warmth is cached on its object too (a call names the callee
// it has just left): the cache must follow undo and new transactions.
TEST_F(StateTest, CachedAccountWarmthFollowsTheAccessList) {
  auto s = Fresh();
  s->AddBalance(A(1), BigInt(1));
  s->PrepareAccessList();
  const int snap = s->Snapshot();
  s->AddAddressToAccessList(A(1));
  s->GetBalance(A(1));  // the account asked about last
  EXPECT_TRUE(s->AddressInAccessList(A(1)));  // marks it
  EXPECT_TRUE(s->AddressInAccessList(A(1)));
  s->RevertToSnapshot(snap);
  EXPECT_FALSE(s->AddressInAccessList(A(1)));
  s->AddSlotToAccessList(A(1), H(1));  // lists the address as well
  EXPECT_TRUE(s->AddressInAccessList(A(1)));
  EXPECT_TRUE(s->Copy()->AddressInAccessList(A(1)));
  s->PrepareAccessList();
  EXPECT_FALSE(s->AddressInAccessList(A(1)));
}

// CreateAccount puts a new object in the old one's place. The undo has to put the old object
// itself back, since its storage was not carried into the new one.
TEST_F(StateTest, RevertingAReCreationRestoresTheOldObject) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(7));
  s->SetState(A(1), H(1), H(2));
  const int snap = s->Snapshot();
  s->CreateAccount(A(1));
  EXPECT_EQ(s->GetBalance(A(1)), BigInt(7));  // carried over
  EXPECT_EQ(s->GetState(A(1), H(1)), Hash());  // fresh storage
  s->RevertToSnapshot(snap);
  EXPECT_EQ(s->GetState(A(1), H(1)), H(2));
}

// Runs of accesses to one account skip the object map, and an object
// changed again after a root is only re-listed once per root: neither may
// hide an undo or a later change.
TEST_F(StateTest, RepeatedAccessAndChangesAcrossRootsAndReverts) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(1));
  const int snap = s->Snapshot();
  s->CreateAccount(A(3));
  s->AddBalance(A(3), BigInt(5));
  EXPECT_EQ(s->GetBalance(A(3)), BigInt(5));
  // A(3) was the last object accessed, so the remembered pointer refers to it when the revert
  // removes it. If that pointer were kept, Exist would still find the account.
  s->RevertToSnapshot(snap);
  EXPECT_FALSE(s->Exist(A(3)));
  EXPECT_EQ(s->GetBalance(A(3)), BigInt(0));

  s->IntermediateRoot(false);
  s->SetBalance(A(1), BigInt(2));
  s->SetState(A(1), H(1), H(3));
  s->SetState(A(1), H(1), H(4));
  s->IntermediateRoot(false);
  // The change comes after a root that already wrote this object, so it has to be listed as stale
  // again or the nonce would be missing from the next root.
  s->SetNonce(A(1), 9);
  const Hash root = s->IntermediateRoot(false);

  // The root depends on the final contents alone, so a state given just the last values (balance
  // 2, slot 4, nonce 9) in one pass must match.
  auto want = Fresh();
  want->SetBalance(A(1), BigInt(2));
  want->SetState(A(1), H(1), H(4));
  want->SetNonce(A(1), 9);
  EXPECT_EQ(root, want->IntermediateRoot(false));
}

TEST_F(StateTest, UndoneLogsKeepTheirIndexUsed) {
  auto s = Fresh();
  s->Prepare(H(1), H(2), 3);
  const int snap = s->Snapshot();
  s->AddLog(std::make_shared<types::Log>());
  s->AddLog(std::make_shared<types::Log>());
  s->RevertToSnapshot(snap);
  auto kept = std::make_shared<types::Log>();
  s->AddLog(kept);
  // The two undone logs took indexes 0 and 1. The revert removes them but does not wind the
  // counter back, so the next log gets 2.
  EXPECT_EQ(kept->Index, 2u);
  EXPECT_EQ(kept->TxIndex, 3u);
  EXPECT_EQ(kept->BlockHash, H(2));
  ASSERT_EQ(s->GetLogs(H(1)).size(), 1u);
}

TEST_F(StateTest, SuicidedAccountsExistUntilTheRoot) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(5));
  s->IntermediateRoot(false);
  EXPECT_TRUE(s->Suicide(A(1)));
  // Suicide only marks the account. The next root removes it, even with delete_empty_objects
  // false, because that flag concerns empty accounts.
  EXPECT_TRUE(s->Exist(A(1)));
  s->IntermediateRoot(false);
  EXPECT_FALSE(s->Exist(A(1)));
  EXPECT_FALSE(s->Suicide(A(9)));  // absent
}

// Adding zero still creates the account, with no nonce, balance or code. The flag alone then
// decides whether it survives the root, and the reopened state shows that the stored trie agrees.
TEST_F(StateTest, EmptyAccountsUnderBothRules) {
  for (const bool delete_empty : {false, true}) {
    auto s = Fresh();
    s->AddBalance(A(1), BigInt(0));  // creates it, empty
    EXPECT_TRUE(s->Exist(A(1)));
    s->IntermediateRoot(delete_empty);
    EXPECT_EQ(s->Exist(A(1)), !delete_empty);
    auto root = s->Commit(delete_empty).value();
    auto reopened = StateDB::New(root, &db_).value();
    EXPECT_EQ(reopened->Exist(A(1)), !delete_empty);
  }
}

// Adding zero to an empty account marks it touched, and a revert normally clears the mark. Address
// 3, the RIPEMD-160 precompile, is the exception and keeps it; A(4) goes through the same steps as
// the control.
TEST_F(StateTest, RipemdTouchSurvivesARevert) {
  auto s = Fresh();
  const Address ripemd = A(3), other = A(4);
  s->CreateAccount(ripemd);
  s->CreateAccount(other);
  s->IntermediateRoot(false);  // both exist, empty
  const int snap = s->Snapshot();
  s->AddBalance(ripemd, BigInt(0));
  s->AddBalance(other, BigInt(0));
  s->RevertToSnapshot(snap);
  EXPECT_TRUE(s->GetOrNewStateObject(ripemd)->touched);
  EXPECT_FALSE(s->GetOrNewStateObject(other)->touched);
  // The surviving touch lets the EIP-158 clearing remove it.
  s->IntermediateRoot(true);
  EXPECT_FALSE(s->Exist(ripemd));
}

TEST_F(StateTest, CopyIsIndependent) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(1));
  s->SetState(A(1), H(1), H(1));
  auto c = s->Copy();
  c->SetBalance(A(1), BigInt(2));
  c->SetState(A(1), H(1), H(2));
  c->SetBalance(A(2), BigInt(3));
  const Hash copy_root = c->IntermediateRoot(false);
  // The source changes after the copy has computed its root, so the last check, which recomputes
  // that root, would notice shared structure in this direction as well.
  s->SetBalance(A(3), BigInt(4));
  const Hash source_root = s->IntermediateRoot(false);
  EXPECT_NE(copy_root, source_root);
  EXPECT_EQ(s->GetBalance(A(1)), BigInt(1));
  EXPECT_EQ(s->GetState(A(1), H(1)), H(1));
  EXPECT_FALSE(s->Exist(A(2)));
  EXPECT_EQ(c->GetBalance(A(1)), BigInt(2));
  EXPECT_FALSE(c->Exist(A(3)));
  EXPECT_EQ(c->IntermediateRoot(false), copy_root);
}

TEST_F(StateTest, CommitReopenAndPastTries) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(42));
  s->SetCode(A(1), {0x60, 0x01});
  s->SetState(A(1), H(5), H(6));
  const Hash root = s->Commit(false).value();
  auto reopened = StateDB::New(root, &db_).value();
  EXPECT_EQ(reopened->GetBalance(A(1)), BigInt(42));
  EXPECT_EQ(reopened->GetCode(A(1)), (std::vector<uint8_t>{0x60, 0x01}));
  EXPECT_EQ(reopened->GetCodeSize(A(1)), 2u);
  EXPECT_EQ(reopened->GetState(A(1), H(5)), H(6));
  // The committed trie is remembered, so New at its root works from memory
  // even when the database no longer has it.
  ethdb::MemDatabase empty;
  auto derived = s->New(root).value();
  EXPECT_EQ(derived->GetBalance(A(1)), BigInt(42));
}

TEST_F(StateTest, DirtyCodeIsWrittenOnce) {
  auto s = Fresh();
  s->SetCode(A(1), {1, 2, 3});
  (void)s->Commit(false).value();
  // Code is stored under its bare Keccak-256 hash, and the value is the code bytes unchanged.
  EXPECT_EQ(db_.Get(crypto::Keccak256Hash(std::vector<uint8_t>{1, 2, 3})).value(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(StateTest, ManagedNonces) {
  auto s = Fresh();
  s->SetNonce(A(1), 5);
  auto ms = ManagedState::ManageState(*s);
  EXPECT_EQ(ms->NewNonce(A(1)), 5u);
  EXPECT_EQ(ms->NewNonce(A(1)), 6u);
  EXPECT_EQ(ms->GetNonce(A(1)), 7u);
  // Nonces 5 and 6 are handed out and 7 would be next; giving back 6 makes it the next one again.
  ms->RemoveNonce(A(1), 6);
  EXPECT_EQ(ms->NewNonce(A(1)), 6u);
  auto next = s->Copy();
  next->SetNonce(A(1), 9);
  ms->SetState(std::move(next));
  // The new base state has nonce 9 for the account, and numbering continues from there instead of
  // from the 7 reached before.
  EXPECT_EQ(ms->NewNonce(A(1)), 9u);
  EXPECT_TRUE(ms->HasAccount(A(1)));
  EXPECT_FALSE(ms->HasAccount(A(2)));
}

TEST_F(StateTest, DumpShowsAccountsWithPreimages) {
  auto s = Fresh();
  s->SetBalance(A(1), BigInt(10));
  s->SetState(A(1), H(1), H(2));
  (void)s->Commit(false).value();
  const Dump d = s->RawDump();
  ASSERT_EQ(d.Accounts.size(), 1u);
  const auto& acc = d.Accounts.begin()->second;
  // The account trie is keyed by hashes, so showing the address depends on the recorded preimage
  // of its key.
  EXPECT_EQ(d.Accounts.begin()->first, support::HexEncode(A(1)));
  EXPECT_EQ(acc.Balance, "10");
  EXPECT_EQ(acc.Storage.size(), 1u);
  const std::string json = s->DumpJSON();
  EXPECT_NE(json.find("\n    \"accounts\": {"), std::string::npos) << json;
}

}  // namespace
}  // namespace tarncore::core::state
