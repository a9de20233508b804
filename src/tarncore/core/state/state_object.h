// StateObject: one live account of a StateDB, with its storage and code
// caches. Changes made through the capitalised setters are journaled in the
// owning StateDB; the lower-case ones (used by undo) are not.
#pragma once

#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "support/error.h"
#include "tarncore/core/state/account.h"
#include "tarncore/core/state/slot_map.h"
#include "tarncore/trie/secure_trie.h"

namespace tarncore::core::state {

class StateDB;

class StateObject {
 public:
  // dirty_callback: whether the first change should add the address to
  // the StateDB's dirty set (false for objects already marked dirty).
  StateObject(StateDB* db, const common::Address& address, Account data);
  StateObject(const StateObject&) = delete;
  StateObject& operator=(const StateObject&) = delete;

  // A copy bound to db, for StateDB::Copy.
  std::shared_ptr<StateObject> DeepCopy(StateDB* db) const;

  const common::Address& Address() const { return address_; }
  const Account& data() const { return data_; }
  // Nonce 0, balance 0 and no code.
  bool Empty() const;

  const support::BigInt& Balance() const { return data_.Balance; }
  void AddBalance(const support::BigInt& amount);
  void SubBalance(const support::BigInt& amount);
  void SetBalance(const support::BigInt& amount);
  void setBalance(support::BigInt amount);

  uint64_t Nonce() const { return data_.Nonce; }
  void SetNonce(uint64_t nonce);
  void setNonce(uint64_t nonce);

  common::Hash CodeHash() const { return common::BytesToHash(data_.CodeHash); }
  // The code, loaded from the database on first use (none: empty).
  const std::vector<uint8_t>& Code();
  bool CodeLoaded() const { return code_.has_value(); }
  void SetCode(const common::Hash& hash, std::vector<uint8_t> code);
  void setCode(const common::Hash& hash, std::optional<std::vector<uint8_t>> code);

  // A slot already read or written is served from the cache; any other is
  // read from the storage trie once (zero included) and cached.
  common::Hash GetState(const common::Hash& key) {
    if (const SlotMap::Slot* s = storage_.Find(key)) return s->value;
    return Load(key).value;
  }
  // The slot's value when the running transaction began, as far as the
  // transaction wrote it with SetStateRecording.
  common::Hash GetCommittedState(const common::Hash& key);
  // Whether any slot is non-zero.
  bool HasStorage();
  // Sets the slot and returns its previous value.
  common::Hash SetState(const common::Hash& key, const common::Hash& value);
  // SetState that first records the slot's value at the start of the
  // transaction, for GetCommittedState (net SSTORE metering): the entry
  // written (good until the next slot is cached), the value before and the
  // value at the start.
  struct RecordedWrite {
    SlotMap::Slot* slot;
    common::Hash prev;
    common::Hash original;
  };
  RecordedWrite SetStateRecording(const common::Hash& key, const common::Hash& value);
  void setState(const common::Hash& key, const common::Hash& value);

  // EIP-158 touch of an empty account (journaled).
  void Touch();
  void MarkSuicided();

  // The storage trie, opened on first use.
  trie::SecureTrie& GetTrie();
  // Writes the dirty storage into the storage trie.
  void UpdateTrie();
  // UpdateTrie, then the storage root into the account record.
  void UpdateRoot();
  // UpdateTrie, then commits the storage trie to w; the first recorded
  // database error fails it.
  support::Error CommitTrie(ethdb::Putter& w);

  const support::Error& db_err() const { return db_err_; }
  // The slots read or written so far.
  const SlotMap& storage() const { return storage_; }

  // Flags, read and set by the StateDB.
  bool suicided = false;
  bool touched = false;
  bool deleted = false;
  bool dirty_code = false;
  // The StateDB's access epoch in which the address was found in the
  // accessed set (EIP-2929): a cache of that set, as on the slots. Any
  // other value says nothing.
  uint32_t warm = 0;

 private:
  friend class StateDB;
  void SetError(support::Error err);
  void MarkDirty();
  // Reads the slot from the storage trie into the cache.
  SlotMap::Slot& Load(const common::Hash& key);
  // The cached entry of the slot, read from the trie first when missing.
  SlotMap::Slot& Entry(const common::Hash& key);
  // Sets a cached slot's value and queues it for the storage trie.
  void Write(SlotMap::Slot& slot, const common::Hash& value);
  // Write, journaled.
  void Change(SlotMap::Slot& slot, const common::Hash& value);

  const common::Address address_;
  Account data_;
  StateDB* db_;
  support::Error db_err_;  // the first database error met
  std::optional<trie::SecureTrie> trie_;
  std::optional<std::vector<uint8_t>> code_;
  SlotMap storage_;
  // The slots marked dirty in storage_, in the order they were first written.
  std::vector<common::Hash> dirty_slots_;
  // The values slots had before the transaction numbered epoch (the
  // StateDB's count) first wrote them with SetStateRecording.
  struct Original {
    common::Hash value;
    uint64_t epoch = 0;
  };
  std::unordered_map<common::Hash, Original> originals_;
  // Whether the first change still has to add the address to the dirty set.
  bool on_dirty_ = true;
  // The StateDB's stale epoch in which this object was last added to its
  // stale set (0: never).
  uint64_t stale_epoch_ = 0;
};

}  // namespace tarncore::core::state
