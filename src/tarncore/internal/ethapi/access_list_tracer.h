// AccessListTracer: the accounts and storage slots a run touches, as the
// access list (EIP-2930) that would have them warm from the start
// (eth_createAccessList). Accesses in frames that revert count too: their
// gas is paid all the same.
#pragma once

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "tarncore/common/types.h"
#include "tarncore/core/types/access_list.h"
#include "tarncore/core/vm/interpreter.h"

namespace tarncore::internal::ethapi {

class AccessListTracer final : public core::vm::Tracer {
 public:
  // Starts from `list`; the sender, the recipient (or the created
  // contract) and the precompiled contracts are warm anyway and are never
  // added.
  AccessListTracer(const core::types::AccessList& list, const common::Address& from, const common::Address& to);

  support::Error CaptureState(core::vm::EVM& env, uint64_t pc, core::vm::OpCode op, uint64_t gas, uint64_t cost,
                              const core::vm::Memory& memory, const core::vm::Stack& stack,
                              const core::vm::Contract& contract, int depth, const support::Error& err) override;

  // The entries in the order first touched, each with its slots in that
  // order.
  const core::types::AccessList& List() const { return list_; }

 private:
  void AddAddress(const common::Address& addr);
  void AddSlot(const common::Address& addr, const common::Hash& slot);

  common::Address from_, to_;
  core::types::AccessList list_;
  // Each listed address's place in list_, and the slots of each entry.
  std::unordered_map<common::Address, size_t> index_;
  std::vector<std::unordered_set<common::Hash>> slots_;
};

}  // namespace tarncore::internal::ethapi
