/*
 * Watches each opcode before it takes its operands and records the address or slot it is about to
 * access. Three containers grow in step: index_ maps an address to its place i in list_, and
 * slots_[i] holds the slots already in list_[i], which keeps the output free of duplicates and in
 * first-touched order.
 */
#include "tarncore/internal/ethapi/access_list_tracer.h"

#include "tarncore/core/vm/contract.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/stack.h"

namespace tarncore::internal::ethapi {

namespace {

common::Address ToAddress(const support::Uint256& v) {
  // A stack word has 32 bytes and an address is its last 20, so the first 12 are dropped.
  const auto b = v.Bytes32();
  return common::BytesToAddress(std::span(b).subspan(12));
}

}  // namespace

AccessListTracer::AccessListTracer(const core::types::AccessList& list, const common::Address& from,
                                   const common::Address& to)
    : from_(from), to_(to) {
  for (const auto& entry : list) {
    AddAddress(entry.Address);
    for (const auto& slot : entry.StorageKeys) AddSlot(entry.Address, slot);
  }
}

void AccessListTracer::AddAddress(const common::Address& addr) {
  // The size before the push is the new entry's index. A known address changes nothing.
  if (!index_.emplace(addr, list_.size()).second) return;
  list_.push_back({addr, {}});
  slots_.emplace_back();
}

void AccessListTracer::AddSlot(const common::Address& addr, const common::Hash& slot) {
  AddAddress(addr);
  const size_t i = index_.at(addr);
  if (slots_[i].insert(slot).second) list_[i].StorageKeys.push_back(slot);
}

support::Error AccessListTracer::CaptureState(core::vm::EVM& env, uint64_t, core::vm::OpCode op, uint64_t, uint64_t,
                                              const core::vm::Memory&, const core::vm::Stack& stack,
                                              const core::vm::Contract& contract, int, const support::Error&) {
  using namespace core::vm;
  // Storage accesses bypass this filter: a warm address does not make its slots warm, so from_ or
  // to_ is listed once its storage is used.
  const auto touch = [&](const common::Address& addr) {
    if (addr != from_ && addr != to_ && env.Precompile(addr) == nullptr) AddAddress(addr);
  };
  switch (op) {
    case SLOAD:
    case SSTORE:
      if (stack.Len() >= 1) AddSlot(contract.Address(), common::Hash(stack.Back(0).Bytes32()));
      break;
    case BALANCE:
    case EXTCODESIZE:
    case EXTCODECOPY:
    case EXTCODEHASH:
    case SELFDESTRUCT:
      if (stack.Len() >= 1) touch(ToAddress(stack.Back(0)));
      break;
    case CALL:
    case CALLCODE:
    case DELEGATECALL:
    case STATICCALL:
      // The call opcodes have gas on top of the stack and the address second.
      if (stack.Len() >= 2) touch(ToAddress(stack.Back(1)));
      break;
    default:
      break;
  }
  return {};
}

}  // namespace tarncore::internal::ethapi
