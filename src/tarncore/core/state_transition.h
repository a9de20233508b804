// Message execution: one transaction's message turned into state changes.
//
// TransitionDb checks the sender's nonce and buys the gas from the block's
// pool, charges the intrinsic gas, runs the code (a call or a creation),
// refunds the unused gas and part of the refund counter, and pays the
// beneficiary. ApplyTransaction wraps it for a transaction in a block and
// builds the receipt.
//
// Everything runs on the caller's thread against a state, pool and running
// gas total that the caller owns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/core/evm_context.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/vm/evm.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

// 21000 (53000 for a creation from Homestead on), plus 68 per non-zero (16
// from Istanbul on, EIP-2028) and 4 per zero byte of data, plus 2400 per
// address and 1900 per storage key of the access list (EIP-2930), plus 2
// per word of a creation's init code from Shanghai on (EIP-3860), plus
// 25000 per authorization of a set-code transaction (EIP-7702).
support::BigInt IntrinsicGas(std::span<const uint8_t> data, const types::AccessList& access_list,
                             bool contract_creation, const params::Rules& rules, size_t authorizations = 0);

// EIP-3860, from Shanghai on: a creation's init code is at most
// params::MaxInitCodeSize bytes. ErrMaxInitCodeSizeExceeded with the sizes.
support::Error CheckInitCodeSize(std::span<const uint8_t> data, bool contract_creation, const params::Rules& rules);

// EIP-7623: the least gas a transaction with this data is charged from
// Prague on, 21000 plus params::TxCostFloorPerToken per token (a zero byte
// is one token, any other byte params::TxTokenPerNonZeroByte).
uint64_t FloorDataGas(std::span<const uint8_t> data);
// From Prague on a gas limit must cover FloorDataGas as well as the
// intrinsic gas: ErrFloorDataGas with both figures when it does not.
support::Error CheckFloorDataGas(std::span<const uint8_t> data, const support::BigInt& gas,
                                 const params::Rules& rules);
// EIP-7825, from Osaka on: ErrTxGasLimitTooHigh for a gas limit above
// params::MaxTxGas.
support::Error CheckTxGasCap(const support::BigInt& gas, const params::Rules& rules);

struct MessageResult {
  std::vector<uint8_t> ret;
  support::BigInt required_gas;  // gas used before refunds
  support::BigInt used_gas;      // gas paid for
  // Set only when the transaction is invalid (pre-checks, intrinsic gas, the
  // value transfer of the outermost frame); failures inside the code only
  // consume gas.
  support::Error err;
  // The failure of the outermost frame's code (its gas consumed, its changes
  // undone); the transaction itself stays valid.
  support::Error vm_err;
};

class StateTransition {
 public:
  StateTransition(vm::EVM& evm, const types::Message& msg, GasPool& gp);
  MessageResult TransitionDb();

 private:
  support::Error PreCheck();
  support::Error BuyGas();
  // EIP-7702: applies the message's authorizations in order; one that
  // fails a check is skipped.
  void ApplyAuthorizations();
  // Gives back the gas left and the refund, leaving at least floor used.
  void RefundGas(uint64_t floor);

  vm::EVM& evm_;
  const types::Message& msg_;
  GasPool& gp_;
  vm::StateDB& state_;
  uint64_t gas_ = 0;          // gas left
  uint64_t initial_gas_ = 0;  // gas bought
};

// A new StateTransition's TransitionDb.
MessageResult ApplyMessage(vm::EVM& evm, const types::Message& msg, GasPool& gp);

struct TransactionResult {
  types::ReceiptPtr receipt;
  support::BigInt gas;  // used by this transaction
  support::Error err;
};

// Runs tx in the block of header on statedb, adding its gas to used_gas. On
// error nothing is returned and the state changes already made (a created
// sender, bought gas) and the pool's reduction stay for the caller to keep
// or drop.
TransactionResult ApplyTransaction(const params::ChainConfig& config, const ChainContext* bc,
                                   const std::optional<common::Address>& author, GasPool& gp,
                                   state::StateDB& statedb, const types::Header& header, const types::Transaction& tx,
                                   support::BigInt& used_gas, const vm::Config& cfg);

}  // namespace tarncore::core
