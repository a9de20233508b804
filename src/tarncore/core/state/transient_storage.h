// TransientStorage: the slots of EIP-1153, per account, that live for one
// transaction. A slot never written reads zero; one written back to zero is
// dropped. The StateDB journals every write and undoes it with Set.
#pragma once

#include <unordered_map>

#include "tarncore/common/types.h"

namespace tarncore::core::state {

class TransientStorage {
 public:
  common::Hash Get(const common::Address& addr, const common::Hash& key) const {
    const auto account = slots_.find(addr);
    if (account == slots_.end()) return {};
    const auto slot = account->second.find(key);
    return slot == account->second.end() ? common::Hash() : slot->second;
  }
  // Returns the slot's previous value.
  common::Hash Set(const common::Address& addr, const common::Hash& key, const common::Hash& value) {
    if (value.IsZero()) {
      const auto account = slots_.find(addr);
      if (account == slots_.end()) return {};
      const auto slot = account->second.find(key);
      if (slot == account->second.end()) return {};
      const common::Hash prev = slot->second;
      account->second.erase(slot);
      if (account->second.empty()) slots_.erase(account);
      return prev;
    }
    common::Hash& slot = slots_[addr][key];
    const common::Hash prev = slot;
    slot = value;
    return prev;
  }
  bool Empty() const { return slots_.empty(); }
  void Clear() { slots_.clear(); }

 private:
  std::unordered_map<common::Address, std::unordered_map<common::Hash, common::Hash>> slots_;
};

}  // namespace tarncore::core::state
