#include "tarncore/core/system_calls.h"

#include "tarncore/params/protocol_params.h"

namespace tarncore::core {
namespace {

// One call from the system address; its outcome is not looked at.
void SystemCall(vm::EVM& evm, state::StateDB& statedb, const common::Address& to, std::span<const uint8_t> input) {
  statedb.PrepareAccessList();
  statedb.AddAddressToAccessList(to);
  (void)evm.Call(vm::AccountRef(params::SystemAddress()), to, input, params::SystemCallGas, {});
  statedb.FinaliseTx(/*delete_empty_objects=*/true);
}

}  // namespace

void ApplySystemCalls(const params::ChainConfig& config, const params::Rules& rules, const types::Header& header,
                      const ChainContext* chain, state::StateDB& statedb, const vm::Config& cfg) {
  if (!rules.IsCancun()) return;
  const types::Message msg(params::BeaconRootsAddress(), params::SystemAddress(), 0, {},
                           support::BigInt::FromUint64(params::SystemCallGas), {}, {}, false);
  vm::EVM evm(NewEVMContext(msg, header, chain, std::nullopt), statedb, config, cfg, rules);
  // EIP-4788: a Cancun header always has the root (the header rules see to
  // it); the genesis block, which has no parent beacon block, runs none.
  if (header.ParentBeaconRoot && header.Number.Sign() > 0) {
    SystemCall(evm, statedb, params::BeaconRootsAddress(), *header.ParentBeaconRoot);
  }
  // EIP-2935, from Prague on: the parent's hash into the history contract
  // (where the genesis has it); the genesis block has no parent.
  if (rules.IsPrague() && header.Number.Sign() > 0) {
    SystemCall(evm, statedb, params::HistoryStorageAddress(), header.ParentHash);
  }
}

}  // namespace tarncore::core
