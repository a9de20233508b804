// The handlers as the consensus engine sees them: over a real OBRI socket,
// against a backend on a small genesis.

#include "app/application.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/query_server.h"
#include "ethereum/testutil_chain.h"
#include "obri/server/client.h"
#include "obri/server/socket_server.h"
#include "obri/types/convert.h"
#include "tarncore/core/tx_pool.h"
#include "tarncore/rlp/codec.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/service.h"

namespace app {
namespace {

using ethereum::testutil::ChainFixture;
using ethereum::testutil::Ether;
using support::BigInt;
using core::types::TransactionPtr;

// Stands behind both namespaces of the query server, so a refused admin call cannot be blamed on a
// missing method.
class EchoService {
 public:
  static void RpcMethods(tarncore::rpc::MethodTable<EchoService>& t) { t.Method("Echo", &EchoService::Echo); }
  support::Result<std::string> Echo(std::string s) { return s; }
};

// A BeginBlock header with the time.
obri::types::Header At(uint64_t time) {
  obri::types::Header h;
  h.Time = time;
  return h;
}

std::vector<uint8_t> Encode(const TransactionPtr& tx) { return tx->MarshalBinary(); }

// Records the transactions the application reports executed.
class CollectingStrategy final : public types::Strategy {
 public:
  common::Address Receiver() override { return {}; }
  void SetValidators(const std::vector<obri::types::Validator>&) override {}
  void CollectTx(const TransactionPtr& tx) override { collected.push_back(tx); }
  std::vector<obri::types::Validator> GetUpdatedValidators() override { return {}; }
  std::vector<TransactionPtr> collected;
};

// The application on a chain, served on a Unix socket, and the engine's
// side of a connection to it; with a transaction pool on the chain's head
// when asked for (the node's backend looks in its pool).
struct Node {
  ChainFixture chain;
  std::unique_ptr<core::TxPool> pool;
  std::unique_ptr<tarncore::rpc::Server> rpc_server;
  std::unique_ptr<tarncore::rpc::Client> rpc_client;
  std::unique_ptr<QuillonApplication> app;
  std::filesystem::path dir;
  std::unique_ptr<obri::server::SocketServer> server;
  std::unique_ptr<obri::server::Client> client;

  explicit Node(types::Strategy* strategy = nullptr, bool with_pool = false,
                tarncore::params::ChainConfig config = tarncore::params::TestChainConfig())
      : chain(0, std::move(config)) {
    if (with_pool) {
      pool = core::NewTxPool(
          core::DefaultTxPoolConfig, chain.config, chain.mux, [this] { return chain.chain->State(); },
          [this] { return chain.chain->GasLimit(); });
      chain.backend = std::make_unique<ethereum::Backend>(*chain.chain, ethereum::BackendConfig{}, chain.block,
                                                          pool.get());
      EXPECT_FALSE(chain.backend->ResetWork(common::Address()));
    }
    auto echo = tarncore::rpc::MakeReceiver(std::make_shared<EchoService>());
    // "admin" is asked for but must never be served through the tunnel.
    std::vector<tarncore::rpc::API> apis = {{"test", "1.0", echo, true}, {"admin", "1.0", echo, true}};
    auto srv = NewQueryServer(apis, {"test", "admin"});
    EXPECT_TRUE(srv);
    rpc_server = std::move(*srv);
    rpc_client = tarncore::rpc::DialInProc(*rpc_server);
    auto a = QuillonApplication::New(*chain.backend, *rpc_client, strategy);
    EXPECT_TRUE(a);
    app = std::move(*a);
    dir = std::filesystem::temp_directory_path() /
          ("quillon-app-" + std::to_string(::getpid()) + "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir);
    server = std::make_unique<obri::server::SocketServer>("unix://" + (dir / "obri.sock").string(), *app);
    EXPECT_TRUE(server->Start());
    auto c = obri::server::DialClient(server->ListenAddr(), "socket");
    EXPECT_TRUE(c) << c.error().Text();
    client = std::move(*c);
  }
  ~Node() {
    client.reset();
    server->Stop();
    rpc_client->Close();
    if (pool) pool->Stop();
    std::filesystem::remove_all(dir);
  }

  ::types::Response Call(const ::types::Request& req) {
    auto res = client->Call(req);
    EXPECT_TRUE(res) << res.error().Text();
    return res ? *res : ::types::Response();
  }
  obri::types::Result CheckTx(std::span<const uint8_t> tx) {
    ::types::Request req;
    req.mutable_check_tx()->set_tx(tx.data(), tx.size());
    return obri::types::ResultOf(Call(req).check_tx());
  }
  obri::types::Result DeliverTx(std::span<const uint8_t> tx) {
    ::types::Request req;
    req.mutable_deliver_tx()->set_tx(tx.data(), tx.size());
    return obri::types::ResultOf(Call(req).deliver_tx());
  }
  void BeginBlock(uint64_t time) {
    ::types::Request req;
    obri::types::ToProto(At(time), req.mutable_begin_block()->mutable_header());
    Call(req);
  }
  std::vector<obri::types::Validator> EndBlock() {
    ::types::Request req;
    req.mutable_end_block()->set_height(1);
    return obri::types::FromProto(Call(req).end_block()).Diffs;
  }
  obri::types::Result Commit() {
    ::types::Request req;
    req.mutable_commit();
    return obri::types::ResultOf(Call(req).commit());
  }
  obri::types::ResponseInfo Info() {
    ::types::Request req;
    req.mutable_info();
    return obri::types::FromProto(Call(req).info());
  }
  obri::types::ResponseQuery Query(std::string_view data) {
    ::types::Request req;
    req.mutable_query()->set_data(data.data(), data.size());
    req.mutable_query()->set_path("/ignored");
    return obri::types::FromProto(Call(req).query());
  }
  // A block with the transactions, which must all be delivered.
  obri::types::Result Block(uint64_t time, const std::vector<TransactionPtr>& txs) {
    BeginBlock(time);
    // EXPECT, not ASSERT, so a refused transaction is reported while the block is still ended and
    // committed.
    for (const auto& tx : txs) EXPECT_EQ(DeliverTx(Encode(tx)).Code, obri::types::CodeType::OK);
    EndBlock();
    return Commit();
  }
};

TEST(ApplicationTest, InfoReportsTheHeadAndCommitAnswersItsHash) {
  Node n;
  obri::types::ResponseInfo info = n.Info();
  EXPECT_EQ(info.Data, "OBRIEthereum");
  EXPECT_EQ(info.Version, "");
  EXPECT_EQ(info.LastBlockHeight, 0u);
  EXPECT_TRUE(info.LastBlockAppHash.empty());

  const obri::types::Result commit = n.Block(1010, {n.chain.Transfer(0, 0, n.chain.Addr(1), Ether(1))});
  ASSERT_EQ(commit.Code, obri::types::CodeType::OK) << commit.Log;
  EXPECT_EQ(commit.Log, "");
  // Taken from the chain itself rather than over the socket, so the commit's answer is checked
  // against an independent source.
  const common::Hash head = n.chain.chain->CurrentBlock()->Hash();
  EXPECT_EQ(commit.Data.bytes(), std::vector<uint8_t>(head.begin(), head.end()));
  info = n.Info();
  EXPECT_EQ(info.LastBlockHeight, 1u);
  EXPECT_EQ(info.LastBlockAppHash, commit.Data.bytes());
}

// Without a strategy every block's coinbase is the chain's fee recipient:
// it gets the block reward and the fees, block after block.
TEST(ApplicationTest, TheChainsFeeRecipientIsEveryBlocksCoinbase) {
  tarncore::params::ChainConfig config = tarncore::params::TestChainConfig();
  const common::Address recipient = common::HexToAddress("0x00000000000000000000000000000000000000fe");
  config.FeeRecipient = recipient;
  Node n(nullptr, false, config);
  for (uint64_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(n.Block(1010 + i, {n.chain.Transfer(0, i, n.chain.Addr(1), BigInt(1))}).IsOK());
    EXPECT_EQ(n.chain.chain->CurrentBlock()->Coinbase(), recipient);
  }
  auto st = n.chain.chain->State();
  ASSERT_TRUE(st);
  EXPECT_EQ((*st)->GetBalance(recipient), Ether(10) + BigInt(2 * 21000));
  EXPECT_EQ((*st)->GetBalance(common::Address()), BigInt(0));
}

TEST(ApplicationTest, AdmissionCheck) {
  Node n;
  ChainFixture& c = n.chain;
  // keys[0] gets nonce 2 in block 1.
  ASSERT_TRUE(n.Block(1010, {c.Transfer(0, 0, c.Addr(1), BigInt(1)), c.Transfer(0, 1, c.Addr(1), BigInt(1))}).IsOK());
  const BigInt gas_limit = c.backend->BlockGasLimit();
  // keys[2] holds exactly 1 ether: a transfer at price 1 can move 1 ether − 21000.
  const BigInt all_of_it = Ether(1) - BigInt(21000);
  auto stranger = *tarncore::crypto::HexToECDSA("0101010101010101010101010101010101010101010101010101010101010101");
  auto unsigned_tx = core::types::NewTransaction(0, c.Addr(1), BigInt(1), BigInt(21000), BigInt(1), {});
  auto signer = core::types::MakeSigner(c.config.Rules(BigInt(1), 0, false));
  auto from_stranger = *core::types::SignTx(*unsigned_tx, *signer, stranger);
  core::types::TxData bad_sig = unsigned_tx->data();
  bad_sig.V = BigInt(27);
  auto other_chain = *core::types::SignTx(*unsigned_tx, core::types::EIP155Signer(BigInt(99)), c.keys[1]);
  core::types::TxData typed = unsigned_tx->data();
  typed.Type = core::types::AccessListTxType;
  typed.ChainID = *c.config.ChainId;
  auto access_list = *core::types::SignTx(core::types::Transaction(typed), core::types::LondonSigner(typed.ChainID),
                                          c.keys[1]);
  core::types::TxData set_code = typed;
  set_code.Type = core::types::SetCodeTxType;
  set_code.AuthList.resize(1);
  auto delegation = *core::types::SignTx(core::types::Transaction(set_code), core::types::PragueSigner(typed.ChainID),
                                         c.keys[1]);

  struct Case {
    const char* name;
    std::vector<uint8_t> tx;
    obri::types::CodeType code;
    std::string log;
  };
  using obri::types::CodeType;
  const Case cases[] = {
      {"not RLP", {0xf8, 0x6b, 0x01}, CodeType::EncodingError, ""},
      {"not a transaction", {0xc0}, CodeType::EncodingError, ""},
      {"unknown type", {0x05, 0xc0}, CodeType::EncodingError, "Encoding error;transaction type 5 not supported"},
      {"access list before Berlin", Encode(access_list), CodeType::BaseInvalidInput,
       "transaction type 1 not supported before Berlin"},
      {"set code before Prague", Encode(delegation), CodeType::BaseInvalidInput,
       "transaction type 4 not supported before Prague"},
      {"unsigned", Encode(std::make_shared<core::types::Transaction>(bad_sig)), CodeType::BaseInvalidSignature,
       "Error (base) invalid signature;invalid sender"},
      {"unknown sender", Encode(from_stranger), CodeType::BaseUnknownAddress,
       "Error (base) unknown address;invalid sender"},
      {"current nonce", Encode(c.Transfer(0, 2, c.Addr(1), BigInt(1))), CodeType::OK, ""},
      {"nonce gap", Encode(c.Transfer(0, 9, c.Addr(1), BigInt(1))), CodeType::OK, ""},
      {"nonce below", Encode(c.Transfer(0, 1, c.Addr(1), BigInt(1))), CodeType::BadNonce,
       "Error bad nonce;Got: 1, Current: 2"},
      {"gas = block's gas limit", Encode(c.Transfer(1, 0, c.Addr(0), BigInt(0), gas_limit.LowUint64())),
       CodeType::OK, ""},
      {"gas > block's gas limit", Encode(c.Transfer(1, 0, c.Addr(0), BigInt(0), gas_limit.LowUint64() + 1)),
       CodeType::InternalError, "Internal error;gas limit reached"},
      {"balance = cost", Encode(c.Transfer(2, 0, c.Addr(0), all_of_it)), CodeType::OK, ""},
      {"balance = cost - 1", Encode(c.Transfer(2, 0, c.Addr(0), all_of_it + BigInt(1))),
       CodeType::InsufficientFunds,
       "Insufficient funds;Current balance: 1000000000000000000, tx cost: 1000000000000000001"},
      {"transfer with 21000 gas", Encode(c.Transfer(1, 0, c.Addr(0), BigInt(1), 21000)), CodeType::OK, ""},
      {"transfer with 20999 gas", Encode(c.Transfer(1, 0, c.Addr(0), BigInt(1), 20999)),
       CodeType::BaseInsufficientFees, "intrinsic gas too low"},
      {"creation with 53000 gas", Encode(c.Create(1, 0, {}, 53000)), CodeType::OK, ""},
      {"creation with 52999 gas", Encode(c.Create(1, 0, {}, 52999)), CodeType::BaseInsufficientFees,
       "intrinsic gas too low"},
      {"signed for another chain", Encode(other_chain), CodeType::OK, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const obri::types::Result r = n.CheckTx(tc.tx);
    EXPECT_EQ(r.Code, tc.code) << r.Log;
    EXPECT_TRUE(r.Data.bytes().empty());
    if (tc.code == CodeType::EncodingError && tc.log.empty()) {
      EXPECT_TRUE(r.Log.starts_with("Encoding error;rlp: ")) << r.Log;
    } else {
      EXPECT_EQ(r.Log, tc.log);
    }
  }
  // Nothing a check did is visible: the head and its state are unchanged.
  EXPECT_EQ(c.chain->CurrentBlock()->NumberU64(), 1u);
  EXPECT_EQ(c.backend->BlockGasLimit(), gas_limit);

  // Delivered all the same, the typed transaction is refused by the block's
  // signer and leaves the block as it was.
  n.BeginBlock(1011);
  const obri::types::Result delivered = n.DeliverTx(Encode(access_list));
  EXPECT_FALSE(delivered.IsOK());
  EXPECT_NE(delivered.Log.find("transaction type not supported"), std::string::npos) << delivered.Log;
  EXPECT_TRUE(n.DeliverTx(Encode(c.Transfer(0, 2, c.Addr(1), BigInt(1)))).IsOK());
}

// Osaka's gas cap (EIP-7825) and Prague's calldata floor (EIP-7623) at
// CheckTx: each refusal says the figures.
TEST(ApplicationTest, AdmissionOfOsakasGasCapAndCalldataFloor) {
  tarncore::params::ChainConfig config = tarncore::params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  config.TerminalTotalDifficulty = BigInt(0);
  config.ShanghaiTime = config.CancunTime = config.PragueTime = config.OsakaTime = 0;
  Node n(nullptr, false, config);
  ChainFixture& c = n.chain;
  const BigInt price(10'000'000'000);
  const auto call = [&](uint64_t gas, std::vector<uint8_t> data) {
    return Encode(c.Sign(core::types::NewTransaction(0, c.Addr(1), BigInt(0), BigInt::FromUint64(gas), price, data), 0));
  };
  using obri::types::CodeType;
  const struct {
    const char* name;
    std::vector<uint8_t> tx;
    CodeType code;
    std::string log;
  } cases[] = {
      {"above the cap", call((1 << 24) + 1, {}), CodeType::BaseInvalidInput,
       "transaction gas limit above the cap: gas 16777217, cap 16777216"},
      {"the intrinsic gas, below the floor", call(21160, std::vector<uint8_t>(10, 1)), CodeType::BaseInsufficientFees,
       "insufficient gas for the calldata floor: gas 21160, floor 21400"},
      {"the floor", call(21400, std::vector<uint8_t>(10, 1)), CodeType::OK, ""},
  };
  for (const auto& tc : cases) {
    const obri::types::Result r = n.CheckTx(tc.tx);
    EXPECT_EQ(r.Code, tc.code) << tc.name << ": " << r.Log;
    EXPECT_EQ(r.Log, tc.log) << tc.name;
  }
}

// A block in progress that is nearly full refuses nobody: the transaction
// waits for a later block. Each admitted one says the gas it wants, and the
// engine hears the gas a block may hold (Info, then EndBlock for the next).
TEST(ApplicationTest, AdmissionIsAgainstTheBlockGasLimitAndSaysTheGasWanted) {
  Node n;
  ChainFixture& c = n.chain;
  const uint64_t limit = c.backend->BlockGasLimit().LowUint64();
  EXPECT_EQ(n.app->Info().MaxBlockGas, static_cast<int64_t>(limit));
  const auto probe = Encode(c.Transfer(1, 0, c.Addr(0), BigInt(1), limit - 20000));
  n.BeginBlock(1010);
  ASSERT_TRUE(n.DeliverTx(Encode(c.Transfer(0, 0, c.Addr(1), BigInt(1), 50000))).IsOK());
  ASSERT_LT(c.backend->GasLimit().LowUint64(), limit - 20000);
  const obri::types::Result r = n.CheckTx(probe);
  EXPECT_TRUE(r.IsOK()) << r.Log;
  EXPECT_EQ(r.GasWanted, static_cast<int64_t>(limit - 20000));
  const obri::types::ResponseEndBlock end = n.app->EndBlock(1);
  const int64_t next = end.MaxBlockGas;
  ASSERT_TRUE(n.Commit().IsOK());
  EXPECT_EQ(next, static_cast<int64_t>(c.backend->BlockGasLimit().LowUint64()));
}

// CheckTx keeps the state at the head and the transactions it has seen with
// their senders; neither may outlive what it was true for.
TEST(ApplicationTest, CachedCheckStateAndSendersStayTrue) {
  Node n;
  ChainFixture& c = n.chain;
  using obri::types::CodeType;
  const auto first = Encode(c.Transfer(0, 0, c.Addr(1), BigInt(1)));
  ASSERT_TRUE(n.CheckTx(first).IsOK());
  ASSERT_TRUE(n.Block(1010, {c.Transfer(0, 0, c.Addr(1), BigInt(1))}).IsOK());
  // The head moved: the same transaction is now below the sender's nonce.
  obri::types::Result r = n.CheckTx(first);
  EXPECT_EQ(r.Code, CodeType::BadNonce);
  EXPECT_EQ(r.Log, "Error bad nonce;Got: 0, Current: 1");

  // Passing CheckTx under its own rules says nothing about the block's
  // rules: a sender recovered for one signer is not reused by another.
  auto unsigned_tx = core::types::NewTransaction(0, c.Addr(0), BigInt(1), BigInt(21000), BigInt(1), {});
  auto other_chain = *core::types::SignTx(*unsigned_tx, core::types::EIP155Signer(BigInt(99)), c.keys[1]);
  core::types::TxData typed = unsigned_tx->data();
  typed.Type = core::types::AccessListTxType;
  typed.ChainID = *c.config.ChainId;
  auto access_list = *core::types::SignTx(core::types::Transaction(typed), core::types::LondonSigner(typed.ChainID),
                                          c.keys[1]);
  // An unprotected signature with S in the upper half: valid by the Frontier
  // rules CheckTx applies, not by the Homestead rules of execution.
  core::types::TxData high_s = (*core::types::SignTx(*unsigned_tx, core::types::HomesteadSigner(), c.keys[1]))->data();
  high_s.S = tarncore::crypto::Secp256k1N() - high_s.S;
  high_s.V = BigInt(high_s.V == BigInt(27) ? 28 : 27);
  struct Case {
    const char* name;
    std::vector<uint8_t> tx;
    std::string deliver_log;
  };
  const Case cases[] = {
      {"signed for another chain", Encode(other_chain), "Internal error;invalid chaid id for signer"},
      {"high S, unprotected", Encode(std::make_shared<core::types::Transaction>(high_s)),
       "Internal error;invalid transaction v, r, s values"},
  };
  n.BeginBlock(1020);
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    r = n.CheckTx(tc.tx);
    EXPECT_TRUE(r.IsOK()) << r.Log;
    r = n.DeliverTx(tc.tx);
    EXPECT_EQ(r.Code, CodeType::InternalError);
    EXPECT_EQ(r.Log, tc.deliver_log);
  }
}

// A transaction the pool took (as one sent through the node's API) is
// checked and executed as the pool's own object, whose sender the pool
// recovered: the sender is not recovered again, large ones (which the
// cache of seen transactions does not keep) included. Bytes that only begin
// with its encoding are decoded on their own.
TEST(ApplicationTest, PooledTransactionIsThePoolsOwn) {
  CollectingStrategy strategy;
  Node n(&strategy, true);
  ChainFixture& c = n.chain;
  const TransactionPtr first = c.Transfer(0, 0, c.Addr(1), BigInt(1));
  const TransactionPtr second = c.Transfer(0, 1, c.Addr(1), BigInt(1));
  const TransactionPtr large = c.Create(0, 2, std::vector<uint8_t>(1500, 0x00), 100000);  // init code: STOPs
  ASSERT_GT(Encode(large).size(), 1024u);
  for (const auto& tx : {first, second, large}) ASSERT_FALSE(n.pool->Add(tx));
  std::vector<uint8_t> trailing = Encode(second);
  trailing.push_back(0x00);
  ASSERT_TRUE(n.CheckTx(Encode(first)).IsOK());
  ASSERT_TRUE(n.CheckTx(trailing).IsOK());
  ASSERT_TRUE(n.CheckTx(Encode(large)).IsOK());
  n.BeginBlock(1010);
  ASSERT_TRUE(n.DeliverTx(Encode(first)).IsOK());
  ASSERT_TRUE(n.DeliverTx(trailing).IsOK());
  ASSERT_TRUE(n.DeliverTx(Encode(large)).IsOK());
  n.EndBlock();
  ASSERT_TRUE(n.Commit().IsOK());
  ASSERT_EQ(strategy.collected.size(), 3u);
  EXPECT_EQ(strategy.collected[0], first);  // the pool holds the object it was given
  EXPECT_NE(strategy.collected[1], second);
  EXPECT_EQ(strategy.collected[1]->Hash(), second->Hash());
  EXPECT_EQ(strategy.collected[2], large);
}

TEST(ApplicationTest, DeliverAndBlockHandlers) {
  Node n;
  ChainFixture& c = n.chain;
  using obri::types::CodeType;
  // Out of order: nothing to deliver into before BeginBlock.
  obri::types::Result r = n.DeliverTx(Encode(c.Transfer(0, 0, c.Addr(1), BigInt(1))));
  EXPECT_EQ(r.Code, CodeType::InternalError);
  EXPECT_TRUE(r.Log.starts_with("Internal error;no block in progress")) << r.Log;
  r = n.Commit();
  EXPECT_EQ(r.Code, CodeType::InternalError);
  EXPECT_TRUE(r.Log.starts_with("Internal error;no block in progress")) << r.Log;

  // A BeginBlock without a header is answered and changes nothing.
  ::types::Request bare;
  bare.mutable_begin_block();
  n.Call(bare);

  ::types::Request opt;
  opt.mutable_set_option()->set_key("any");
  opt.mutable_set_option()->set_value("thing");
  EXPECT_EQ(n.Call(opt).set_option().log(), "");
  ::types::Request init;
  init.mutable_init_chain()->add_validators()->set_power(10);
  n.Call(init);

  n.BeginBlock(1010);
  r = n.DeliverTx(std::vector<uint8_t>{0x01, 0x02});
  EXPECT_EQ(r.Code, CodeType::EncodingError);
  EXPECT_TRUE(r.Log.starts_with("Encoding error;")) << r.Log;
  // Delivery demands the exact nonce, where CheckTx lets a gap through. The refusal leaves the
  // block usable: the transaction with nonce 0 is accepted into it next.
  r = n.DeliverTx(Encode(c.Transfer(0, 5, c.Addr(1), BigInt(1))));
  EXPECT_EQ(r.Code, CodeType::InternalError);
  EXPECT_EQ(r.Log, "Internal error;invalid nonce: have 5, expected 0");
  // Trailing bytes after the transaction are not looked at.
  auto with_tail = Encode(c.Transfer(0, 0, c.Addr(1), BigInt(1)));
  // The extra byte changes the cache key, which hashes every byte, but not the decoded
  // transaction.
  with_tail.push_back(0xff);
  r = n.DeliverTx(with_tail);
  EXPECT_TRUE(r.IsOK()) << r.Log;
  EXPECT_TRUE(r.Data.bytes().empty());
  EXPECT_TRUE(n.EndBlock().empty());
  r = n.Commit();
  ASSERT_TRUE(r.IsOK()) << r.Log;
  const core::types::BlockPtr head = c.chain->CurrentBlock();
  EXPECT_EQ(head->NumberU64(), 1u);
  // Of the three deliveries since BeginBlock only the last one counts; the garbage and the wrong
  // nonce left nothing behind.
  EXPECT_EQ(head->Transactions().size(), 1u);
}

// Past the merge a block's mixHash is the engine's hash of the decided
// block and its parentBeaconBlockRoot that of the block before (a hash of
// another length than 32 bytes by its Keccak-256, none as zero); a blob
// transaction is refused at the engine's doors with the reason.
TEST(ApplicationTest, MergedBlocksTakeTheEnginesHashesAndBlobsAreRefused) {
  tarncore::params::ChainConfig config = tarncore::params::TestChainConfig();
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock =
      config.BerlinBlock = config.LondonBlock = BigInt(0);
  config.TerminalTotalDifficulty = BigInt(0);
  config.ShanghaiTime = config.CancunTime = 0;
  Node n(nullptr, false, config);
  const std::vector<uint8_t> first(32, 0x11), second(20, 0x22);
  const struct {
    std::vector<uint8_t> hash, last;
    common::Hash randao, root;
  } blocks[] = {
      {first, {}, common::BytesToHash(first), common::Hash()},
      {second, first, tarncore::crypto::Keccak256Hash(second), common::BytesToHash(first)},
  };
  uint64_t time = 1010;
  for (const auto& b : blocks) {
    ::types::Request req;
    obri::types::Header header = At(time++);
    header.LastBlockId.Hash = b.last;
    obri::types::ToProto(header, req.mutable_begin_block()->mutable_header());
    req.mutable_begin_block()->set_hash(b.hash.data(), b.hash.size());
    n.Call(req);
    n.EndBlock();
    ASSERT_TRUE(n.Commit().IsOK());
    const core::types::Header& h = n.chain.chain->CurrentBlock()->header();
    EXPECT_EQ(h.MixDigest, b.randao);
    EXPECT_EQ(h.ParentBeaconRoot, b.root);
  }

  const std::vector<uint8_t> blob_tx = {core::types::BlobTxType, 0xc0};
  for (const obri::types::Result& r : {n.CheckTx(blob_tx), n.DeliverTx(blob_tx)}) {
    EXPECT_EQ(r.Code, obri::types::CodeType::EncodingError);
    EXPECT_EQ(r.Log, "Encoding error;blob transactions are not supported: this chain carries no blobs");
  }
}

// A transaction too large for the cache of seen transactions is decoded
// and recovered each time it comes, and admitted and delivered as any other.
TEST(ApplicationTest, LargeTransactionIsCheckedAndDeliveredWithoutTheCache) {
  Node n;
  ChainFixture& c = n.chain;
  // The init code is 1500 zero bytes, and zero is the STOP opcode, so the creation ends at once.
  // At 4 gas for each zero byte the intrinsic cost is 53000 + 6000 = 59000, well under the 200000
  // given.
  const auto large = Encode(c.Create(0, 0, std::vector<uint8_t>(1500, 0x00), 200000));
  // Guards the premise of the test. The 1024 repeats the private kSeenTxMaxSize and has to follow
  // it if that changes.
  ASSERT_GT(large.size(), 1024u);
  // The second round finds no entry from the first and must reach the same answer; nonce 0 stays
  // right because a check changes no state.
  for (int i = 0; i < 2; ++i) {
    const obri::types::Result r = n.CheckTx(large);
    EXPECT_TRUE(r.IsOK()) << r.Log;
  }
  n.BeginBlock(1010);
  const obri::types::Result r = n.DeliverTx(large);
  ASSERT_TRUE(r.IsOK()) << r.Log;
  n.EndBlock();
  ASSERT_TRUE(n.Commit().IsOK());
  EXPECT_EQ(c.chain->CurrentBlock()->Transactions().size(), 1u);
}

TEST(ApplicationTest, QueryTunnel) {
  Node n;
  using obri::types::CodeType;
  struct Case {
    const char* name;
    std::string data;
    CodeType code;
    std::string value;
  };
  // A successful value is the raw JSON of the result, so the quotes belong to it. The id may be
  // left out, as the second case does.
  const Case cases[] = {
      {"call", R"({"method":"test_echo","id":7,"params":["hi"]})", CodeType::OK, R"("hi")"},
      {"member names fold case", R"({"Method":"test_echo","PARAMS":["x"]})", CodeType::OK, R"("x")"},
      {"not JSON", "{nope", CodeType::EncodingError, ""},
      {"params not a list", R"({"method":"test_echo","params":{}})", CodeType::EncodingError, ""},
      {"unknown method", R"({"method":"test_nothing"})", CodeType::InternalError, ""},
      {"no method", R"({"params":[]})", CodeType::InternalError, ""},
      {"private namespace", R"({"method":"admin_echo","params":["hi"]})", CodeType::InternalError, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const obri::types::ResponseQuery q = n.Query(tc.data);
    EXPECT_EQ(q.Code, tc.code) << q.Log;
    EXPECT_EQ(std::string(q.Value.begin(), q.Value.end()), tc.value);
    if (tc.code == CodeType::OK) {
      EXPECT_EQ(q.Log, "");
    } else {
      EXPECT_FALSE(q.Log.empty());
    }
  }
  EXPECT_EQ(n.Query(R"({"method":"test_nothing"})").Log, "The method test_nothing does not exist/is not available");
}

}  // namespace
}  // namespace app
