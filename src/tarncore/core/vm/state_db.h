// StateDB: the world state as the virtual machine sees it.
//
// The operations instructions and message calls need: accounts (balance,
// nonce, code, existence), storage slots, self-destructs, the refund
// counter, logs, preimages and nested undo points. core/state's StateDB is
// the implementation; the virtual machine knows only this interface.
//
// The implementation is a final class, so callers holding it by its own
// type call it directly; the machine pays one indirect call per access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "support/big_int.h"
#include "tarncore/common/types.h"
#include "tarncore/core/types/log.h"

namespace tarncore::core::vm {

class StateDB {
 public:
  // Accounts.
  virtual void CreateAccount(const common::Address& addr) = 0;
  // CreateAccount for a contract creation from Byzantium on: when the
  // creation is taken back, an account that was there is left as untouched
  // as it was (the EIP158 clearing does not remove it for the attempt). The
  // account counts as created in the running transaction.
  virtual void CreateContractAccount(const common::Address& addr) = 0;
  virtual bool Exist(const common::Address& addr) = 0;
  // No code, a zero nonce and a zero balance (the emptiness of EIP158).
  virtual bool Empty(const common::Address& addr) = 0;
  virtual support::BigInt GetBalance(const common::Address& addr) = 0;
  virtual void AddBalance(const common::Address& addr, const support::BigInt& amount) = 0;
  virtual void SubBalance(const common::Address& addr, const support::BigInt& amount) = 0;
  virtual uint64_t GetNonce(const common::Address& addr) = 0;
  virtual void SetNonce(const common::Address& addr, uint64_t nonce) = 0;
  virtual std::vector<uint8_t> GetCode(const common::Address& addr) = 0;
  // The code at addr without a copy. It stays good until the account's code
  // is set, the account is created anew or the transaction ends: a frame
  // runs its code from here, since what the frame changes lands in the
  // journal after it and a re-created account is a new object.
  virtual std::span<const uint8_t> CodeView(const common::Address& addr) = 0;
  virtual size_t GetCodeSize(const common::Address& addr) = 0;
  virtual common::Hash GetCodeHash(const common::Address& addr) = 0;
  virtual void SetCode(const common::Address& addr, std::vector<uint8_t> code) = 0;

  // Storage. SetState returns the slot's previous value. Under net SSTORE
  // metering every write is a StoreState, and GetCommittedState is the
  // value the slot had when the running transaction began.
  virtual common::Hash GetState(const common::Address& addr, const common::Hash& key) = 0;
  // A write under net metering, with what its price needs, in one call: the
  // slot's value before, its value when the transaction began and, with
  // access (EIP-2929), whether it was cold (it is listed now, as
  // AccessSlot does).
  struct SlotWrite {
    common::Hash prev;
    common::Hash original;
    bool cold = false;
  };
  virtual SlotWrite StoreState(const common::Address& addr, const common::Hash& key, const common::Hash& value,
                               bool access) = 0;
  virtual common::Hash GetCommittedState(const common::Address& addr, const common::Hash& key) = 0;
  // Whether the account holds any non-zero slot (EIP-7610).
  virtual bool HasStorage(const common::Address& addr) = 0;
  virtual common::Hash SetState(const common::Address& addr, const common::Hash& key, const common::Hash& value) = 0;
  // Calls visit(key, value) for each slot of the account (what it returns
  // is not used).
  virtual void ForEachStorage(const common::Address& addr,
                              const std::function<bool(const common::Hash&, const common::Hash&)>& visit) = 0;

  // Transient storage (EIP-1153): slots that read zero until written, last
  // until the running transaction ends, and are journaled like storage.
  virtual common::Hash GetTransientState(const common::Address& addr, const common::Hash& key) = 0;
  virtual void SetTransientState(const common::Address& addr, const common::Hash& key,
                                 const common::Hash& value) = 0;

  // Whether the running transaction created the account (a creation that
  // was taken back does not count), for EIP-6780's SELFDESTRUCT.
  virtual bool CreatedInTransaction(const common::Address& addr) const = 0;

  // Marks the account self-destructed and zeroes its balance; false when it
  // does not exist.
  virtual bool Suicide(const common::Address& addr) = 0;
  virtual bool HasSuicided(const common::Address& addr) = 0;

  // The refund counter, logs and preimages of the running transaction.
  virtual void AddRefund(const support::BigInt& gas) = 0;
  // Takes gas back from the counter, which never goes below zero.
  virtual void SubRefund(const support::BigInt& gas) = 0;
  virtual const support::BigInt& GetRefund() const = 0;
  virtual void AddLog(types::LogPtr log) = 0;
  virtual void AddPreimage(const common::Hash& hash, std::span<const uint8_t> preimage) = 0;

  // The accounts and slots the running transaction has accessed (EIP-2929,
  // from Berlin on). Additions are journaled: a reverted frame takes back
  // what it added. PrepareAccessList empties both sets for a new
  // transaction; it is not journaled.
  virtual void PrepareAccessList() = 0;
  virtual bool AddressInAccessList(const common::Address& addr) const = 0;
  virtual bool SlotInAccessList(const common::Address& addr, const common::Hash& slot) const = 0;
  virtual void AddAddressToAccessList(const common::Address& addr) = 0;
  // Adds the address too when it is not there.
  virtual void AddSlotToAccessList(const common::Address& addr, const common::Hash& slot) = 0;
  // Adds the slot; whether it was cold (not there before).
  virtual bool AccessSlot(const common::Address& addr, const common::Hash& slot) = 0;
  // GetState and SlotInAccessList in one lookup; adds nothing.
  virtual common::Hash GetStateAccessed(const common::Address& addr, const common::Hash& key, bool& warm) = 0;
  // The value of a slot the running transaction has accessed, when the
  // state can tell at once; null when it cannot (the slot may be cold, or
  // warm but not at hand), and GetStateAccessed answers. A warm SLOAD is one
  // of these. The value is good until the state next changes.
  virtual const common::Hash* WarmState(const common::Address& addr, const common::Hash& key) = 0;

  // Nested undo: RevertToSnapshot(id) takes back every change made since
  // Snapshot returned id.
  virtual int Snapshot() = 0;
  virtual void RevertToSnapshot(int revid) = 0;

 protected:
  ~StateDB() = default;
};

}  // namespace tarncore::core::vm
