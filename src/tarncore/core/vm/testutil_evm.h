// Test helpers for the virtual machine: bytecode written as hex text and
// glued with +, a fresh in-memory world state per test, and an EVM for each
// rule set that runs code as a message call.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex.h"
#include "support/uint256.h"
#include "tarncore/common/types.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/core/vm/logger.h"
#include "tarncore/core/vm/opcodes.h"
#include "tarncore/core/vm/transfer.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/params/config.h"

namespace tarncore::core::vm::testutil {

using support::Uint256;

// In params::Fork's order. A configuration schedules the rule sets through
// Berlin; a Machine runs the later ones under their own rules.
enum class Fork {
  kFrontier, kHomestead, kEIP150, kEIP158, kByzantium, kConstantinople, kPetersburg, kIstanbul, kBerlin,
  kLondon, kParis, kShanghai, kCancun, kPrague, kOsaka,
};
// The rule sets up to EIP158.
inline constexpr Fork kAllForks[] = {Fork::kFrontier, Fork::kHomestead, Fork::kEIP150, Fork::kEIP158};

inline const char* ForkName(Fork f) {
  return std::string_view(params::ForkName(static_cast<params::Fork>(f))).data();
}

// Every rule set up to and including f (through Berlin) from block 0 (chain
// id 1 from EIP158 on).
inline const params::ChainConfig& ConfigFor(Fork f) {
  f = std::min(f, Fork::kBerlin);
  static const std::array<params::ChainConfig, 9> configs = [] {
    std::array<params::ChainConfig, 9> c;
    const support::BigInt zero(0);
    for (int i = 1; i < 9; ++i) c[i].HomesteadBlock = zero;
    for (int i = 2; i < 9; ++i) c[i].EIP150Block = zero;
    for (int i = 3; i < 9; ++i) {
      c[i].EIP155Block = zero;
      c[i].EIP158Block = zero;
    }
    for (int i = 4; i < 9; ++i) c[i].ChainId = support::BigInt(1);
    for (int i = 4; i < 9; ++i) c[i].ByzantiumBlock = zero;
    for (int i = 5; i < 9; ++i) c[i].ConstantinopleBlock = zero;
    for (int i = 6; i < 9; ++i) c[i].PetersburgBlock = zero;
    for (int i = 7; i < 9; ++i) c[i].IstanbulBlock = zero;
    c[8].BerlinBlock = zero;
    return c;
  }();
  return configs[static_cast<int>(f)];
}

// ---- Bytecode ------------------------------------------------------------

inline std::string Op(uint8_t op) { return support::HexEncode(std::span<const uint8_t>(&op, 1)); }

// The shortest PUSHn of v (PUSH1 00 for zero).
inline std::string Push(const Uint256& v) {
  const unsigned n = v.ByteLen() == 0 ? 1 : v.ByteLen();
  const auto b = v.Bytes32();
  return Op(static_cast<uint8_t>(PUSH1 + n - 1)) + support::HexEncode(std::span<const uint8_t>(b).subspan(32 - n));
}
inline std::string Push(const common::Address& a) { return Op(0x73) + support::HexEncode(a.array()); }

// Pushes the arguments of a call-family instruction and runs it. DELEGATECALL
// and STATICCALL have no value argument.
inline std::string CallOp(OpCode op, const Uint256& gas, const common::Address& to, const Uint256& value,
                          uint64_t in_offset, uint64_t in_size, uint64_t out_offset, uint64_t out_size) {
  std::string s = Push(out_size) + Push(out_offset) + Push(in_size) + Push(in_offset);
  if (op != DELEGATECALL && op != STATICCALL) s += Push(value);
  return s + Push(to) + Push(gas) + Op(op);
}

// Returns the top of the stack as a 32-byte word.
inline std::string ReturnTop() { return Push(0) + Op(MSTORE) + Push(32) + Push(0) + Op(RETURN); }

inline std::vector<uint8_t> Bytes(std::string_view hex) {
  auto b = support::HexDecode(hex);
  EXPECT_TRUE(b.has_value()) << "bad hex: " << hex;
  return b ? *b : std::vector<uint8_t>{};
}

inline Uint256 Word(std::span<const uint8_t> ret) {
  EXPECT_EQ(ret.size(), 32u);
  return Uint256::FromBigEndian(ret);
}

inline common::Address Addr(uint64_t n) {
  common::Address a;
  const auto b = Uint256(n).Bytes32();
  a.SetBytes(std::span<const uint8_t>(b).subspan(12));
  return a;
}

inline const common::Address kOrigin = Addr(0x0519);
inline const common::Address kContract = Addr(0xc0de);
inline const common::Address kOther = Addr(0x07e4);

// ---- World and machine -----------------------------------------------------

// A fresh state in memory and an EVM at block `number` under one rule set.
// The EVM is made on first use, so its Config may be changed before.
class Machine {
 public:
  explicit Machine(Fork fork, uint64_t number = 1000) : fork_(fork), number_(number) {
    state_ = state::StateDB::New(common::Hash(), &db_).value();
    state_->AddBalance(kOrigin, support::BigInt(1'000'000'000));
  }

  state::StateDB& State() { return *state_; }
  Config& VmConfig() { return config_; }

  // Sets code (hex) and a balance on an account.
  void Deploy(const common::Address& addr, std::string_view hex, int64_t balance = 0) {
    state_->SetCode(addr, Bytes(hex));
    if (balance != 0) state_->AddBalance(addr, support::BigInt(balance));
  }

  // Records every step from now on.
  StructLogger& Trace(LogConfig cfg = {}) {
    logger_ = std::make_unique<StructLogger>(cfg);
    config_.Debug = true;
    config_.Tracer = logger_.get();
    return *logger_;
  }

  EVM& Evm() {
    if (!evm_) {
      Context ctx;
      ctx.CanTransfer = vm::CanTransfer;
      ctx.Transfer = vm::Transfer;
      ctx.GetHash = [](uint64_t n) { return BlockHash(n); };
      ctx.Origin = kOrigin;
      ctx.GasPrice = support::BigInt(1);
      ctx.GasLimit = support::BigInt(10'000'000);
      ctx.BlockNumber = support::BigInt::FromUint64(number_);
      ctx.Time = support::BigInt(1'500'000'000);
      ctx.Difficulty = support::BigInt(131072);
      params::Rules rules = ConfigFor(fork_).Rules(ctx.BlockNumber, 0, false);
      rules.fork = static_cast<params::Fork>(fork_);
      evm_ = std::make_unique<EVM>(std::move(ctx), *state_, ConfigFor(fork_), config_, std::move(rules));
    }
    return *evm_;
  }

  // Runs hex at kContract as a call from kOrigin.
  CallResult Run(std::string_view hex, uint64_t gas = 1'000'000, std::span<const uint8_t> input = {},
                 const Uint256& value = {}) {
    Deploy(kContract, hex);
    return Call(kContract, gas, input, value);
  }
  CallResult Call(const common::Address& to, uint64_t gas, std::span<const uint8_t> input = {},
                  const Uint256& value = {}) {
    return Evm().Call(AccountRef(kOrigin), to, input, gas, value);
  }

  // The hash the context reports for an ancestor block.
  static common::Hash BlockHash(uint64_t n) {
    const std::string text = "block " + std::to_string(n);
    return common::Hash(crypto::Keccak256(support::AsBytes(text)));
  }

 private:
  Fork fork_;
  uint64_t number_;
  ethdb::MemDatabase db_;
  std::unique_ptr<state::StateDB> state_;
  Config config_;
  std::unique_ptr<StructLogger> logger_;
  std::unique_ptr<EVM> evm_;
};

// The gas charged for the nth step running op (0 is the first).
inline uint64_t StepCost(const StructLogger& log, OpCode op, int nth = 0) {
  for (const auto& step : log.StructLogs())
    if (step.Op == op && nth-- == 0) return step.GasCost;
  ADD_FAILURE() << "no step " << OpCodeString(op);
  return 0;
}

}  // namespace tarncore::core::vm::testutil
