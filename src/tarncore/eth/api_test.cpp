/*
 * Checks the service's JSON-RPC answers end to end, comparing exact JSON or error text. Each test
 * builds its own ApiFixture, which starts a service, imports two generated blocks, registers the
 * service's APIs on a server and connects an in-process client. Call sends one request through
 * that client and flattens the outcome to a string, so successes and failures are compared the
 * same way.
 */
#include "tarncore/eth/api.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/consensus/ethash/ethash.h"
#include "tarncore/core/chain_makers.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/eth/api_backend.h"
#include "tarncore/eth/backend.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/server.h"

namespace tarncore::eth {
namespace {

namespace fs = std::filesystem;
using support::BigInt;

const crypto::PrivateKey kKey = *crypto::HexToECDSA("b71204b21829f3c605517ef443efa3498f6ff36396a949d22954f1046eccf67b");
const common::Address kFunded = crypto::PubkeyToAddress(kKey.pub);
// The contract made by the first transaction: its creation code stores 42
// in slot 1 and leaves no code (PUSH1 42 PUSH1 1 SSTORE).
const common::Address kContract = crypto::CreateAddress(kFunded, 0);

// A service over an in-memory database with two blocks (the contract's
// creation, then a plain transfer), served in process.
struct ApiFixture {
  explicit ApiFixture(internal::ethapi::ApiConfig api = {}) {
    config.Name = "quillon";
    Config ethcfg = DefaultConfig();
    // CreateConsensusEngine refuses a configuration without the fake engine, and New's result is
    // dereferenced below without a check.
    ethcfg.PowFake = true;
    ethcfg.Api = api;
    core::Genesis genesis;
    genesis.Config = params::TestChainConfig();
    genesis.Alloc[kFunded].Balance = *BigInt::FromString("1000000000000000000000");
    ethcfg.Genesis = genesis;
    node::ServiceContext ctx(config, {}, mux, accounts, 0);
    eth = *Ethereum::New(ctx, ethcfg, nullptr);

    // The generator commits the same genesis to a database of its own, so the first block's parent
    // hash matches the service's genesis block and InsertChain can attach it.
    ethdb::MemDatabase gen_db;
    auto engine = consensus::ethash::Ethash::NewFaker();
    auto blocks = core::GenerateChain(*genesis.Config, genesis.MustCommit(gen_db), *engine, gen_db, 2,
                                      [&](size_t i, core::BlockGen& b) {
                                        const auto signer = core::types::MakeSigner(*genesis.Config, b.header());
                                        const std::vector<uint8_t> init = {0x60, 0x2a, 0x60, 0x01, 0x55};
                                        // The nonces follow the blocks: 0 creates the contract,
                                        // which is what puts it at kContract, and 1 is the
                                        // transfer.
                                        auto tx = i == 0 ? core::types::NewContractCreation(0, BigInt(0), BigInt(100000), BigInt(1), init)
                                                         : core::types::NewTransaction(1, kFunded, BigInt(1), BigInt(21000), BigInt(1), {});
                                        b.AddTx(*core::types::SignTx(*tx, *signer, kKey));
                                      });
    EXPECT_EQ(eth->BlockChain().InsertChain(*blocks).err, support::Error());
    for (const auto& api : eth->APIs()) EXPECT_FALSE(server.RegisterName(api.Namespace, api.Service));
    client = rpc::DialInProc(server);
  }
  ~ApiFixture() { client->Close(); }

  // The result's JSON text, or "error: " and the error's text.
  template <class... A>
  std::string Call(std::string_view method, const A&... args) {
    support::RawJson out;
    if (support::Error err = client->Call(&out, method, args...)) return "error: " + err.Text();
    return out.text;
  }

  // Members are destroyed in reverse order: the client before the server, and the service before
  // the multiplexer and account manager it holds references to. Keep eth below those two.
  node::Config config;
  event::TypeMux mux;
  accounts::Manager accounts{{}};
  std::shared_ptr<Ethereum> eth;
  rpc::Server server;
  std::unique_ptr<rpc::Client> client;
};

TEST(EthApiTest, EtherbaseAndHashrate) {
  ApiFixture f;
  // Etherbase falls back from the configured address to the first wallet's first account; here
  // neither exists.
  EXPECT_EQ(f.Call("eth_coinbase"), "error: etherbase address must be explicitly specified");
  f.eth->SetEtherbase(kFunded);
  EXPECT_EQ(f.Call("eth_etherbase"), "\"" + kFunded.Hex() + "\"");
  EXPECT_EQ(f.Call("eth_hashrate"), "\"0x0\"");
  EXPECT_EQ(f.Call("eth_uninstallFilter", std::string("0x1")), "false");  // the filter API is served
}

TEST(EthApiTest, DumpBlock) {
  ApiFixture f;
  const std::string latest = f.Call("debug_dumpBlock", std::string("latest"));
  EXPECT_NE(latest.find("\"storage\":{\"" + support::HexEncode(common::BigToHash(BigInt(1)))), std::string::npos)
      << latest;
  // Without a block in progress, "pending" is the head.
  EXPECT_EQ(f.Call("debug_dumpBlock", std::string("pending")), latest);
  // The chain ends at block 2. The number is asked for in hex and reported in decimal.
  EXPECT_EQ(f.Call("debug_dumpBlock", std::string("0x9")), "error: block #9 not found");
  EXPECT_NE(f.Call("debug_dumpBlock", std::string("0x0")), latest);
}

TEST(EthApiTest, StorageRangeAtAndPreimage) {
  ApiFixture f;
  const std::string block2 = f.eth->BlockChain().GetBlockByNumber(2)->Hash().Hex();
  const std::string block1 = f.eth->BlockChain().GetBlockByNumber(1)->Hash().Hex();
  const std::string slot = common::BigToHash(BigInt(1)).Hex();
  const std::string hashed = crypto::Keccak256Hash(common::BigToHash(BigInt(1))).Hex();

  // Index 0 means the state before the block's first transaction. For block 2 that is what block 1
  // left, with slot 1 holding 42. Entries are keyed by the slot's hash, with the slot itself
  // inside, and nextKey is null because the one entry fits in the limit of 10.
  EXPECT_EQ(f.Call("debug_storageRangeAt", block2, 0, kContract.Hex(), std::string("0x"), 10),
            R"({"storage":{")" + hashed + R"(":{"key":")" + slot + R"(","value":")" +
                common::BigToHash(BigInt(42)).Hex() + R"("}},"nextKey":null})");
  // Before the creation the contract does not exist.
  EXPECT_EQ(f.Call("debug_storageRangeAt", block1, 0, kContract.Hex(), std::string("0x"), 10),
            "error: account " + support::HexEncode(kContract) + " doesn't exist");
  // Each block holds one transaction, so 0 is the last valid index. The message prints the hash
  // without its 0x, hence substr(2).
  EXPECT_EQ(f.Call("debug_storageRangeAt", block2, 5, kContract.Hex(), std::string("0x"), 10),
            "error: tx index 5 out of range for block " + block2.substr(2));
  const std::string unknown = common::BigToHash(BigInt(7)).Hex();
  EXPECT_EQ(f.Call("debug_storageRangeAt", unknown, 0, kContract.Hex(), std::string("0x"), 10),
            "error: block " + unknown.substr(2) + " not found");

  EXPECT_EQ(f.Call("debug_preimage", hashed), "\"" + slot + "\"");
  EXPECT_EQ(f.Call("debug_getBadBlocks"), "[]");
}

TEST(EthApiTest, DumpAndStorageRangeAnswersAreCapped) {
  internal::ethapi::ApiConfig api;
  // This lies between the two dumps: genesis, with its single account, stays under 300 bytes and
  // the head's state does not.
  api.dump_max_bytes = 300;
  api.storage_range_max_results = 1;
  ApiFixture f(api);
  EXPECT_EQ(f.Call("debug_dumpBlock", std::string("latest")), "error: state too large to dump (more than 300 bytes)");
  // The genesis state, one funded account, fits.
  EXPECT_EQ(f.Call("debug_dumpBlock", std::string("0x0")).substr(0, 9), "{\"root\":\"");
  const std::string block2 = f.eth->BlockChain().GetBlockByNumber(2)->Hash().Hex();
  // The cap applies to the count asked for, not the count found: 2 is refused although the
  // contract uses a single slot.
  EXPECT_EQ(f.Call("debug_storageRangeAt", block2, 0, kContract.Hex(), std::string("0x"), 2),
            "error: too many storage entries asked for: 2 (at most 1)");
  EXPECT_NE(f.Call("debug_storageRangeAt", block2, 0, kContract.Hex(), std::string("0x"), 1).find("\"nextKey\":null"),
            std::string::npos);
}

TEST(EthApiTest, CallFromAnAccountWithoutFundsSucceeds) {
  ApiFixture f;
  const std::string broke = common::HexToAddress("0x00000000000000000000000000000000000000cc").Hex();
  const support::RawJson args{R"({"from":")" + broke + R"(","to":")" + kFunded.Hex() +
                              R"(","gas":"0x5208","gasPrice":"0x3b9aca00","value":"0x1"})"};
  // The call would cost 21000 gas at 1000000000 wei plus a value of 1, so 21000000000001 wei, from
  // a sender with nothing. It succeeds because GetEVM first gives the sender the largest balance.
  EXPECT_EQ(f.Call("eth_call", args, std::string("latest")), "\"0x\"");
  // That balance must stay in the state the call ran on: the account still has zero, and the head
  // is still block 2.
  EXPECT_EQ(f.Call("eth_getBalance", broke, std::string("latest")), "\"0x0\"");
  EXPECT_EQ(f.Call("eth_blockNumber"), "\"0x2\"");
}

}  // namespace
}  // namespace tarncore::eth
