// AccessList: the accounts and storage slots a transaction has accessed
// (EIP-2929). An address may be listed without slots; a listed slot's
// address is always listed. The StateDB journals every addition and undoes
// it with Delete*, newest first.
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "tarncore/common/types.h"

namespace tarncore::core::state {

class AccessList {
 public:
  bool ContainsAddress(const common::Address& addr) const { return entries_.contains(addr); }
  bool ContainsSlot(const common::Address& addr, const common::Hash& slot) const {
    const auto it = entries_.find(addr);
    return it != entries_.end() && it->second.contains(slot);
  }
  // Whether the address was added (false: it was listed).
  bool AddAddress(const common::Address& addr) { return entries_.try_emplace(addr).second; }
  // Whether the address and whether the slot were added.
  std::pair<bool, bool> AddSlot(const common::Address& addr, const common::Hash& slot) {
    auto [it, address_added] = entries_.try_emplace(addr);
    return {address_added, it->second.insert(slot).second};
  }
  // Undo: the address must have no slots left.
  void DeleteAddress(const common::Address& addr) { entries_.erase(addr); }
  void DeleteSlot(const common::Address& addr, const common::Hash& slot) {
    const auto it = entries_.find(addr);
    if (it != entries_.end()) it->second.erase(slot);
  }
  void Clear() { entries_.clear(); }

 private:
  std::unordered_map<common::Address, std::unordered_set<common::Hash>> entries_;
};

}  // namespace tarncore::core::state
