// Test helpers: the system contracts of the later rule sets as a genesis
// deploys them (code and nonce 1 at their addresses).
#pragma once

#include "support/hex.h"
#include "tarncore/core/genesis.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core::testutil {

// EIP-2935's history contract: its runtime code (the deployment's input
// without its 9-byte constructor).
inline GenesisAccount HistoryStorageAccount() {
  GenesisAccount account;
  account.Code = *support::HexDecode(
      "3373fffffffffffffffffffffffffffffffffffffffe14604657602036036042575f35600143038111604257611fff81430311604257"
      "611fff9006545f5260205ff35b5f5ffd5b5f35611fff60014303065500");
  account.Nonce = 1;
  return account;
}

}  // namespace tarncore::core::testutil
