// Contract: one running frame's code, input, gas and identities.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/uint256.h"
#include "tarncore/common/types.h"

namespace tarncore::core::vm {

using support::Uint256;
class Contract;

// Anything with an address that can make or receive a call.
class ContractRef {
 public:
  virtual const common::Address& Address() const = 0;
  // The running frame behind this reference, if it is one.
  virtual const Contract* AsContract() const { return nullptr; }

 protected:
  ~ContractRef() = default;
};

// A plain address used as a ContractRef.
class AccountRef final : public ContractRef {
 public:
  explicit AccountRef(const common::Address& addr) : addr_(addr) {}
  const common::Address& Address() const override { return addr_; }

 private:
  common::Address addr_;
};

class Contract final : public ContractRef {
 public:
  // caller made the call; object is the account whose storage and balance
  // the frame acts on.
  Contract(const ContractRef& caller, const ContractRef& object, const Uint256& value, uint64_t gas);
  // Code may point into the frame's own storage.
  Contract(const Contract&) = delete;
  Contract& operator=(const Contract&) = delete;

  // Turns this frame into a delegate call: the caller address and value
  // become those of the calling frame, which must be a Contract.
  Contract& AsDelegate();

  // The opcode (byte) at n; STOP (0) past the end of the code.
  uint8_t GetOp(uint64_t n) const { return n < Code.size() ? Code[n] : 0; }
  uint8_t GetByte(uint64_t n) const { return GetOp(n); }

  const common::Address& Caller() const { return CallerAddress; }
  // Subtracts gas and returns true when enough is left; otherwise changes
  // nothing and returns false.
  bool UseGas(uint64_t gas) {
    if (Gas < gas) return false;
    Gas -= gas;
    return true;
  }
  const common::Address& Address() const override { return self_; }
  const Contract* AsContract() const override { return this; }
  const Uint256& Value() const { return value_; }
  const ContractRef& CallerRef() const { return *caller_; }

  // Code the frame keeps itself (a creation's init code).
  void SetCode(const common::Hash& hash, std::vector<uint8_t> code) {
    owned_code_ = std::move(code);
    Code = owned_code_;
    CodeHash = hash;
  }
  // The code at addr as the state holds it, which outlives the frame
  // (StateDB::CodeView).
  void SetCallCode(const common::Address& addr, const common::Hash& hash, std::span<const uint8_t> code) {
    Code = code;
    CodeHash = hash;
    CodeAddr = addr;
  }

  common::Address CallerAddress;
  std::span<const uint8_t> Code;
  common::Hash CodeHash;
  std::optional<common::Address> CodeAddr;  // absent for creation code
  std::span<const uint8_t> Input;
  uint64_t Gas = 0;
  bool DelegateCall = false;

 private:
  const ContractRef* caller_;
  common::Address self_;
  Uint256 value_;
  std::vector<uint8_t> owned_code_;
};

// The jump-destination bit vector of code: len/8 + 1 bytes, bit pc%8 of
// byte pc/8 set for every JUMPDEST that is not PUSH data.
std::vector<uint8_t> CodeBitmap(std::span<const uint8_t> code);

}  // namespace tarncore::core::vm
