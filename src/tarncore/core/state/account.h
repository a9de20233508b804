// Account: the record stored in the account trie for every address.
// RLP: [Nonce, Balance, Root, CodeHash]. Stored on disk: do not change.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/big_int.h"
#include "tarncore/common/types.h"

namespace tarncore::core::state {

// Keccak-256 of the empty input: the code hash of accounts without code.
extern const common::Hash kEmptyCodeHash;

struct Account {
  uint64_t Nonce = 0;
  support::BigInt Balance;
  common::Hash Root;              // storage trie root
  std::vector<uint8_t> CodeHash;  // 32 bytes

  static constexpr std::string_view kTypeName = "state.Account";
  template <class Self, class Fields>
  static void RlpFields(Self& self, Fields&& f) {
    f("Nonce", self.Nonce);
    f("Balance", self.Balance);
    f("Root", self.Root);
    f("CodeHash", self.CodeHash);
  }
};

// The number of commits a clean account-trie node stays in memory (120 unless
// set at start-up from the trie-cache-gens setting).
uint16_t MaxTrieCacheGen();
void SetMaxTrieCacheGen(uint16_t generations);

}  // namespace tarncore::core::state
