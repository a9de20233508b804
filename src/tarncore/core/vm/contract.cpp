/*
 * Sets up a call frame, can turn it into a delegate call that takes over the calling frame's
 * caller and value, and maps the valid jump targets of code.
 */
#include "tarncore/core/vm/contract.h"

#include "support/panic.h"
#include "tarncore/core/vm/opcodes.h"

namespace tarncore::core::vm {

Contract::Contract(const ContractRef& caller, const ContractRef& object, const Uint256& value, uint64_t gas)
    : CallerAddress(caller.Address()), Gas(gas), caller_(&caller), self_(object.Address()), value_(value) {}

Contract& Contract::AsDelegate() {
  const Contract* parent = caller_->AsContract();
  if (parent == nullptr) support::Panic("delegate call from a caller that is not a running contract");
  DelegateCall = true;
  CallerAddress = parent->CallerAddress;
  value_ = parent->value_;
  return *this;
}

std::vector<uint8_t> CodeBitmap(std::span<const uint8_t> code) {
  std::vector<uint8_t> bits(code.size() / 8 + 1);
  for (size_t pc = 0; pc < code.size(); ++pc) {
    const uint8_t op = code[pc];
    if (op == JUMPDEST) {
      bits[pc / 8] |= static_cast<uint8_t>(1u << (pc % 8));
    } else if (op >= PUSH1 && op <= PUSH32) {
      // Skips PUSH data: for a PUSH2 at 4 this adds 2 and the loop's own step 1, so scanning
      // resumes at 7.
      pc += op - PUSH1 + 1;
    }
  }
  return bits;
}

}  // namespace tarncore::core::vm
