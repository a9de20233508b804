/*
 * Serves account reads and writes from live objects that are loaded from the account trie on first
 * use, and records each undoable change in a journal. A snapshot is a position in that journal,
 * and reverting replays the entries above it backwards through Undo. Changed addresses gather in a
 * dirty set, which lasts until a commit, and in a stale set, which lasts until the next root, so a
 * root calculation rewrites only what moved since the last one. Prepare comes before a
 * transaction's logs are added, and ending a transaction empties the journal, so snapshots do not
 * reach across transactions. Warm marks on objects and slots are shortcuts over the access list
 * and have to be undone together with it.
 */
#include "tarncore/core/state/statedb.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/panic.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/log/logger.h"
#include "tarncore/rlp/rlp.h"

namespace tarncore::core::state {
namespace {

// When 12 tries are remembered, the next PushTrie drops the oldest before adding its own.
constexpr size_t kMaxPastTries = 12;
constexpr size_t kCodeSizeCacheSize = 100000;
// The RIPEMD precompile: a touch of it is never undone (a consensus quirk
// kept from the chain's history).
const common::Address kRipemd = common::HexToAddress("0x0000000000000000000000000000000000000003");

// Read whenever a trie is opened from the database, so a new setting reaches only tries opened
// after it. It is atomic because it is process-wide and no StateDB lock covers it.
std::atomic<uint16_t> max_trie_cache_gen{120};

}  // namespace

const common::Hash kEmptyCodeHash = crypto::Keccak256Hash(std::span<const uint8_t>());

uint16_t MaxTrieCacheGen() { return max_trie_cache_gen.load(); }
void SetMaxTrieCacheGen(uint16_t generations) { max_trie_cache_gen.store(generations); }

StateDB::StateDB(ethdb::Database* db, trie::SecureTrie tr, std::shared_ptr<CodeSizeCache> code_sizes)
    : db_(db), trie_(std::move(tr)), code_size_cache_(std::move(code_sizes)) {}

support::Result<std::unique_ptr<StateDB>> StateDB::New(const common::Hash& root, ethdb::Database* db) {
  auto tr = trie::SecureTrie::New(root, db, MaxTrieCacheGen());
  if (!tr) return support::Fail(tr.error());
  return std::unique_ptr<StateDB>(new StateDB(db, std::move(*tr), std::make_shared<CodeSizeCache>(kCodeSizeCacheSize)));
}

// Unlike the static New, this passes on the existing code-size cache. The lock is held because
// OpenTrie walks past_tries_.
support::Result<std::unique_ptr<StateDB>> StateDB::New(const common::Hash& root) {
  std::lock_guard lock(lock_);
  auto tr = OpenTrie(root);
  if (!tr) return support::Fail(tr.error());
  return std::unique_ptr<StateDB>(new StateDB(db_, std::move(*tr), code_size_cache_));
}

support::Result<trie::SecureTrie> StateDB::OpenTrie(const common::Hash& root) {
  for (auto it = past_tries_.rbegin(); it != past_tries_.rend(); ++it) {
    // The remembered trie is const and stays in the list for later callers, so the new state
    // receives its own copy to modify.
    if ((*it)->Hash() == root) return trie::SecureTrie(**it);
  }
  return trie::SecureTrie::New(root, db_, MaxTrieCacheGen());
}

void StateDB::PushTrie(const trie::SecureTrie& t) {
  std::lock_guard lock(lock_);
  if (past_tries_.size() >= kMaxPastTries) past_tries_.erase(past_tries_.begin());
  past_tries_.push_back(std::make_shared<const trie::SecureTrie>(t));
}

support::Error StateDB::Reset(const common::Hash& root) {
  std::lock_guard lock(lock_);
  auto tr = OpenTrie(root);
  if (!tr) return tr.error();
  // Nothing has been changed up to here, so a root that cannot be opened leaves the state as it
  // was.
  trie_ = std::move(*tr);
  state_objects_.clear();
  // These are raw pointers to objects owned by state_objects_, so they have to go when the map is
  // cleared.
  recent_ = {};
  state_objects_dirty_.clear();
  state_objects_destructed_.clear();
  ClearStale();
  thash_ = common::Hash();
  bhash_ = common::Hash();
  tx_index_ = 0;
  logs_.clear();
  log_size_ = 0;
  preimages_.clear();
  access_list_.Clear();
  ClearJournalAndRefund();
  return {};
}

// The journal and the revisions are not taken over: the copy starts with no snapshots, and an id
// obtained from the source cannot be used to revert it.
std::unique_ptr<StateDB> StateDB::Copy() {
  std::lock_guard lock(lock_);
  std::unique_ptr<StateDB> c(new StateDB(db_, trie_, code_size_cache_));
  c->past_tries_ = past_tries_;
  c->refund_ = refund_;
  c->tx_epoch_ = tx_epoch_;
  c->log_size_ = log_size_;
  // Only dirty objects are carried across. Any other account is read again from the copied trie
  // when the copy first needs it.
  for (const auto& addr : state_objects_dirty_) {
    auto it = state_objects_.find(addr);
    if (it == state_objects_.end()) continue;
    auto obj = it->second->DeepCopy(c.get());
    obj->on_dirty_ = false;  // marked dirty in the copy right here
    if (obj->suicided) c->state_objects_destructed_.insert(addr);
    c->state_objects_.emplace(addr, std::move(obj));
    c->state_objects_dirty_.insert(addr);
    // The copied trie may not hold this object's latest changes yet, so the copy's next
    // IntermediateRoot has to visit it.
    c->stale_.insert(addr);
  }
  c->logs_ = logs_;  // new lists holding the same log records
  c->preimages_ = preimages_;
  c->access_list_ = access_list_;
  c->access_epoch_ = access_epoch_;
  c->transient_ = transient_;
  c->created_ = created_;
  return c;
}

// --- objects ---

StateObject* StateDB::FindStateObject(const common::Address& addr) {
  // GetStateObject has already tried the first entry. With B then A remembered, a request for A
  // swaps them to A then B, so two accounts used in turn keep missing the map lookup.
  if (recent_[1].object != nullptr && recent_[1].address == addr) {
    std::swap(recent_[0], recent_[1]);
    return recent_[0].object->deleted ? nullptr : recent_[0].object;
  }
  if (auto it = state_objects_.find(addr); it != state_objects_.end()) {
    recent_[1] = recent_[0];
    recent_[0] = {addr, it->second.get()};
    // A deleted object ends the search here. Going on to the trie could bring back an account that
    // is only marked deleted, as DeleteSuicides leaves it.
    return it->second->deleted ? nullptr : it->second.get();
  }
  auto enc = trie_.Get(addr);
  // A failed read and an absent account both give null, and neither is remembered, so the next
  // request asks the trie again.
  if (!enc || enc->empty()) return nullptr;
  Account data;
  if (support::Error err = rlp::DecodeBytes(*enc, data)) {
    log::Error("Failed to decode state object", "addr", addr, "err", err);
    return nullptr;
  }
  auto obj = std::make_shared<StateObject>(this, addr, std::move(data));
  StateObject* raw = obj.get();
  // The map now owns the object, which keeps the raw pointer valid after obj is moved away.
  SetStateObject(std::move(obj));
  return raw;
}

void StateDB::SetStateObject(std::shared_ptr<StateObject> obj) {
  const common::Address addr = obj->Address();
  // Replacing the map entry may destroy the old object, so no remembered pointer to it may
  // survive.
  recent_ = {};
  state_objects_[addr] = std::move(obj);
}

StateObject* StateDB::GetOrNewStateObject(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  // The shared pointer returned by CreateObject is a temporary. The raw pointer stays good because
  // state_objects_ holds the object as well, and it is good only until that entry is replaced or
  // removed.
  if (obj == nullptr || obj->deleted) obj = CreateObject(addr, nullptr).get();
  return obj;
}

void StateDB::MarkStateObjectDirty(const common::Address& addr) { state_objects_dirty_.insert(addr); }

std::shared_ptr<StateObject> StateDB::CreateObject(const common::Address& addr, std::shared_ptr<StateObject>* prev_out,
                                                   bool revert_untouched) {
  std::shared_ptr<StateObject> prev;
  // GetStateObject puts whatever it loads into the map, so the entry exists here. A deleted object
  // counts as no predecessor, which leads to a CreateObjectChange below.
  if (GetStateObject(addr) != nullptr) prev = state_objects_[addr];
  // This has to be worked out before setNonce below marks the address dirty. Otherwise the test
  // would always find it dirty, and a revert could not restore the untouched condition.
  const bool undirty = revert_untouched && prev != nullptr && !state_objects_dirty_.contains(addr);
  auto obj = std::make_shared<StateObject>(this, addr, Account{});
  obj->setNonce(0);  // makes the new object dirty
  if (prev == nullptr) {
    journal_.push_back(CreateObjectChange{addr});
  } else {
    journal_.push_back(ResetObjectChange{prev, undirty});
  }
  SetStateObject(obj);
  if (prev_out != nullptr) *prev_out = prev;
  return obj;
}

void StateDB::CreateAccount(const common::Address& addr) {
  std::shared_ptr<StateObject> prev;
  auto obj = CreateObject(addr, &prev);
  // Creating over an existing account resets its nonce, code and storage but keeps its balance,
  // for example funds sent to the address beforehand.
  if (prev != nullptr) obj->setBalance(prev->Balance());
}

void StateDB::CreateContractAccount(const common::Address& addr) {
  std::shared_ptr<StateObject> prev;
  auto obj = CreateObject(addr, &prev, /*revert_untouched=*/true);
  if (prev != nullptr) obj->setBalance(prev->Balance());
  // Only the first insertion is journaled, so undoing a repeated creation does not remove the mark
  // left by an earlier one.
  if (created_.insert(addr).second) journal_.push_back(CreateContractChange{addr});
}

void StateDB::SetTransientState(const common::Address& addr, const common::Hash& key, const common::Hash& value) {
  const common::Hash prev = transient_.Set(addr, key, value);
  // Writing the value already present needs no undo entry. Otherwise the entry keeps the old
  // value, which Undo puts back.
  if (prev != value) journal_.push_back(TransientStorageChange{addr, key, prev});
}

bool StateDB::Exist(const common::Address& addr) { return GetStateObject(addr) != nullptr; }

bool StateDB::Empty(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  return obj == nullptr || obj->Empty();
}

support::BigInt StateDB::GetBalance(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  return obj != nullptr ? obj->Balance() : support::BigInt();
}

uint64_t StateDB::GetNonce(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  return obj != nullptr ? obj->Nonce() : 0;
}

std::vector<uint8_t> StateDB::GetCode(const common::Address& addr) {
  // The span points into the live object's code, so it is copied here for callers that need the
  // bytes to outlast the object.
  const std::span<const uint8_t> code = CodeView(addr);
  return {code.begin(), code.end()};
}

std::span<const uint8_t> StateDB::CodeView(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  if (obj == nullptr) return {};
  // The size is shared with later states when the code is first loaded;
  // calls to the same account after that find it on the object.
  const bool loaded = obj->CodeLoaded();
  const auto& code = obj->Code();
  // After a failed load the size would be wrong, and the cache would hand it to the other states
  // that share it. A size is therefore stored only when the object reports no database error.
  if (!loaded && !obj->db_err()) code_size_cache_->Add(obj->CodeHash(), code.size());
  return code;
}

size_t StateDB::GetCodeSize(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  if (obj == nullptr) return 0;
  if (obj->CodeLoaded()) return obj->Code().size();
  const common::Hash hash = obj->CodeHash();
  // Asked before the code is loaded, so a known hash gives its size without reading the code from
  // the database.
  if (auto size = code_size_cache_->Get(hash)) return *size;
  const size_t size = obj->Code().size();
  if (!obj->db_err()) code_size_cache_->Add(hash, size);
  return size;
}

common::Hash StateDB::GetCodeHash(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  return obj != nullptr ? obj->CodeHash() : common::Hash();
}

void StateDB::AddBalance(const common::Address& addr, const support::BigInt& amount) {
  GetOrNewStateObject(addr)->AddBalance(amount);
}
void StateDB::SubBalance(const common::Address& addr, const support::BigInt& amount) {
  GetOrNewStateObject(addr)->SubBalance(amount);
}
void StateDB::SetBalance(const common::Address& addr, const support::BigInt& amount) {
  GetOrNewStateObject(addr)->SetBalance(amount);
}
void StateDB::SetNonce(const common::Address& addr, uint64_t nonce) { GetOrNewStateObject(addr)->SetNonce(nonce); }
void StateDB::SetCode(const common::Address& addr, std::vector<uint8_t> code) {
  const common::Hash hash = crypto::Keccak256Hash(code);
  GetOrNewStateObject(addr)->SetCode(hash, std::move(code));
}
common::Hash StateDB::SetState(const common::Address& addr, const common::Hash& key, const common::Hash& value) {
  return GetOrNewStateObject(addr)->SetState(key, value);
}

bool StateDB::Suicide(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  if (obj == nullptr) return false;
  // Recorded first, while the object still has its old flag and balance. The account stays visible
  // to lookups afterwards, because deleted is set only when the transaction or block is wound up.
  journal_.push_back(SuicideChange{addr, obj->suicided, obj->Balance()});
  obj->MarkSuicided();
  obj->setBalance(support::BigInt());
  state_objects_destructed_.insert(addr);
  return true;
}

bool StateDB::HasSuicided(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  return obj != nullptr && obj->suicided;
}

// --- refunds, logs, preimages ---

void StateDB::AddRefund(const support::BigInt& gas) {
  // The entry holds the whole old counter, not the difference: adding 50 to 100 records 100, and
  // undoing it assigns 100.
  journal_.push_back(RefundChange{refund_});
  refund_ += gas;
}

void StateDB::SubRefund(const support::BigInt& gas) {
  // Checked before journaling, so the counter and the journal are both untouched when this stops
  // the process.
  if (refund_ < gas) support::Panic(support::GoFormat("refund counter below zero (gas: %v > refund: %v)", gas, refund_));
  journal_.push_back(RefundChange{refund_});
  refund_ -= gas;
}

void StateDB::Prepare(const common::Hash& thash, const common::Hash& bhash, int ti) {
  ++tx_epoch_;
  thash_ = thash;
  bhash_ = bhash;
  tx_index_ = ti;
}

// The transaction fields come from the last Prepare call, which therefore has to precede the
// transaction's logs. They are written into the caller's own record, and Index takes the running
// count before it is raised.
void StateDB::AddLog(types::LogPtr log) {
  journal_.push_back(AddLogChange{thash_});
  log->TxHash = thash_;
  log->BlockHash = bhash_;
  log->TxIndex = static_cast<uint32_t>(tx_index_);
  log->Index = log_size_;
  logs_[thash_].push_back(std::move(log));
  ++log_size_;
}

std::vector<types::LogPtr> StateDB::GetLogs(const common::Hash& txhash) const {
  auto it = logs_.find(txhash);
  return it == logs_.end() ? std::vector<types::LogPtr>() : it->second;
}

std::vector<types::LogPtr> StateDB::Logs() const {
  std::vector<types::LogPtr> all;
  // Logs of one transaction keep the order they were added in, but the transactions follow the
  // hash map's order, which is unspecified. Callers that need block order have to sort.
  for (const auto& [hash, logs] : logs_) all.insert(all.end(), logs.begin(), logs.end());
  return all;
}

void StateDB::AddPreimage(const common::Hash& hash, std::span<const uint8_t> preimage) {
  // The first preimage stays. Journaling a repeat would let its undo erase the entry that an
  // earlier call added.
  if (preimages_.contains(hash)) return;
  journal_.push_back(AddPreimageChange{hash});
  preimages_.emplace(hash, std::vector<uint8_t>(preimage.begin(), preimage.end()));
}

// --- snapshots ---

int StateDB::Snapshot() {
  // Ids are not reused after a revert, which keeps valid_revisions_ sorted by id for the binary
  // search in RevertToSnapshot.
  const int id = next_revision_id_++;
  valid_revisions_.push_back(Revision{id, journal_.size()});
  return id;
}

void StateDB::RevertToSnapshot(int revid) {
  auto it = std::lower_bound(valid_revisions_.begin(), valid_revisions_.end(), revid,
                             [](const Revision& r, int id) { return r.id < id; });
  if (it == valid_revisions_.end() || it->id != revid) {
    support::Panic(support::GoFormat("revision id %v cannot be reverted", revid));
  }
  const size_t snapshot = it->journal_index;
  // Newest first, so each entry meets the state its change left behind. With snapshots 0, 1 and 2
  // at journal positions 0, 3 and 5 and seven entries, reverting to 1 undoes entries 6, 5, 4 and
  // 3, cuts the journal to three and drops ids 1 and 2.
  for (size_t i = journal_.size(); i > snapshot; --i) Undo(journal_[i - 1]);
  journal_.resize(snapshot);
  valid_revisions_.erase(it, valid_revisions_.end());
}

void StateDB::Undo(const JournalEntry& entry) {
  auto object = [this](const common::Address& a) { return GetStateObject(a); };
  // The branch is picked by the entry's type at compile time. There is no final else, so a new
  // journal entry type passes through without effect until it gets a branch here.
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, CreateObjectChange>) {
          state_objects_.erase(e.account);
          recent_ = {};
          state_objects_dirty_.erase(e.account);
        } else if constexpr (std::is_same_v<E, ResetObjectChange>) {
          // Set by CreateContractAccount when the replaced object was clean, so the revert leaves
          // no trace for the next root or commit.
          if (e.undirty) state_objects_dirty_.erase(e.prev->Address());
          SetStateObject(e.prev);
        } else if constexpr (std::is_same_v<E, SuicideChange>) {
          if (StateObject* obj = object(e.account)) {
            obj->suicided = e.prev;
            obj->setBalance(e.prevbalance);
            // If the account had already self-destructed before this entry, the earlier call put
            // it in the set and it has to stay there.
            if (!e.prev) state_objects_destructed_.erase(e.account);
          }
        } else if constexpr (std::is_same_v<E, BalanceChange>) {
          // The account is expected to exist: its creation, if journaled, lies further back and
          // has not been undone yet.
          object(e.account)->setBalance(e.prev);
        } else if constexpr (std::is_same_v<E, NonceChange>) {
          object(e.account)->setNonce(e.prev);
        } else if constexpr (std::is_same_v<E, StorageChange>) {
          object(e.account)->setState(e.key, e.prevalue);
        } else if constexpr (std::is_same_v<E, CodeChange>) {
          object(e.account)->setCode(common::BytesToHash(e.prevhash), e.prevcode);
        } else if constexpr (std::is_same_v<E, RefundChange>) {
          refund_ = e.prev;
        } else if constexpr (std::is_same_v<E, AddLogChange>) {
          auto it = logs_.find(e.txhash);
          if (it != logs_.end()) {
            // A list about to become empty is removed entirely, so a transaction whose logs were
            // all reverted has no key in logs_.
            if (it->second.size() <= 1) {
              logs_.erase(it);
            } else {
              it->second.pop_back();
            }
          }
        } else if constexpr (std::is_same_v<E, AddPreimageChange>) {
          preimages_.erase(e.hash);
        } else if constexpr (std::is_same_v<E, TouchChange>) {
          if (!e.prev && e.account != kRipemd) {
            object(e.account)->touched = e.prev;
            // The address was clean before the touch, so it leaves the dirty set. It may remain in
            // stale_, which is why the loops over that set test for dirtiness.
            if (!e.prev_dirty) state_objects_dirty_.erase(e.account);
          }
        } else if constexpr (std::is_same_v<E, AccessListAddAccountChange>) {
          access_list_.DeleteAddress(e.account);
          // A mark equal to access_epoch_ would make AddressInAccessList answer true although the
          // address has just left the list.
          if (auto it = state_objects_.find(e.account); it != state_objects_.end()) it->second->warm = 0;
        } else if constexpr (std::is_same_v<E, AccessListAddSlotChange>) {
          access_list_.DeleteSlot(e.account, e.slot);
          if (StateObject* obj = GetStateObject(e.account)) {
            // Clears the slot's shortcut for the same reason; WarmState and AccessSlot trust the
            // mark without asking the list.
            if (SlotMap::Slot* slot = obj->storage_.Find(e.slot)) slot->warm = 0;
          }
        } else if constexpr (std::is_same_v<E, TransientStorageChange>) {
          transient_.Set(e.account, e.key, e.prevalue);
        } else if constexpr (std::is_same_v<E, CreateContractChange>) {
          created_.erase(e.account);
        }
      },
      entry);
}

void StateDB::AddAddressToAccessList(const common::Address& addr) {
  // Journaled only when the address is new to the list, so a revert cannot remove one that was
  // added before the snapshot.
  if (access_list_.AddAddress(addr)) journal_.push_back(AccessListAddAccountChange{addr});
}

void StateDB::PrepareAccessList() {
  access_list_.Clear();
  // Raising the count invalidates every old mark without visiting the objects: a slot marked 5 is
  // no longer warm once the count is 6.
  if (++access_epoch_ == 0) {
    // After 2^32 transactions an old mark could read as current again.
    for (auto& [addr, obj] : state_objects_) {
      obj->warm = 0;
      obj->storage_.ForEachMutable([](SlotMap::Slot& s) { s.warm = 0; });
    }
    // Zero is kept as the unmarked value that Undo writes, so the count never rests on it.
    access_epoch_ = 1;
  }
}

void StateDB::AddSlotToAccessList(const common::Address& addr, const common::Hash& slot) {
  const auto [address_added, slot_added] = access_list_.AddSlot(addr, slot);
  // The address is journaled before the slot, so a revert removes the slot first and then the
  // address.
  if (address_added) journal_.push_back(AccessListAddAccountChange{addr});
  if (slot_added) journal_.push_back(AccessListAddSlotChange{addr, slot});
  if (StateObject* obj = GetStateObject(addr)) {
    if (SlotMap::Slot* s = obj->storage_.Find(slot)) s->warm = access_epoch_;
  }
}

// Returns true for a cold slot, which is added to the list by the same call; a second call in the
// transaction returns false. A slot that is not cached has no mark and is looked up in the list
// each time.
bool StateDB::AccessSlot(const common::Address& addr, const common::Hash& slot) {
  StateObject* obj = GetStateObject(addr);
  SlotMap::Slot* s = obj != nullptr ? obj->storage_.Find(slot) : nullptr;
  if (s != nullptr && s->warm == access_epoch_) return false;
  if (access_list_.ContainsSlot(addr, slot)) {
    if (s != nullptr) s->warm = access_epoch_;
    return false;
  }
  AddSlotToAccessList(addr, slot);
  return true;
}

vm::StateDB::SlotWrite StateDB::StoreState(const common::Address& addr, const common::Hash& key,
                                           const common::Hash& value, bool access) {
  // The write comes first because it yields the slot entry that carries the warm mark. When access
  // is false the list is not consulted, and cold is reported as false.
  const StateObject::RecordedWrite w = GetOrNewStateObject(addr)->SetStateRecording(key, value);
  bool cold = false;
  if (access && w.slot->warm != access_epoch_) {
    cold = !access_list_.ContainsSlot(addr, key);
    if (cold) {
      AddSlotToAccessList(addr, key);  // marks the entry too
    } else {
      w.slot->warm = access_epoch_;
    }
  }
  return {w.prev, w.original, cold};
}

common::Hash StateDB::GetStateAccessed(const common::Address& addr, const common::Hash& key, bool& warm) {
  StateObject* obj = GetStateObject(addr);
  if (obj == nullptr) {
    warm = access_list_.ContainsSlot(addr, key);
    return {};
  }
  SlotMap::Slot* s = obj->storage_.Find(key);
  if (s == nullptr) s = &obj->Load(key);
  // Only reports whether the slot is warm. Unlike AccessSlot, it does not add a cold slot to the
  // list, so that is left to the caller.
  warm = access_list_.ContainsSlot(addr, key);
  if (warm) s->warm = access_epoch_;
  return s->value;
}

void StateDB::ClearStale() {
  stale_.clear();
  // Without the new count, an object added earlier would take itself to be in the set still, and
  // its next change would be missing from the next root.
  ++stale_epoch_;
}

void StateDB::ClearJournalAndRefund() {
  // Prepare raises this count too, so it may grow by more than one per transaction. That does no
  // harm, since slots are only compared with it for equality.
  ++tx_epoch_;
  journal_.clear();
  valid_revisions_.clear();
  refund_ = support::BigInt();
  // What lasts one transaction (EIPs 1153 and 6780).
  if (!transient_.Empty()) transient_.Clear();
  if (!created_.empty()) created_.clear();
}

// --- roots and commits ---

void StateDB::UpdateStateObject(StateObject& obj) {
  auto enc = rlp::EncodeToBytes(obj.data());
  if (!enc) support::Panic(support::GoFormat("can't encode object at %x: %v", obj.Address(), enc.error()));
  trie_.Update(obj.Address(), *enc);
}

void StateDB::DeleteStateObject(StateObject& obj) {
  // The object stays in the map with this flag, so lookups answer null from it without going back
  // to the trie.
  obj.deleted = true;
  trie_.Delete(obj.Address());
}

common::Hash StateDB::IntermediateRoot(bool delete_empty_objects) {
  for (const auto& addr : stale_) {
    if (!state_objects_dirty_.contains(addr)) continue;  // a reverted touch
    auto it = state_objects_.find(addr);
    if (it == state_objects_.end()) continue;
    StateObject& obj = *it->second;
    if (obj.suicided || (delete_empty_objects && obj.Empty())) {
      DeleteStateObject(obj);
    } else {
      // The account record includes the storage root, so that root has to be current before the
      // record is encoded into the account trie.
      obj.UpdateRoot();
      UpdateStateObject(obj);
    }
  }
  // Only the stale set is emptied. The addresses remain dirty, because their code and storage
  // still have to be written by CommitTo.
  ClearStale();
  // Reverting across transactions is not allowed.
  ClearJournalAndRefund();
  return trie_.Hash();
}

support::Result<common::Hash> StateDB::CommitTo(ethdb::Putter& w, bool delete_empty_objects) {
  // The destructor clears the journal on the early error returns as well as on success, so no
  // snapshot survives a commit attempt.
  struct ClearOnExit {
    StateDB* s;
    ~ClearOnExit() { s->ClearJournalAndRefund(); }
  } clear{this};
  for (auto& [addr, objp] : state_objects_) {
    StateObject& obj = *objp;
    const bool dirty = state_objects_dirty_.contains(addr);
    // A self-destructed object is deleted even when it is not marked dirty, whereas an empty one
    // has to be dirty as well.
    if (obj.suicided || (dirty && delete_empty_objects && obj.Empty())) {
      DeleteStateObject(obj);
    } else if (dirty) {
      if (obj.code_ && obj.dirty_code) {
        if (support::Error err = w.Put(obj.CodeHash(), *obj.code_)) return support::Fail(err);
        obj.dirty_code = false;
      }
      // Commits the storage trie before the account record that refers to it is updated.
      if (support::Error err = obj.CommitTrie(w)) return support::Fail(err);
      UpdateStateObject(obj);
    }
    // Done one address at a time, so after an early error return the failing address and the ones
    // not yet reached are still dirty.
    state_objects_dirty_.erase(addr);
  }
  ClearStale();
  auto root = trie_.CommitTo(w);
  // PushTrie takes lock_, which is not recursive, so CommitTo must not be called with that lock
  // held.
  if (root) PushTrie(trie_);
  return root;
}

support::Result<common::Hash> StateDB::Commit(bool delete_empty_objects) {
  auto batch = db_->NewBatch();
  auto root = CommitTo(*batch, delete_empty_objects);
  log::Debug("Trie cache stats after commit", "misses", trie::Trie::CacheMisses(), "unloads",
             trie::Trie::CacheUnloads());
  if (!root) return root;
  if (support::Error err = batch->Write()) return support::Fail(err);
  return root;
}

// The caller has to write the returned batch. Until then the new code and trie nodes exist only in
// it, and the database cannot open the new root.
support::Result<std::pair<common::Hash, std::unique_ptr<ethdb::Batch>>> StateDB::CommitBatch(bool delete_empty_objects) {
  auto batch = db_->NewBatch();
  auto root = CommitTo(*batch, delete_empty_objects);
  log::Debug("Trie cache stats after commit", "misses", trie::Trie::CacheMisses(), "unloads",
             trie::Trie::CacheUnloads());
  if (!root) return support::Fail(root.error());
  return std::make_pair(*root, std::move(batch));
}

void StateDB::DeleteSuicides() {
  ClearJournalAndRefund();
  for (const auto& addr : state_objects_dirty_) {
    auto it = state_objects_.find(addr);
    if (it != state_objects_.end() && it->second->suicided) it->second->deleted = true;
  }
  // Drops the pending changes of the surviving accounts too: they stay readable in memory, but
  // later roots and commits pass over them. The account trie is not touched here.
  state_objects_dirty_.clear();
  ClearStale();
}

void StateDB::FinaliseTx(bool delete_empty_objects) {
  // The stale set grows until a root is computed, so this also passes over accounts changed by
  // earlier transactions of the block.
  for (const auto& addr : stale_) {
    if (!state_objects_dirty_.contains(addr)) continue;  // a reverted touch
    auto it = state_objects_.find(addr);
    if (it == state_objects_.end()) continue;
    StateObject& obj = *it->second;
    // Deleted ones stay in the stale set: the block's root deletes them from
    // the trie again, which changes nothing.
    if (obj.suicided || (delete_empty_objects && obj.Empty())) DeleteStateObject(obj);
  }
  ClearJournalAndRefund();
}

void StateDB::Finalise() {
  // Works from the self-destructed addresses alone, so unlike FinaliseTx it does not remove empty
  // accounts.
  for (const auto& addr : state_objects_destructed_) {
    auto it = state_objects_.find(addr);
    if (it != state_objects_.end()) DeleteStateObject(*it->second);
  }
  state_objects_destructed_.clear();
  ClearJournalAndRefund();
}

std::optional<trie::SecureTrie> StateDB::StorageTrie(const common::Address& addr) {
  StateObject* obj = GetStateObject(addr);
  if (obj == nullptr) return std::nullopt;
  // Pending writes are applied to a copy, so asking for the trie leaves the live object's own trie
  // as it was.
  auto copy = obj->DeepCopy(this);
  copy->UpdateTrie();
  return copy->GetTrie();
}

}  // namespace tarncore::core::state
