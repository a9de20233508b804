#include "tarncore/core/state_transition.h"

#include <algorithm>

#include "support/go_format.h"
#include "tarncore/core/errors.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/log/logger.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core {

support::BigInt IntrinsicGas(std::span<const uint8_t> data, const types::AccessList& access_list,
                             bool contract_creation, const params::Rules& rules, size_t authorizations) {
  const bool istanbul = rules.IsIstanbul();
  uint64_t gas = contract_creation && rules.IsHomestead() ? params::GasTxCreate : params::GasTxBase;
  const auto nonzero = static_cast<uint64_t>(std::count_if(data.begin(), data.end(), [](uint8_t b) { return b != 0; }));
  const uint64_t zero = data.size() - nonzero;
  // A byte count times 68 fits 64 bits for any data that fits in memory.
  gas += nonzero * (istanbul ? params::GasTxDataNonZeroEIP2028 : params::GasTxDataNonZero) +
         zero * params::GasTxDataZero;
  gas += access_list.size() * params::GasTxAccessListAddress +
         types::StorageKeyCount(access_list) * params::GasTxAccessListStorageKey;
  if (contract_creation && rules.IsShanghai()) gas += (data.size() + 31) / 32 * params::InitCodeWordGas;
  gas += authorizations * params::PerEmptyAccountCost;
  return support::BigInt::FromUint64(gas);
}

support::Error CheckInitCodeSize(std::span<const uint8_t> data, bool contract_creation, const params::Rules& rules) {
  if (!contract_creation || !rules.IsShanghai() || data.size() <= params::MaxInitCodeSize) return {};
  return support::Error::Wrap(
      support::GoFormat("max initcode size exceeded: code size %d limit %d", data.size(), params::MaxInitCodeSize),
      ErrMaxInitCodeSizeExceeded);
}

uint64_t FloorDataGas(std::span<const uint8_t> data) {
  const auto nonzero = static_cast<uint64_t>(std::count_if(data.begin(), data.end(), [](uint8_t b) { return b != 0; }));
  const uint64_t tokens = data.size() - nonzero + nonzero * params::TxTokenPerNonZeroByte;
  return params::GasTxBase + tokens * params::TxCostFloorPerToken;
}

support::Error CheckFloorDataGas(std::span<const uint8_t> data, const support::BigInt& gas,
                                 const params::Rules& rules) {
  if (!rules.IsPrague()) return {};
  const uint64_t floor = FloorDataGas(data);
  if (gas.IsUint64() && gas.Uint64() >= floor) return {};
  return support::Error::Wrap(support::GoFormat("%s: gas %v, floor %d", ErrFloorDataGas.text, gas, floor),
                              ErrFloorDataGas);
}

support::Error CheckTxGasCap(const support::BigInt& gas, const params::Rules& rules) {
  if (!rules.IsOsaka() || gas <= support::BigInt::FromUint64(params::MaxTxGas)) return {};
  return support::Error::Wrap(
      support::GoFormat("%s: gas %v, cap %d", ErrTxGasLimitTooHigh.text, gas, params::MaxTxGas), ErrTxGasLimitTooHigh);
}

StateTransition::StateTransition(vm::EVM& evm, const types::Message& msg, GasPool& gp)
    : evm_(evm), msg_(msg), gp_(gp), state_(evm.StateDB) {}

support::Error StateTransition::BuyGas() {
  const support::BigInt& gas = msg_.Gas();
  if (support::Error err = CheckTxGasCap(gas, evm_.rules)) return err;
  if (!gas.IsUint64()) return vm::ErrOutOfGas;
  const support::BigInt cost = gas * evm_.GasPrice;
  if (evm_.rules.IsLondon()) {
    // The sender must hold what the fee cap could cost besides the value.
    const support::BigInt want = gas * msg_.GasFeeCap() + msg_.Value();
    const support::BigInt have = state_.GetBalance(msg_.From());
    if (have < want)
      return support::Error::Wrap(
          support::GoFormat("%s: address %s have %v want %v", ErrInsufficientFunds.text, msg_.From().Hex(), have, want), ErrInsufficientFunds);
  } else if (state_.GetBalance(msg_.From()) < cost) {
    return ErrInsufficientBalanceForGas;
  }
  if (support::Error err = gp_.SubGas(gas)) return err;
  gas_ = gas.Uint64();
  initial_gas_ = gas_;
  state_.SubBalance(msg_.From(), cost);
  return {};
}

support::Error StateTransition::PreCheck() {
  const common::Address& sender = msg_.From();
  if (!state_.Exist(sender)) state_.CreateAccount(sender);
  if (msg_.CheckNonce()) {
    // EIP-2681, from Byzantium on: a nonce that could not be raised.
    if (evm_.rules.IsByzantium() && msg_.Nonce() == UINT64_MAX)
      return support::Errorf("nonce has max value: address %s, nonce: %d", sender.Hex(), msg_.Nonce());
    const uint64_t nonce = state_.GetNonce(sender);
    if (nonce != msg_.Nonce())
      return support::Errorf("invalid nonce: have %d, expected %d", msg_.Nonce(), nonce);
  }
  // EIP-7702: a set-code message calls a recipient and authorizes something.
  if (msg_.SetCode()) {
    if (!evm_.rules.IsPrague())
      return support::Error::Wrap("transaction type 4 not supported before Prague", types::ErrTxTypeNotSupported);
    if (!msg_.To())
      return support::Error::Wrap(support::GoFormat("%s: address %s", ErrSetCodeTxCreate.text, sender.Hex()),
                                  ErrSetCodeTxCreate);
    if (msg_.AuthList().empty())
      return support::Error::Wrap(support::GoFormat("%s: address %s", ErrEmptyAuthList.text, sender.Hex()),
                                  ErrEmptyAuthList);
  }
  // EIP-3607: a sender with code is refused from Byzantium on; from Prague
  // on a delegation designator is not code that refuses it (EIP-7702).
  if (evm_.rules.IsByzantium() && state_.GetCodeSize(sender) != 0 && !evm_.DelegationTarget(sender))
    return support::Error::Wrap(support::GoFormat("sender not an eoa: address %s, codehash: %s", sender.Hex(),
                                                  state_.GetCodeHash(sender).Hex()),
                                ErrSenderNoEOA);
  // EIP-1559: the caps must cover the block's base fee. A call from outside
  // (no nonce check) that names no fee pays nothing and is not held to it.
  if (evm_.rules.IsLondon()) {
    const bool free_call = !msg_.CheckNonce() && msg_.GasFeeCap().Sign() == 0 && msg_.GasTipCap().Sign() == 0;
    if (msg_.GasFeeCap().BitLen() > 256 || msg_.GasTipCap().BitLen() > 256) return ErrGasPriceTooHigh;
    if (msg_.GasTipCap() > msg_.GasFeeCap())
      return support::Error::Wrap(support::GoFormat("%s: address %s, maxPriorityFeePerGas: %v, maxFeePerGas: %v",
                                                    ErrTipAboveFeeCap.text, sender.Hex(), msg_.GasTipCap(), msg_.GasFeeCap()),
                                  ErrTipAboveFeeCap);
    if (!free_call && msg_.GasFeeCap() < evm_.BaseFee)
      return support::Error::Wrap(support::GoFormat("%s: address %s, maxFeePerGas: %v baseFee: %v", ErrFeeCapTooLow.text, sender.Hex(),
                                                    msg_.GasFeeCap(), evm_.BaseFee),
                                  ErrFeeCapTooLow);
  }
  return BuyGas();
}

void StateTransition::ApplyAuthorizations() {
  const support::BigInt& chain_id = evm_.rules.ChainId;
  for (const types::SetCodeAuthorization& auth : msg_.AuthList()) {
    if (auth.ChainID.Sign() != 0 && auth.ChainID != chain_id) continue;
    if (auth.Nonce == UINT64_MAX) continue;  // could not be raised (EIP-2681)
    auto authority = types::Authority(auth);
    if (!authority) continue;
    // Accessed whether or not the rest holds.
    state_.AddAddressToAccessList(*authority);
    const std::vector<uint8_t> code = state_.GetCode(*authority);
    if (!code.empty() && !types::ParseDelegation(code)) continue;
    if (state_.GetNonce(*authority) != auth.Nonce) continue;
    // The intrinsic gas charged for a new account; one already there gets
    // the difference back.
    if (state_.Exist(*authority))
      state_.AddRefund(support::BigInt::FromUint64(params::PerEmptyAccountCost - params::PerAuthBaseCost));
    state_.SetNonce(*authority, auth.Nonce + 1);
    state_.SetCode(*authority, auth.Address.IsZero() ? std::vector<uint8_t>() : types::AddressToDelegation(auth.Address));
  }
}

void StateTransition::RefundGas(uint64_t floor) {
  const common::Address& sender = msg_.From();
  const support::BigInt& price = evm_.GasPrice;

  // At most half of the gas used comes back from the refund counter, a
  // fifth from London on (EIP-3529).
  const uint64_t quotient = evm_.rules.IsLondon() ? params::RefundQuotientEIP3529 : params::RefundQuotient;
  support::BigInt refund = support::BigInt::FromUint64((initial_gas_ - gas_) / quotient);
  if (state_.GetRefund() < refund) refund = state_.GetRefund();
  gas_ += refund.Uint64();
  // EIP-7623: whatever the code left over, the data's floor is paid (the
  // gas bought covers it: TransitionDb checked).
  if (initial_gas_ - gas_ < floor) gas_ = initial_gas_ - floor;
  state_.AddBalance(sender, support::BigInt::FromUint64(gas_) * price);
  gp_.AddGas(support::BigInt::FromUint64(gas_));
}

MessageResult StateTransition::TransitionDb() {
  MessageResult r;
  if ((r.err = PreCheck())) return r;

  const bool creation = !msg_.To().has_value();
  const support::BigInt intrinsic =
      IntrinsicGas(msg_.Data(), msg_.AccessList(), creation, evm_.rules, msg_.AuthList().size());
  if (!intrinsic.IsUint64() || gas_ < intrinsic.Uint64()) {
    r.err = vm::ErrOutOfGas;
    return r;
  }
  if ((r.err = CheckInitCodeSize(msg_.Data(), creation, evm_.rules))) return r;
  if ((r.err = CheckFloorDataGas(msg_.Data(), msg_.Gas(), evm_.rules))) return r;
  gas_ -= intrinsic.Uint64();

  const common::Address sender = msg_.From();
  if (evm_.rules.IsBerlin()) {
    evm_.PrepareAccessList(sender, msg_.To());
    for (const types::AccessTuple& t : msg_.AccessList()) {
      state_.AddAddressToAccessList(t.Address);
      for (const common::Hash& key : t.StorageKeys) state_.AddSlotToAccessList(t.Address, key);
    }
  }
  const vm::AccountRef sender_ref(sender);
  // A value of 2^256 or more cannot be held by any balance the machine
  // can move.
  const bool value_fits = msg_.Value().Sign() >= 0 && msg_.Value().BitLen() <= 256;
  const support::Uint256 value = value_fits ? vm::BigToWord(msg_.Value()) : support::Uint256();
  support::Error vmerr;
  if (!value_fits) {
    vmerr = vm::ErrInsufficientBalance;
  } else if (creation) {
    vm::CreateResult c = evm_.Create(sender_ref, msg_.Data(), gas_, value);
    r.ret = std::move(c.ret);
    gas_ = c.gas_left;
    vmerr = std::move(c.err);
  } else {
    state_.SetNonce(sender, state_.GetNonce(sender) + 1);
    const common::Address& to = *msg_.To();
    if (evm_.rules.IsPrague()) {
      if (msg_.SetCode()) ApplyAuthorizations();
      // The recipient's delegation target starts warm, as the final
      // delegations name it.
      if (auto target = evm_.DelegationTarget(to)) state_.AddAddressToAccessList(*target);
    }
    // The recipient is brought into existence before the call, except a
    // precompiled contract: its run can fail, and Call then creates it under
    // the snapshot that the failure reverts to, so no account is left.
    if (!state_.Exist(to) && evm_.Precompile(to) == nullptr) state_.CreateAccount(to);
    vm::CallResult c = evm_.Call(sender_ref, to, msg_.Data(), gas_, value);
    r.ret = std::move(c.ret);
    gas_ = c.gas_left;
    vmerr = std::move(c.err);
  }
  if (vmerr) {
    log::Debug("VM returned with error", "err", vmerr);
    if (vmerr == vm::ErrInsufficientBalance) {
      r.ret.clear();
      r.err = vmerr;
      return r;
    }
  }
  r.vm_err = std::move(vmerr);
  r.required_gas = support::BigInt::FromUint64(initial_gas_ - gas_);
  RefundGas(evm_.rules.IsPrague() ? FloorDataGas(msg_.Data()) : 0);
  const support::BigInt used = support::BigInt::FromUint64(initial_gas_ - gas_);
  // From London on the base fee is burnt: the coinbase earns the tip.
  // (A free call's price is below the base fee: it pays nobody.)
  support::BigInt tip = evm_.rules.IsLondon() ? evm_.GasPrice - evm_.BaseFee : evm_.GasPrice;
  if (tip.Sign() < 0) tip = support::BigInt();
  state_.AddBalance(evm_.Coinbase, used * tip);
  r.used_gas = used;
  return r;
}

MessageResult ApplyMessage(vm::EVM& evm, const types::Message& msg, GasPool& gp) {
  return StateTransition(evm, msg, gp).TransitionDb();
}

TransactionResult ApplyTransaction(const params::ChainConfig& config, const ChainContext* bc,
                                   const std::optional<common::Address>& author, GasPool& gp,
                                   state::StateDB& statedb, const types::Header& header, const types::Transaction& tx,
                                   support::BigInt& used_gas, const vm::Config& cfg) {
  TransactionResult out;
  auto [msg, err] = types::AsMessage(tx, types::MakeSigner(config, header));
  if (err) {
    out.err = std::move(err);
    return out;
  }
  vm::EVM evm(NewEVMContext(msg, header, bc, author), statedb, config, cfg);
  MessageResult r = ApplyMessage(evm, msg, gp);
  if (r.err) {
    out.err = std::move(r.err);
    return out;
  }
  used_gas += r.used_gas;

  auto receipt = std::make_shared<types::Receipt>();
  receipt->Type = tx.Type();
  if (evm.rules.IsByzantium()) {
    // EIP-658: a status in place of the state root after the transaction.
    statedb.FinaliseTx(true);
    receipt->SetStatus(!r.vm_err);
  } else {
    const common::Hash root = statedb.IntermediateRoot(evm.rules.IsEIP158());
    receipt->PostState.assign(root.begin(), root.end());
  }
  receipt->CumulativeGasUsed = used_gas;
  receipt->TxHash = tx.Hash();
  receipt->GasUsed = r.used_gas;
  if (!msg.To()) receipt->ContractAddress = crypto::CreateAddress(evm.Origin, tx.Nonce());
  receipt->Logs = statedb.GetLogs(tx.Hash());
  receipt->Bloom = types::CreateBloom({receipt});
  out.receipt = std::move(receipt);
  out.gas = std::move(r.used_gas);
  return out;
}

}  // namespace tarncore::core
