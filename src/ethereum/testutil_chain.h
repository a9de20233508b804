// Test helpers: a chain on a small genesis with funded keys, a backend on
// it, and signed transactions.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "ethereum/backend.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/genesis.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/event/type_mux.h"

namespace ethereum::testutil {

using support::BigInt;
namespace crypto = tarncore::crypto;

// n ether in wei, 1 ether being 10^18 wei. Ether(1000) is 10^21, past the range of uint64_t, which
// ends near 1.8 * 10^19; hence the BigInt.
inline BigInt Ether(uint64_t n) { return BigInt::FromUint64(n) * *BigInt::FromString("1000000000000000000"); }

// A contract that logs one empty entry per call: PUSH1 0 PUSH1 0 LOG0 STOP.
inline const common::Address kLogger = common::HexToAddress("0x00000000000000000000000000000000000000aa");
// A contract whose every call fails on an invalid instruction (0xfe),
// consuming all its gas.
inline const common::Address kFailer = common::HexToAddress("0x00000000000000000000000000000000000000bb");

// keys[0] and keys[1] hold 1000 ether each; keys[2] holds exactly 1 ether.
struct ChainFixture {
  params::ChainConfig config = params::TestChainConfig();
  std::vector<crypto::PrivateKey> keys;
  core::Genesis genesis;
  // Members are destroyed in reverse order of declaration, so the backend and the chain go before
  // the database, the multiplexer and the engine the chain was built on. Keep them declared after
  // these.
  std::unique_ptr<tarncore::consensus::ethash::Ethash> engine = tarncore::consensus::ethash::Ethash::NewFaker();
  tarncore::event::TypeMux mux;
  tarncore::ethdb::MemDatabase db;
  std::unique_ptr<core::BlockChain> chain;
  std::shared_ptr<BlockBuilder> block = std::make_shared<BlockBuilder>();
  std::unique_ptr<Backend> backend;

  // alloc: more accounts of the genesis.
  explicit ChainFixture(uint64_t gas_limit = 0, params::ChainConfig chain_config = params::TestChainConfig(),
                        const std::map<common::Address, core::GenesisAccount>& alloc = {})
      : config(std::move(chain_config)) {
    // Fixed keys give the same addresses in every run. They are loaded first because Addr, used
    // for the genesis below, reads them.
    for (const char* hex : {"b71c71a67e1177ad4e901695e1b4b9ee17ae16c6668d313eac2f96dbcda3f291",
                            "8a1f9a8f95be41cd7ccb6168179afb4504aefe388d1e14474d32c45c72ce7b7a",
                            "49a7b37aa6f6645917e7b807e9d1c00d4fa71f18343b0d4122a4d2df64dd6fee"}) {
      keys.push_back(*crypto::HexToECDSA(hex));
    }
    genesis.Config = config;
    genesis.GasLimit = gas_limit;
    genesis.Timestamp = 1000;
    genesis.Alloc[Addr(0)].Balance = Ether(1000);
    genesis.Alloc[Addr(1)].Balance = Ether(1000);
    genesis.Alloc[Addr(2)].Balance = Ether(1);
    // LOG0 pops a memory offset and a size, here the two pushed zeros, so the entry carries no
    // data.
    genesis.Alloc[kLogger].Code = {0x60, 0x00, 0x60, 0x00, 0xa0, 0x00};
    genesis.Alloc[kLogger].Balance = BigInt(0);
    genesis.Alloc[kFailer].Code = {0xfe};
    genesis.Alloc[kFailer].Balance = BigInt(0);
    // Applied last: an entry for an address used above replaces that whole account, balance and
    // code alike.
    for (const auto& [address, account] : alloc) genesis.Alloc[address] = account;
    // The genesis must be in the database before a chain is opened on it.
    genesis.MustCommit(db);
    auto c = core::BlockChain::New(db, config, *engine, &mux, {});
    EXPECT_TRUE(c) << c.error().Text();
    chain = std::move(*c);
    backend = std::make_unique<Backend>(*chain, BackendConfig{}, block);
    EXPECT_FALSE(backend->ResetWork(common::Address()));
  }

  common::Address Addr(size_t i) const { return crypto::PubkeyToAddress(keys[i].pub); }

  // The signer comes from the fixture's own config, so a test with another chain config gets
  // signatures made under that config's rules.
  core::types::TransactionPtr Sign(const core::types::TransactionPtr& tx, size_t key) const {
    auto signer = core::types::MakeSigner(config.Rules(BigInt(1), 0, false));
    auto signed_tx = core::types::SignTx(*tx, *signer, keys[key]);
    EXPECT_TRUE(signed_tx);
    return *signed_tx;
  }
  // 21000 gas is the base charge of a transaction without data, enough for a plain transfer only:
  // a call to kLogger also needs 3 + 3 + 375, so 21381. At the default price the fee is 21000 wei
  // on top of value, so keys[2] cannot send Ether(1).
  core::types::TransactionPtr Transfer(size_t from, uint64_t nonce, const common::Address& to, const BigInt& value,
                                       uint64_t gas = 21000, const BigInt& price = BigInt(1)) const {
    return Sign(core::types::NewTransaction(nonce, to, value, BigInt::FromUint64(gas), price, {}), from);
  }
  // code is the init code, which runs once and returns the code the contract keeps. gas has no
  // default because the need depends on it.
  core::types::TransactionPtr Create(size_t from, uint64_t nonce, std::vector<uint8_t> code, uint64_t gas,
                                     const BigInt& price = BigInt(1)) const {
    return Sign(core::types::NewContractCreation(nonce, BigInt(0), BigInt::FromUint64(gas), price, code), from);
  }
};

}  // namespace ethereum::testutil
