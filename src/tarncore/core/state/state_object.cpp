/*
 * Keeps one account's record in memory, reading its code and storage slots on first use and
 * caching them. A journaled setter pushes the old value to the StateDB's journal, applies the new
 * one and marks the account dirty there. Storage writes stay in the slot cache until UpdateTrie
 * moves them into the storage trie, which UpdateRoot then hashes or CommitTrie writes out. A
 * failed read does not stop execution: it yields empty code or a zero slot, and CommitTrie later
 * returns the first error recorded.
 */
#include "tarncore/core/state/state_object.h"

#include <algorithm>

#include "support/go_format.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/rlp/rlp.h"

namespace tarncore::core::state {

StateObject::StateObject(StateDB* db, const common::Address& address, Account data)
    : address_(address), data_(std::move(data)), db_(db) {
  if (data_.CodeHash.empty()) data_.CodeHash = kEmptyCodeHash.Bytes();
}

// on_dirty_ and stale_epoch_ keep their initial values in the copy, so its first change registers
// the address in db's own sets. The copied warm marks and originals_ carry epoch numbers, which
// mean something only if db continues the same counts.
std::shared_ptr<StateObject> StateObject::DeepCopy(StateDB* db) const {
  auto c = std::make_shared<StateObject>(db, address_, data_);
  c->trie_ = trie_;  // a handle of its own on the shared, immutable nodes
  c->code_ = code_;
  c->storage_ = storage_;  // clean entries agree with the shared trie
  c->dirty_slots_ = dirty_slots_;
  c->originals_ = originals_;
  c->suicided = suicided;
  c->dirty_code = dirty_code;
  c->deleted = deleted;
  c->warm = warm;
  return c;
}

bool StateObject::Empty() const {
  return data_.Nonce == 0 && data_.Balance.Sign() == 0 && CodeHash() == kEmptyCodeHash;
}

// Callers pass results in unchecked: a success leaves db_err_ empty, and once an error is held
// later ones are dropped.
void StateObject::SetError(support::Error err) {
  if (!db_err_) db_err_ = std::move(err);
}

// The two registrations are independent: the stale set is joined once per stale epoch, the dirty
// set once until on_dirty_ is set again.
void StateObject::MarkDirty() {
  if (stale_epoch_ != db_->stale_epoch_) {
    db_->stale_.insert(address_);
    stale_epoch_ = db_->stale_epoch_;
  }
  if (on_dirty_) {
    db_->MarkStateObjectDirty(address_);
    on_dirty_ = false;
  }
}

void StateObject::Touch() {
  // Must precede MarkDirty, which clears on_dirty_: the entry records whether the address was
  // already dirty.
  db_->journal_.push_back(TouchChange{address_, touched, !on_dirty_});
  MarkDirty();
  touched = true;
}

void StateObject::AddBalance(const support::BigInt& amount) {
  // A zero amount still touches an empty account, so that EIP-158 clearing
  // can remove it.
  if (amount.Sign() == 0) {
    if (Empty()) Touch();
    return;
  }
  SetBalance(data_.Balance + amount);
}

void StateObject::SubBalance(const support::BigInt& amount) {
  if (amount.Sign() == 0) return;
  SetBalance(data_.Balance - amount);
}

void StateObject::SetBalance(const support::BigInt& amount) {
  db_->journal_.push_back(BalanceChange{address_, data_.Balance});
  setBalance(amount);
}

void StateObject::setBalance(support::BigInt amount) {
  data_.Balance = std::move(amount);
  MarkDirty();
}

void StateObject::SetNonce(uint64_t nonce) {
  db_->journal_.push_back(NonceChange{address_, data_.Nonce});
  setNonce(nonce);
}

void StateObject::setNonce(uint64_t nonce) {
  data_.Nonce = nonce;
  MarkDirty();
}

const std::vector<uint8_t>& StateObject::Code() {
  static const std::vector<uint8_t> kNoCode;
  if (code_) return *code_;
  if (CodeHash() == kEmptyCodeHash) return kNoCode;
  auto code = db_->db_->Get(data_.CodeHash);
  if (!code) {
    SetError(support::Errorf("can't load code hash %x: %v", std::span<const uint8_t>(data_.CodeHash), code.error()));
    // Caches empty code, so later calls neither read the database again nor dereference an unset
    // code_.
    code_.emplace();
  } else {
    code_ = std::move(*code);
  }
  return *code_;
}

void StateObject::SetCode(const common::Hash& hash, std::vector<uint8_t> code) {
  std::optional<std::vector<uint8_t>> prevcode;
  // Code() loads code not yet read, so undo gets the real bytes. With no code and nothing cached,
  // prevcode stays unset.
  if (CodeHash() != kEmptyCodeHash || code_) prevcode = Code();
  db_->journal_.push_back(CodeChange{address_, std::move(prevcode), data_.CodeHash});
  setCode(hash, std::move(code));
}

void StateObject::setCode(const common::Hash& hash, std::optional<std::vector<uint8_t>> code) {
  code_ = std::move(code);
  data_.CodeHash = hash.Bytes();
  dirty_code = true;
  MarkDirty();
}

trie::SecureTrie& StateObject::GetTrie() {
  if (!trie_) {
    auto t = trie::SecureTrie::New(data_.Root, db_->db_, 0);
    if (t) {
      trie_.emplace(std::move(*t));
    } else {
      // An empty trie stands in, so slots not yet cached read as zero.
      trie_.emplace(trie::SecureTrie::New(common::Hash(), db_->db_, 0).value());
      SetError(support::Errorf("can't create storage trie: %v", t.error()));
    }
  }
  return *trie_;
}

SlotMap::Slot& StateObject::Load(const common::Hash& key) {
  common::Hash value;
  auto enc = GetTrie().TryGet(key);
  if (!enc) {
    SetError(enc.error());
  } else if (*enc && !(*enc)->empty()) {
    auto item = rlp::Split(**enc);
    if (!item) {
      SetError(item.error());
    } else {
      value.SetBytes(item->content);
    }
  }
  // Inserted only after the trie read; on an error the slot is cached as zero and the trie is not
  // asked again.
  SlotMap::Slot& slot = storage_.Insert(key);
  slot.value = value;
  slot.listed = !value.IsZero();
  return slot;
}

void StateObject::Write(SlotMap::Slot& slot, const common::Hash& value) {
  slot.value = value;
  slot.listed = true;
  // The flag keeps a key in dirty_slots_ once, however often it is written; only the last value
  // reaches the trie.
  if (!slot.dirty) {
    slot.dirty = true;
    dirty_slots_.push_back(slot.key);
  }
  MarkDirty();
}

common::Hash StateObject::GetCommittedState(const common::Hash& key) {
  if (auto it = originals_.find(key); it != originals_.end() && it->second.epoch == db_->tx_epoch_)
    return it->second.value;
  return GetState(key);
}

StateObject::RecordedWrite StateObject::SetStateRecording(const common::Hash& key, const common::Hash& value) {
  SlotMap::Slot& slot = Entry(key);
  const common::Hash prev = slot.value;
  Original& o = originals_[key];
  // Only the transaction's first write records. From 5, writing 7 returns prev 5 and original 5;
  // then writing 9 returns prev 7 and original 5. A new entry has epoch 0, so tx_epoch_ must be
  // nonzero here.
  if (o.epoch != db_->tx_epoch_) {
    o.value = prev;
    o.epoch = db_->tx_epoch_;
  }
  Change(slot, value);
  return {&slot, prev, o.value};
}

bool StateObject::HasStorage() {
  bool any = false;
  storage_.ForEach([&](const SlotMap::Slot& s) { any = any || !s.value.IsZero(); });
  if (any) return true;
  // The root is the one of the last commit: slots cleared since still count
  // (only code can write storage, so such an account has code or is gone).
  const common::Hash& root = data_.Root;
  return !root.IsZero() && root != trie::kEmptyRoot;
}

common::Hash StateObject::SetState(const common::Hash& key, const common::Hash& value) {
  SlotMap::Slot& slot = Entry(key);
  const common::Hash prev = slot.value;
  Change(slot, value);
  return prev;
}

SlotMap::Slot& StateObject::Entry(const common::Hash& key) {
  SlotMap::Slot* slot = storage_.Find(key);
  return slot != nullptr ? *slot : Load(key);
}

void StateObject::Change(SlotMap::Slot& slot, const common::Hash& value) {
  // Journaled first, since Write overwrites slot.value.
  db_->journal_.push_back(StorageChange{address_, slot.key, slot.value});
  Write(slot, value);
}

// Inserts without reading the trie, as the value is overwritten at once.
void StateObject::setState(const common::Hash& key, const common::Hash& value) { Write(storage_.Insert(key), value); }

void StateObject::MarkSuicided() {
  suicided = true;
  MarkDirty();
}

void StateObject::UpdateTrie() {
  trie::SecureTrie& t = GetTrie();
  for (const common::Hash& key : dirty_slots_) {
    // Find cannot return null: queued keys come from cached slots, and the map never drops single
    // entries.
    SlotMap::Slot& slot = *storage_.Find(key);
    slot.dirty = false;
    const common::Hash& value = slot.value;
    if (value.IsZero()) {
      SetError(t.TryDelete(key));
      continue;
    }
    // The value without its leading zero bytes, as an RLP string.
    const auto first = std::find_if(value.begin(), value.end(), [](uint8_t b) { return b != 0; });
    // A value of 256 is cut to the bytes 01 00 and encoded as 82 01 00; a value of 5 is the single
    // byte 05.
    rlp::Bytes enc;
    rlp::Writer w(enc);
    w.AppendString(std::span<const uint8_t>(first, value.end()));
    SetError(t.TryUpdate(key, enc));
  }
  dirty_slots_.clear();
}

void StateObject::UpdateRoot() {
  UpdateTrie();
  data_.Root = trie_->Hash();
}

support::Error StateObject::CommitTrie(ethdb::Putter& w) {
  UpdateTrie();
  // Checked before CommitTo, so nothing is written to w after a failed read or trie update, and
  // the old Root stays.
  if (db_err_) return db_err_;
  auto root = trie_->CommitTo(w);
  if (!root) return root.error();
  data_.Root = *root;
  return {};
}

}  // namespace tarncore::core::state
