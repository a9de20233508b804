// StateDB: the world state as execution sees it.
//
// Accounts live in a secure trie over the key-value store; live objects are
// cached, every change is journaled so nested calls can be undone
// (Snapshot / RevertToSnapshot), and the logs, the refund counter and the
// hash preimages of the running transaction are collected here.
//
// A StateDB is not safe for concurrent use. New, Reset, Copy and the
// remembering of committed tries take an internal lock among themselves;
// everything else must be serialised by the caller. A Copy shares no mutable
// structure with its source except the (internally locked) code-size cache,
// so it may be handed to another thread.
#pragma once

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "support/json_writer.h"
#include "support/lru_cache.h"
#include "support/result.h"
#include "tarncore/core/state/access_list.h"
#include "tarncore/core/state/journal.h"
#include "tarncore/core/state/state_object.h"
#include "tarncore/core/state/transient_storage.h"
#include "tarncore/core/types/log.h"
#include "tarncore/core/vm/state_db.h"
#include "tarncore/ethdb/database.h"

namespace tarncore::core::state {

// The whole state, for debugging (JSON names as noted).
struct DumpAccount {
  std::string Balance;  // "balance", decimal
  uint64_t Nonce = 0;   // "nonce"
  std::string Root;     // "root", hex
  std::string CodeHash; // "codeHash", hex
  std::string Code;     // "code", hex
  std::map<std::string, std::string> Storage;  // "storage", hex → hex
};
struct Dump {
  std::string Root;  // "root", hex without 0x
  std::map<std::string, DumpAccount> Accounts;  // "accounts", by address hex
};
// The JSON form, compact.
void ToJson(support::JsonWriter& w, const Dump& dump);

// The virtual machine's view of the state (vm::StateDB) is implemented
// here; the class is final, so calls on it directly are not virtual.
class StateDB final : public vm::StateDB {
 public:
  // Opens the state at root in db (which must outlive it). A missing root
  // node is an error.
  static support::Result<std::unique_ptr<StateDB>> New(const common::Hash& root, ethdb::Database* db);
  StateDB(const StateDB&) = delete;
  StateDB& operator=(const StateDB&) = delete;

  // A fresh state at root sharing the database and the code-size cache,
  // reusing a remembered committed trie when one has that root.
  support::Result<std::unique_ptr<StateDB>> New(const common::Hash& root);
  // Reopens this state at root and clears everything in memory (remembered
  // tries and the snapshot counter stay).
  support::Error Reset(const common::Hash& root);
  // An independent copy.
  std::unique_ptr<StateDB> Copy();

  // Accounts.
  void CreateAccount(const common::Address& addr) override;
  void CreateContractAccount(const common::Address& addr) override;
  bool Exist(const common::Address& addr) override;
  bool Empty(const common::Address& addr) override;
  support::BigInt GetBalance(const common::Address& addr) override;
  uint64_t GetNonce(const common::Address& addr) override;
  std::vector<uint8_t> GetCode(const common::Address& addr) override;
  std::span<const uint8_t> CodeView(const common::Address& addr) override;
  size_t GetCodeSize(const common::Address& addr) override;
  common::Hash GetCodeHash(const common::Address& addr) override;
  common::Hash GetState(const common::Address& addr, const common::Hash& key) override {
    StateObject* obj = GetStateObject(addr);
    return obj != nullptr ? obj->GetState(key) : common::Hash();
  }
  void AddBalance(const common::Address& addr, const support::BigInt& amount) override;
  void SubBalance(const common::Address& addr, const support::BigInt& amount) override;
  void SetBalance(const common::Address& addr, const support::BigInt& amount);
  void SetNonce(const common::Address& addr, uint64_t nonce) override;
  void SetCode(const common::Address& addr, std::vector<uint8_t> code) override;
  // Returns the slot's previous value.
  common::Hash SetState(const common::Address& addr, const common::Hash& key, const common::Hash& value) override;
  SlotWrite StoreState(const common::Address& addr, const common::Hash& key, const common::Hash& value,
                       bool access) override;
  common::Hash GetCommittedState(const common::Address& addr, const common::Hash& key) override {
    StateObject* obj = GetStateObject(addr);
    return obj != nullptr ? obj->GetCommittedState(key) : common::Hash();
  }
  bool HasStorage(const common::Address& addr) override {
    StateObject* obj = GetStateObject(addr);
    return obj != nullptr && obj->HasStorage();
  }
  // Transient storage and the contracts created by the running transaction;
  // both are emptied when it ends.
  common::Hash GetTransientState(const common::Address& addr, const common::Hash& key) override {
    return transient_.Get(addr, key);
  }
  void SetTransientState(const common::Address& addr, const common::Hash& key, const common::Hash& value) override;
  bool CreatedInTransaction(const common::Address& addr) const override { return created_.contains(addr); }

  // Marks the account self-destructed and zeroes its balance; false when it
  // does not exist.
  bool Suicide(const common::Address& addr) override;
  bool HasSuicided(const common::Address& addr) override;

  // Refunds, logs and preimages of the running transaction.
  void AddRefund(const support::BigInt& gas) override;
  // Stops the process when the counter would go below zero.
  void SubRefund(const support::BigInt& gas) override;
  const support::BigInt& GetRefund() const override { return refund_; }
  void Prepare(const common::Hash& thash, const common::Hash& bhash, int ti);
  void AddLog(types::LogPtr log) override;
  std::vector<types::LogPtr> GetLogs(const common::Hash& txhash) const;
  std::vector<types::LogPtr> Logs() const;
  void AddPreimage(const common::Hash& hash, std::span<const uint8_t> preimage) override;
  const std::unordered_map<common::Hash, std::vector<uint8_t>>& Preimages() const { return preimages_; }

  // The accessed accounts and slots (EIP-2929).
  void PrepareAccessList() override;
  // The account asked about last answers from its own mark when it has one
  // (a call names the callee it has just left).
  bool AddressInAccessList(const common::Address& addr) const override {
    StateObject* obj = Latest(addr);
    if (obj != nullptr && obj->warm == access_epoch_) return true;
    if (!access_list_.ContainsAddress(addr)) return false;
    if (obj != nullptr) obj->warm = access_epoch_;
    return true;
  }
  bool SlotInAccessList(const common::Address& addr, const common::Hash& slot) const override {
    return access_list_.ContainsSlot(addr, slot);
  }
  void AddAddressToAccessList(const common::Address& addr) override;
  void AddSlotToAccessList(const common::Address& addr, const common::Hash& slot) override;
  bool AccessSlot(const common::Address& addr, const common::Hash& slot) override;
  common::Hash GetStateAccessed(const common::Address& addr, const common::Hash& key, bool& warm) override;
  // A slot of the account asked about last, cached and marked warm in this
  // transaction: one lookup, and no call, so the caller's registers stay.
  const common::Hash* WarmState(const common::Address& addr, const common::Hash& key) override {
    const StateObject* obj = Latest(addr);
    if (obj == nullptr || obj->deleted) [[unlikely]]
      return nullptr;
    const SlotMap::Slot* s = obj->storage_.Find(key);
    return s != nullptr && s->warm == access_epoch_ ? &s->value : nullptr;
  }

  // Nested undo.
  int Snapshot() override;
  // Stops the process with "revision id %v cannot be reverted" for an
  // unknown or already reverted id.
  void RevertToSnapshot(int revid) override;

  // Applies pending changes to the tries and returns the state root.
  common::Hash IntermediateRoot(bool delete_empty_objects);
  // Writes everything into w.
  support::Result<common::Hash> CommitTo(ethdb::Putter& w, bool delete_empty_objects);
  // CommitTo a new batch, then writes the batch.
  support::Result<common::Hash> Commit(bool delete_empty_objects);
  // CommitTo a new batch, returned unwritten.
  support::Result<std::pair<common::Hash, std::unique_ptr<ethdb::Batch>>> CommitBatch(bool delete_empty_objects);
  void DeleteSuicides();
  void Finalise();
  // Ends a transaction without computing a root (receipts carry a status
  // from Byzantium on): self-destructed accounts, and touched empty ones
  // when delete_empty_objects, are removed; the journal, the refund
  // counter and the transaction's transient storage are cleared. The root is computed later, once for the block.
  void FinaliseTx(bool delete_empty_objects);

  // Object access.
  StateObject* GetOrNewStateObject(const common::Address& addr);
  void MarkStateObjectDirty(const common::Address& addr);
  // A copy of the account's storage trie with its pending writes applied.
  std::optional<trie::SecureTrie> StorageTrie(const common::Address& addr);
  // Calls visit(key, value) for each storage slot of the account.
  void ForEachStorage(const common::Address& addr,
                      const std::function<bool(const common::Hash&, const common::Hash&)>& visit) override;
  Dump RawDump();
  // RawDump, or nothing once its texts would pass max_bytes.
  std::optional<Dump> RawDump(size_t max_bytes);
  // RawDump as JSON indented by four spaces.
  std::string DumpJSON();

  ethdb::Database* Database() const { return db_; }
  const trie::SecureTrie& AccountTrie() const { return trie_; }

 private:
  friend class StateObject;
  using CodeSizeCache = support::LruCache<common::Hash, size_t>;

  StateDB(ethdb::Database* db, trie::SecureTrie tr, std::shared_ptr<CodeSizeCache> code_sizes);
  // The live object of addr, null when there is none (or it was deleted).
  StateObject* GetStateObject(const common::Address& addr) {
    if (StateObject* obj = Latest(addr)) [[likely]]
      return obj->deleted ? nullptr : obj;
    return FindStateObject(addr);
  }
  // The object of addr when it is the one found last.
  StateObject* Latest(const common::Address& addr) const {
    return recent_[0].object != nullptr && recent_[0].address == addr ? recent_[0].object : nullptr;
  }
  // The rest of GetStateObject: the one found before the last, the map,
  // the trie.
  StateObject* FindStateObject(const common::Address& addr);
  std::shared_ptr<StateObject> CreateObject(const common::Address& addr, std::shared_ptr<StateObject>* prev,
                                            bool revert_untouched = false);
  void SetStateObject(std::shared_ptr<StateObject> obj);
  void UpdateStateObject(StateObject& obj);
  void DeleteStateObject(StateObject& obj);
  void ClearJournalAndRefund();
  void ClearStale();
  void Undo(const JournalEntry& e);
  support::Result<trie::SecureTrie> OpenTrie(const common::Hash& root);  // REQUIRES: lock_ held
  void PushTrie(const trie::SecureTrie& t);

  ethdb::Database* const db_;
  trie::SecureTrie trie_;
  std::shared_ptr<CodeSizeCache> code_size_cache_;

  std::mutex lock_;  // for New, Reset, Copy and past_tries_
  std::vector<std::shared_ptr<const trie::SecureTrie>> past_tries_;  // newest last

  std::unordered_map<common::Address, std::shared_ptr<StateObject>> state_objects_;
  std::unordered_set<common::Address> state_objects_dirty_;
  std::unordered_set<common::Address> state_objects_destructed_;
  // Objects changed since the last IntermediateRoot: only these can differ
  // from what the account trie holds, so only these are rewritten. The
  // epoch counts the times the set was emptied; an object remembers the
  // epoch it was last added in, so repeated changes skip the set.
  std::unordered_set<common::Address> stale_;
  uint64_t stale_epoch_ = 1;
  // The two objects found last, newest first (deleted is checked on use),
  // so that runs of accesses to one account, or to two in turn (a call's
  // caller and callee), skip the map. Emptied whenever an entry of
  // state_objects_ is replaced or removed.
  struct RecentObject {
    common::Address address;
    StateObject* object = nullptr;
  };
  std::array<RecentObject, 2> recent_{};

  support::BigInt refund_;
  // Counts transactions: a slot written under another count has not been
  // written by the running transaction (SlotMap::Slot::epoch).
  uint64_t tx_epoch_ = 1;
  common::Hash thash_, bhash_;
  int tx_index_ = 0;
  std::unordered_map<common::Hash, std::vector<types::LogPtr>> logs_;
  uint32_t log_size_ = 0;
  std::unordered_map<common::Hash, std::vector<uint8_t>> preimages_;
  AccessList access_list_;
  // Counts PrepareAccessList calls: a slot entry marked with the current
  // count is in access_list_ (SlotMap::Slot::warm).
  uint32_t access_epoch_ = 1;
  TransientStorage transient_;
  std::unordered_set<common::Address> created_;

  std::vector<JournalEntry> journal_;
  struct Revision {
    int id;
    size_t journal_index;
  };
  std::vector<Revision> valid_revisions_;
  int next_revision_id_ = 0;
};

}  // namespace tarncore::core::state
