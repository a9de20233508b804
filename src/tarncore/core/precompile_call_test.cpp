// Calls to the precompiled contracts 1-4 while no account exists at their
// address: from a transaction and from a contract (CALL and CALLCODE), under
// every rule set, with and without value, running out of gas or not. The
// post state is checked account by account and as a whole (its root against
// a state built from the expected accounts alone).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarncore/core/state_transition.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::core {
namespace {

using common::Address;
using common::Hash;
using support::BigInt;

Address Addr(uint8_t first, uint8_t last) {
  Address a;
  a[0] = first;
  a[19] = last;
  return a;
}

enum class Fork { kFrontier, kHomestead, kEIP150, kEIP158 };
enum class Via { kTransaction, kCall, kCallCode };

const char* Name(Fork f) {
  switch (f) {
    case Fork::kFrontier: return "Frontier";
    case Fork::kHomestead: return "Homestead";
    case Fork::kEIP150: return "EIP150";
    case Fork::kEIP158: return "EIP158";
  }
  return "?";
}

const char* Name(Via v) {
  switch (v) {
    case Via::kTransaction: return "transaction";
    case Via::kCall: return "CALL";
    case Via::kCallCode: return "CALLCODE";
  }
  return "?";
}

params::ChainConfig Config(Fork f) {
  params::ChainConfig c;
  c.ChainId = BigInt(1);
  if (f >= Fork::kHomestead) c.HomesteadBlock = BigInt(0);
  if (f >= Fork::kEIP150) c.EIP150Block = BigInt(0);
  if (f >= Fork::kEIP158) {
    c.EIP155Block = BigInt(0);
    c.EIP158Block = BigInt(0);
  }
  return c;
}

// The nested calls pass 800 zero words: every contract then needs more than
// the 2300 gas a value transfer adds for the callee.
constexpr uint16_t kInputSize = 800 * 32;

uint64_t RequiredGas(uint8_t precompile, uint64_t input_size) {
  const uint64_t words = (input_size + 31) / 32;
  switch (precompile) {
    case 1: return 3000;
    case 2: return 60 + 12 * words;
    case 3: return 600 + 120 * words;
    default: return 15 + 3 * words;
  }
}

// CALL or CALLCODE of the precompile with kInputSize bytes of memory as
// input, the given value and gas, no output; then STOP.
std::vector<uint8_t> CallerCode(Via via, uint8_t precompile, uint8_t value, uint32_t gas) {
  return {0x60, 0x00,                                        // out size
          0x60, 0x00,                                        // out offset
          0x61, kInputSize >> 8, kInputSize & 0xff,          // in size
          0x60, 0x00,                                        // in offset
          0x60, value,                                       //
          0x60, precompile,                                  // address
          0x62, static_cast<uint8_t>(gas >> 16), static_cast<uint8_t>(gas >> 8), static_cast<uint8_t>(gas),
          static_cast<uint8_t>(via == Via::kCall ? 0xf1 : 0xf2),
          0x00};
}

struct Expected {
  bool exists = false;
  BigInt balance;
  uint64_t nonce = 0;
};

class PrecompileCallTest : public testing::Test {
 protected:
  static constexpr int64_t kFunds = 1'000'000'000'000;
  static constexpr int64_t kPrice = 2;
  static constexpr int64_t kContractFunds = 1000;
  const Address sender_ = Addr(0xaa, 1), coinbase_ = Addr(0xaa, 2), contract_ = Addr(0xaa, 3);
};

TEST_F(PrecompileCallTest, FailedCallLeavesNoAccountAndKeepsTheValue) {
  for (uint8_t p = 1; p <= 4; ++p) {
    for (Fork fork : {Fork::kFrontier, Fork::kHomestead, Fork::kEIP150, Fork::kEIP158}) {
      for (Via via : {Via::kTransaction, Via::kCall, Via::kCallCode}) {
        for (uint8_t value : {0, 7}) {
          for (bool out_of_gas : {true, false}) {
            const std::string name = std::string("precompile ") + std::to_string(p) + " " + Name(fork) + " via " +
                                     Name(via) + " value " + std::to_string(value) +
                                     (out_of_gas ? " out of gas" : " enough gas");
            SCOPED_TRACE(name);
            const Address precompile = Addr(0, p);
            const params::ChainConfig config = Config(fork);
            const bool eip158 = fork == Fork::kEIP158;

            ethdb::MemDatabase db;
            auto state = std::move(*state::StateDB::New(Hash(), &db));
            state->SetBalance(sender_, BigInt(kFunds));
            state->SetBalance(coinbase_, BigInt(1));
            std::vector<uint8_t> code;
            if (via != Via::kTransaction) {
              code = CallerCode(via, p, value, out_of_gas ? 0 : 200'000);
              state->SetCode(contract_, code);
              state->SetBalance(contract_, BigInt(kContractFunds));
            }
            state->IntermediateRoot(eip158);

            // A transaction straight to the precompile carries the value
            // itself, with too little gas above the intrinsic 21000 for the
            // cheapest contract (15) or plenty.
            const bool direct = via == Via::kTransaction;
            const uint64_t gas_limit = direct ? (out_of_gas ? 21'014 : 100'000) : 1'000'000;
            types::Message msg(direct ? precompile : contract_, sender_, 0, BigInt(direct ? value : 0),
                               BigInt::FromUint64(gas_limit), BigInt(kPrice), {}, true);
            types::Header header;
            header.Number = BigInt(1);
            header.GasLimit = BigInt(10'000'000);
            header.Coinbase = coinbase_;
            header.Difficulty = BigInt(131072);
            header.Time = BigInt(1000);
            GasPool pool;
            pool.AddGas(header.GasLimit);
            vm::EVM evm(NewEVMContext(msg, header, nullptr, std::nullopt), *state, config, vm::Config{});
            const MessageResult r = ApplyMessage(evm, msg, pool);
            ASSERT_FALSE(r.err) << r.err.Text();

            if (direct) {
              const uint64_t want = out_of_gas ? gas_limit : 21'000 + RequiredGas(p, 0);
              EXPECT_EQ(r.used_gas, BigInt::FromUint64(want));
            }
            const BigInt fee = r.used_gas * BigInt(kPrice);
            // Only CALL and a transaction move the value, and only when the
            // contract ran; the account it created stays unless it is empty
            // under EIP158.
            const bool moved = via != Via::kCallCode && !out_of_gas;
            const Expected want_precompile{moved && (value != 0 || !eip158), BigInt(moved ? value : 0), 0};
            const Expected want_sender{true, BigInt(kFunds) - fee - BigInt(direct && moved ? value : 0), 1};
            const Expected want_coinbase{true, BigInt(1) + fee, 0};
            const Expected want_contract{!direct, BigInt(direct ? 0 : kContractFunds - (moved ? value : 0)), 0};

            const Hash root = state->IntermediateRoot(eip158);
            const std::pair<Address, Expected> accounts[] = {{precompile, want_precompile},
                                                             {sender_, want_sender},
                                                             {coinbase_, want_coinbase},
                                                             {contract_, want_contract}};
            ethdb::MemDatabase want_db;
            auto want_state = std::move(*state::StateDB::New(Hash(), &want_db));
            for (const auto& [addr, want] : accounts) {
              EXPECT_EQ(state->Exist(addr), want.exists) << addr.Hex();
              if (!want.exists) continue;
              EXPECT_EQ(state->GetBalance(addr), want.balance) << addr.Hex();
              EXPECT_EQ(state->GetNonce(addr), want.nonce) << addr.Hex();
              want_state->CreateAccount(addr);
              want_state->SetBalance(addr, want.balance);
              want_state->SetNonce(addr, want.nonce);
            }
            if (!direct) want_state->SetCode(contract_, code);
            EXPECT_EQ(root, want_state->IntermediateRoot(false));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarncore::core
