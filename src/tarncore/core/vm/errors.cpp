/*
 * Builds the errors whose text carries values from the failing instruction. Each call makes a new
 * error, so callers recognise these by text, not by comparison with a constant as for those in
 * errors.h.
 */
#include "tarncore/core/vm/errors.h"

#include "support/go_format.h"
#include "tarncore/core/vm/opcodes.h"

namespace tarncore::core::vm {

support::Error ErrInvalidOpcode(uint8_t op) {
  // The cast makes the byte format as a number: 0xfe gives "invalid opcode 0xfe".
  return support::Error::New(support::GoFormat("invalid opcode 0x%x", static_cast<int>(op)));
}

support::Error ErrInvalidJump(uint8_t op_at_dest, const std::string& dest) {
  return support::Error::New(support::GoFormat("invalid jump destination (%v) %v",
                                               OpCodeString(static_cast<OpCode>(op_at_dest)), dest));
}

support::Error ErrStackUnderflow(size_t height, int required) {
  return support::Error::New(support::GoFormat("stack underflow (%d <=> %d)", height, required));
}

support::Error ErrStackLimit(size_t height, int limit) {
  return support::Error::New(support::GoFormat("stack limit reached %d (%d)", height, limit));
}

}  // namespace tarncore::core::vm
