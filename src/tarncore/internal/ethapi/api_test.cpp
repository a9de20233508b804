/*
 * Checks the node's JSON-RPC API from the client's end: a test builds a small chain on a
 * TestBackend, registers what GetAPIs returns with an rpc::Server, and compares the JSON text or
 * error text that an in-process client gets back. Most of these tests share one fixture, whose
 * three blocks fix the balances, nonces and hashes they expect; tests of later rule sets or of
 * limits build a backend of their own with another chain config. A few tests skip the server and
 * call the JSON writers and ToTransaction directly. The contracts are written as raw EVM bytes, so
 * gas figures and return words can be worked out by hand. Inside one test the calls share the
 * account, pool and chain state, so their order matters.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/go_format.h"
#include "support/hex.h"
#include "support/json.h"
#include "tarncore/common/hexutil/hexutil.h"
#include "tarncore/core/database_util.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/internal/ethapi/backend.h"
#include "tarncore/internal/ethapi/rpc_objects.h"
#include "tarncore/internal/ethapi/send.h"
#include "tarncore/internal/ethapi/testutil.h"
#include "tarncore/params/protocol_params.h"
#include "tarncore/internal/ethapi/typed_data.h"
#include "tarncore/rpc/inproc.h"
#include "tarncore/rpc/server.h"
#include "tarncore/rlp/codec.h"

namespace tarncore::internal::ethapi {
namespace {

using support::BigInt;
using testutil::TestBackend;

// Has no code and no balance at genesis. The fixture's first block sends it 1000 wei, which is why
// balance checks expect 0x3e8 at the head and 0x0 at block 0.
const common::Address kRecipient = common::HexToAddress("0x00000000000000000000000000000000000000bb");
// Returns the word 42.
const common::Address kEcho = common::HexToAddress("0x00000000000000000000000000000000000000e0");
// Reads a word at 2^40 - 1: a terabyte of memory unless metered.
const common::Address kBomb = common::HexToAddress("0x00000000000000000000000000000000000000e1");
// An invalid instruction: every call fails and uses all its gas.
const common::Address kInvalid = common::HexToAddress("0x00000000000000000000000000000000000000e2");
// Reads kRecipient's balance, calls kEcho, then the precompiled contract 1.
const common::Address kToucher = common::HexToAddress("0x00000000000000000000000000000000000000e3");

// Assembles the code byte by byte, because the two addresses have to be spliced in as push
// operands. The order of the touches is also the order in which eth_createAccessList is expected
// to list them: kRecipient, then kEcho.
std::vector<uint8_t> ToucherCode() {
  // PUSH20 takes the 20 bytes that follow it as its operand, so the address must come directly
  // after this opcode.
  std::vector<uint8_t> code = {0x73};  // PUSH20 kRecipient
  code.insert(code.end(), kRecipient.begin(), kRecipient.end());
  code.insert(code.end(), {0x31, 0x50});  // BALANCE POP
  // A null callee stands for the precompiled contract at address 1, which is short enough for a
  // PUSH1 instead of a PUSH20.
  for (const common::Address* callee : {&kEcho, static_cast<const common::Address*>(nullptr)}) {
    // CALL takes its arguments from the top of the stack, so they are pushed last one first:
    // output size, output offset, input size, input offset and value, all zero. The address and
    // the gas follow, ending on top.
    code.insert(code.end(), {0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00, 0x60, 0x00});  // out, in, value
    if (callee) {
      code.push_back(0x73);
      code.insert(code.end(), callee->begin(), callee->end());
    } else {
      code.insert(code.end(), {0x60, 0x01});
    }
    // GAS offers the callee what is left. CALL leaves a success flag, and POP drops it so that the
    // second round starts with an empty stack; whether a call succeeded is not looked at.
    code.insert(code.end(), {0x5a, 0xf1, 0x50});  // GAS CALL POP
  }
  // STOP ends the run successfully with no output.
  code.push_back(0x00);
  return code;
}

// Runtime code of the token: stores calldata word 0 in slot 0 and logs it
// under topic 0xaa.
const std::vector<uint8_t> kTokenRuntime = {0x60, 0x00, 0x35, 0x80, 0x60, 0x00, 0x55, 0x60, 0x00,
                                            0x52, 0x60, 0xaa, 0x60, 0x20, 0x60, 0x00, 0xa1, 0x00};

// Builds the data of a creation transaction: a constructor that returns the token's runtime code,
// followed by that code. The sizes are written into the prefix, 0x12 = 18 for the runtime (twice)
// and 0x0c = 12 for its offset, so changing the length of kTokenRuntime means changing the prefix
// too.
std::vector<uint8_t> TokenInitCode() {
  // Copies the 18-byte runtime behind this 12-byte prefix and returns it.
  static constexpr std::array<uint8_t, 12> kPrefix = {0x60, 0x12, 0x60, 0x0c, 0x60, 0x00,
                                                      0x39, 0x60, 0x12, 0x60, 0x00, 0xf3};
  // Sized for both parts up front, 12 + 18 = 30 bytes, so the copies below write into existing
  // elements.
  std::vector<uint8_t> code(kPrefix.size() + kTokenRuntime.size());
  std::copy(kPrefix.begin(), kPrefix.end(), code.begin());
  std::copy(kTokenRuntime.begin(), kTokenRuntime.end(), code.begin() + kPrefix.size());
  return code;
}

// Signs with the test key, using the signer that the config's rules give for the block number. The
// number has to be that of the block the transaction is meant for, since the rules in force there
// decide which signature form is right.
core::types::TransactionPtr Signed(const core::types::TransactionPtr& tx, const params::ChainConfig& config,
                                   const BigInt& number) {
  return *core::types::SignTx(*tx, *core::types::MakeSigner(config.Rules(number, 0, false)), TestBackend::Key());
}

// Three blocks: a transfer; the token's creation; a token call with a log
// and a call that fails.
class ApiTest : public ::testing::Test {
 protected:
  // Sets up the chain that the fixture's tests count on. The generator captures opts, from and
  // this by reference, so it is usable only while this constructor runs, and token_ has to be
  // known before the backend is built because the third block sends to it.
  ApiTest() {
    testutil::TestChainOptions opts;
    opts.keydir = dir_.path() / "keystore";
    // PUSH1 42, PUSH1 0, MSTORE, PUSH1 32, PUSH1 0, RETURN. Five pushes and stores at 3 gas plus 3
    // for the first memory word make 18 gas, a figure the access list test relies on.
    opts.alloc[kEcho] = {{0x60, 0x2a, 0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xf3}, {}, BigInt(0), 0};
    // PUSH5 with five 0xff bytes gives 2^40 - 1, and MLOAD at that offset asks for memory up to
    // there. The gas for growing memory has to run out before any of it is provided.
    opts.alloc[kBomb] = {{0x64, 0xff, 0xff, 0xff, 0xff, 0xff, 0x51, 0x00}, {}, BigInt(0), 0};
    opts.alloc[kInvalid] = {{0xfe}, {}, BigInt(0), 0};
    opts.alloc[kToucher] = {ToucherCode(), {}, BigInt(0), 0};
    opts.blocks = 3;
    const auto from = TestBackend::KeyAddress();
    opts.gen = [&](size_t i, core::BlockGen& b) {
      // Read once, before a transaction is added to this block. The second transaction of the
      // third block therefore uses nonce + 1.
      const uint64_t nonce = b.TxNonce(from);
      core::types::TransactionPtr tx;
      // i counts from 0, so this is block 1. The sender's nonces then run 0 for the transfer, 1
      // for the creation, 2 for the token call and 3 for the failing call, which leaves 4 as the
      // next one at the head.
      if (i == 0) tx = core::types::NewTransaction(nonce, kRecipient, BigInt(1000), BigInt(21000), BigInt(1), {});
      if (i == 1) tx = core::types::NewContractCreation(nonce, BigInt(0), BigInt(200000), BigInt(1), TokenInitCode());
      if (i == 2) {
        std::vector<uint8_t> word(32);
        // A word is big-endian, so 7 goes into the last of the 32 bytes. The token stores it in
        // slot 0, where the eth_getStorageAt cases look for it.
        word[31] = 7;
        tx = core::types::NewTransaction(nonce, token_, BigInt(0), BigInt(100000), BigInt(1), word);
      }
      // Signed after the choice above, so that one line covers the three kinds. The hash kept in
      // txs_ is then the signed one, which the API shows.
      tx = Signed(tx, opts.config, b.header().Number);
      txs_.push_back(tx);
      b.AddTx(tx);
      if (i == 2) {
        // Given 50000 gas to burn. The call fails, yet it is included in the block and gets a
        // receipt, whose gasUsed is the whole 50000.
        auto fail = core::types::NewTransaction(nonce + 1, kInvalid, BigInt(0), BigInt(50000), BigInt(1), {});
        fail = Signed(fail, opts.config, b.header().Number);
        txs_.push_back(fail);
        b.AddTx(fail);
      }
    };
    // A created contract's address follows from the creator and its nonce. The transfer in block 1
    // uses nonce 0, so the creation in block 2 has nonce 1; adding a transaction before it would
    // move the token.
    token_ = crypto::CreateAddress(from, 1);
    backend_ = std::make_shared<TestBackend>(opts);
    // RegisterName returns an error value, so false here means that the namespace was accepted.
    for (auto& api : GetAPIs(backend_, config_)) {
      EXPECT_FALSE(server_.RegisterName(api.Namespace, api.Service));
    }
    client_ = rpc::DialInProc(server_);
  }
  // Closes the connection while the server and the backend behind it still exist; the members are
  // destroyed only after this body.
  ~ApiTest() override { client_->Close(); }

  // The result's JSON text, or "error: " and the error's text.
  std::string Call(std::string_view method, std::string params = "[]") {
    // A default stop_token can never ask for a stop, so the call ends only when the server answers
    // or fails.
    auto r = client_->CallRaw(std::stop_token(), method, std::move(params), nullptr);
    // Keeps just the error's text. Tests that need the error code or its data have to use CallRaw
    // themselves, as the Byzantium test does.
    if (!r) return "error: " + r.error().Text();
    return r->text;
  }
  // Parses the answer of Call. An "error: ..." text is not JSON, so a failed call is reported here
  // with its message. The check is an EXPECT because gtest's ASSERT macros work only in functions
  // returning void; on failure an empty value is returned and the test goes on.
  support::JsonValue CallJson(std::string_view method, std::string params = "[]") {
    keep_.push_back(Call(method, std::move(params)));
    auto v = support::ParseJson(keep_.back());
    EXPECT_TRUE(v) << keep_.back();
    return v ? *v : support::JsonValue();
  }
  // Adds the quotes and escapes nothing, so the text must hold no quotes or backslashes. Hashes,
  // addresses and quantities qualify; the typed data in SignsAsWalletsAsk is escaped by hand
  // first.
  static std::string Q(const std::string& s) { return "\"" + s + "\""; }

  // Declared first and so destroyed last: the key store directory outlasts the backend that uses
  // it. In the same way client_ goes before server_, and server_ before backend_.
  testutil::TempDir dir_;
  ApiConfig config_;
  common::Address token_;
  // In chain order: 0 is the transfer in block 1, 1 the creation in block 2, 2 and 3 the token
  // call and the failing call in block 3. Tests index it by these positions.
  core::types::Transactions txs_;
  std::shared_ptr<TestBackend> backend_;
  rpc::Server server_;
  std::unique_ptr<rpc::Client> client_;
  // The answer texts that CallJson parsed, newest last. SignsAuthorizationsWithThePassphrase reads
  // the raw JSON of its last answer back from the end, so no other CallJson may come between.
  std::vector<std::string> keep_;
};

// Runs its cases one after another against one chain, so they must leave it unchanged. For
// instance, the account has to stay locked for eth_sendTransaction to answer that authentication
// is needed, and the pool has to stay empty for txpool_status.
TEST_F(ApiTest, AnswersTable) {
  const auto from = TestBackend::KeyAddress().Hex();
  const auto block1 = backend_->chain().GetBlockByNumber(1)->Hash().Hex();
  // The zero hash names no block or transaction here, so lookups by it answer null instead of an
  // error.
  const auto unknown = common::Hash().Hex();
  const auto tx0 = txs_[0]->Hash().Hex();
  struct Case {
    std::string method, params, want;
  };
  // The numbers sit at edges. Block 0x63 is 99, past the head at 3. 0x10000000000000000 is 2^64,
  // one more than 64 bits hold. 9223372037 is the first whole number of seconds whose nanoseconds
  // exceed a signed 64-bit integer. 128 hex digits are a 64-byte signature, one byte short, while
  // 130 have the right length but a V of 0. Resending txs_[0] raw offers nonce 0 where 4 is next.
  const std::vector<Case> cases = {
      {"eth_blockNumber", "[]", Q("0x3")},
      {"eth_protocolVersion", "[]", Q("0x3f")},
      {"eth_syncing", "[]", "false"},
      {"eth_chainId", "[]", Q("0x1")},
      {"eth_gasPrice", "[]", Q("0x1")},
      {"eth_maxPriorityFeePerGas", "[]", Q("0x1")},
      {"eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"latest\"]", Q("0x3e8")},
      {"eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"0x0\"]", Q("0x0")},
      {"eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"0x63\"]", "null"},
      {"eth_getBalance", "[\"0x12\",\"latest\"]", "error: invalid argument 0: hex string has length 2, want 40 for Address"},
      {"eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"0xzz\"]", "error: invalid argument 1: invalid hex"},
      {"eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"0x10000000000000000\"]", "error: invalid argument 1: hex number does not fit into 64 bits"},
      {"eth_getBalance", "[]", "error: missing value for required argument 0"},
      {"eth_getTransactionCount", "[" + Q(from) + ",\"latest\"]", Q("0x4")},
      {"eth_getTransactionCount", "[" + Q(from) + ",\"0x1\"]", Q("0x1")},
      {"eth_getCode", "[" + Q(kRecipient.Hex()) + ",\"latest\"]", Q("0x")},
      {"eth_getCode", "[" + Q(token_.Hex()) + ",\"latest\"]", Q(common::hexutil::Encode(kTokenRuntime))},
      {"eth_getStorageAt", "[" + Q(token_.Hex()) + ",\"0x0\",\"latest\"]", Q(common::BigToHash(BigInt(7)).Hex())},
      {"eth_getStorageAt", "[" + Q(token_.Hex()) + ",\"0x0\",\"0x2\"]", Q(common::Hash().Hex())},
      {"eth_getBlockTransactionCountByNumber", "[\"0x3\"]", Q("0x2")},
      {"eth_getBlockTransactionCountByNumber", "[\"0x9\"]", "null"},
      {"eth_getBlockTransactionCountByHash", "[" + Q(block1) + "]", Q("0x1")},
      {"eth_getBlockTransactionCountByHash", "[" + Q(unknown) + "]", "null"},
      {"eth_getBlockByNumber", "[\"0x9\", false]", "null"},
      {"eth_getBlockByHash", "[" + Q(unknown) + ", true]", "null"},
      {"eth_getTransactionByBlockNumberAndIndex", "[\"0x1\",\"0x5\"]", "null"},
      {"eth_getRawTransactionByBlockNumberAndIndex", "[\"0x9\",\"0x0\"]", "null"},
      {"eth_getRawTransactionByBlockHashAndIndex", "[" + Q(block1) + ",\"0x0\"]", Q(common::hexutil::Encode(*rlp::EncodeToBytes(txs_[0])))},
      {"eth_getRawTransactionByHash", "[" + Q(tx0) + "]", Q(common::hexutil::Encode(*rlp::EncodeToBytes(txs_[0])))},
      {"eth_getTransactionByHash", "[" + Q(unknown) + "]", "null"},
      {"eth_getTransactionReceipt", "[" + Q(unknown) + "]", "null"},
      {"eth_getUncleCountByBlockNumber", "[\"0x1\"]", Q("0x0")},
      {"eth_getUncleCountByBlockHash", "[" + Q(unknown) + "]", "null"},
      {"eth_getUncleByBlockNumberAndIndex", "[\"0x1\",\"0x0\"]", "null"},
      {"eth_getUncleByBlockHashAndIndex", "[" + Q(block1) + ",\"0x0\"]", "null"},
      {"eth_accounts", "[]", "[" + Q(from) + "]"},
      {"personal_listAccounts", "[]", "[" + Q(from) + "]"},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + "},\"latest\"]", Q(common::BigToHash(BigInt(42)).Hex())},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + "},\"0x63\"]", "null"},
      {"eth_call", "[{\"to\":" + Q(kInvalid.Hex()) + "},\"latest\"]", "error: invalid opcode 0xfe"},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + ",\"gas\":\"0x1\"},\"latest\"]", "error: out of gas"},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + ",\"data\":\"0x0\"},\"latest\"]", "error: invalid argument 0: hex string has odd length"},
      {"eth_estimateGas", "[{\"to\":" + Q(kRecipient.Hex()) + ",\"from\":" + Q(from) + "}]", Q("0x5208")},
      {"debug_getBlockRlp", "[99]", "error: block #99 not found"},
      {"debug_getBlockRlp", "[1]", Q(support::HexEncode(*rlp::EncodeToBytes(*backend_->chain().GetBlockByNumber(1))))},
      {"debug_printBlock", "[99]", "error: block #99 not found"},
      {"debug_seedHash", "[99]", "error: block #99 not found"},
      {"debug_seedHash", "[1]", Q(common::Hash().Hex())},
      {"debug_chaindbProperty", "[\"stats\"]", "error: chaindbProperty does not work for memory databases"},
      {"debug_chaindbCompact", "[]", "error: chaindbCompact does not work for memory databases"},
      {"txpool_status", "[]", "{\"pending\":\"0x0\",\"queued\":\"0x0\"}"},
      {"txpool_content", "[]", "{\"pending\":{},\"queued\":{}}"},
      {"personal_ecRecover", "[\"0x00\",\"0x" + std::string(128, '0') + "\"]", "error: signature must be 65 bytes long"},
      {"personal_ecRecover", "[\"0x00\",\"0x" + std::string(130, '0') + "\"]", "error: invalid Ethereum signature (V is not 27 or 28)"},
      {"personal_unlockAccount", "[" + Q(from) + ",\"x\",9223372037]", "error: unlock duration too large"},
      {"personal_unlockAccount", "[" + Q(from) + ",\"wrong\",null]", "error: could not decrypt key with given passphrase"},
      {"eth_resend", "[{\"from\":" + Q(from) + "},null,null]", "error: missing transaction nonce in transaction spec"},
      {"personal_signAndSendTransaction", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + "},\"wrong\"]",
       "error: could not decrypt key with given passphrase"},
      {"personal_deriveAccount", "[\"usb://none\",\"m/44'/60'/0'/0\"]", "error: unknown wallet"},
      {"eth_sendTransaction", "[{\"from\":" + Q(kRecipient.Hex()) + "}]", "error: unknown account"},
      {"eth_sendTransaction", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + "}]", "error: authentication needed: password or unlock"},
      {"eth_sendRawTransaction", "[\"0xc0\"]", "error: rlp: too few elements for types.txdata"},
      {"eth_sendRawTransaction", "[" + Q(common::hexutil::Encode(*rlp::EncodeToBytes(txs_[0]))) + "]", "error: nonce too low"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the method and parameters in the
  // message tell which one it was.
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.params), c.want) << c.method << " " << c.params;
  }
}

// Compares the transaction writer with the general hexutil encoders, at the values where the
// number of digits or of machine words changes: 15 and 16, 2^64 - 1 and 2^64, 2^256 - 1 and 2^256.
// Quantities drop leading zeros and may have an odd number of digits; data may not.
TEST(RpcObjectsTest, QuantitiesAndDataTakeTheGeneralHexForm) {
  const auto big = [](std::string_view hex) { return *BigInt::FromString(hex, 16); };
  const std::vector<BigInt> values = {
      BigInt(0), BigInt(15), BigInt(16), big("ffffffffffffffff"), big("10000000000000000"),
      big("f0000000000000000000000000000000000000000000000000000000000000"),  // odd digit count
      big("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"),
      big("10000000000000000000000000000000000000000000000000000000000000000"),  // past 256 bits
  };
  for (const auto& v : values) {
    // Starts with a zero byte and a byte below 0x10 on purpose. As data it must come out as
    // 0x000fab, with two digits for every byte.
    const std::vector<uint8_t> input = {0x00, 0x0f, 0xab};
    // The same value serves as amount and gas price, so both fields pass through the edges.
    auto tx = core::types::NewTransaction(0x1f, kRecipient, v, BigInt(21000), v, input);
    std::string out;
    support::JsonWriter w(out);
    // The pending form has no block, which is why blockNumber must be present and null below.
    ToJson(w, RPCTransaction::Pending(tx));
    auto json = support::ParseJson(out);
    ASSERT_TRUE(json) << out;
    EXPECT_EQ(json->Find("value")->text(), common::hexutil::EncodeBig(v)) << out;
    EXPECT_EQ(json->Find("gasPrice")->text(), common::hexutil::EncodeBig(v)) << out;
    EXPECT_EQ(json->Find("nonce")->text(), "0x1f");
    EXPECT_EQ(json->Find("gas")->text(), "0x5208");
    EXPECT_EQ(json->Find("input")->text(), "0x000fab");
    EXPECT_EQ(json->Find("to")->text(), kRecipient.Hex());
    EXPECT_EQ(json->Find("hash")->text(), tx->Hash().Hex());
    EXPECT_TRUE(json->Find("blockNumber")->is_null());
    EXPECT_EQ(json->Find("r")->text(), "0x0");  // unsigned
  }
}

// A block shows each later rule set's fields when it has them, and only
// then: an old block's object is as it was.
TEST(RpcObjectsTest, BlocksShowTheLaterRuleSetsFields) {
  core::types::Header old;
  old.Number = BigInt(7);
  old.Difficulty = BigInt(3);
  core::types::Header cancun = old;
  cancun.Difficulty = BigInt(0);
  cancun.BaseFee = BigInt(7);
  // Zero is set here, not left unset. A field that is present with the value 0 must be shown as
  // 0x0, whereas the old header, which never sets it, must show no such key.
  cancun.BlobGasUsed = 0;
  cancun.ExcessBlobGas = 0x20000;
  cancun.ParentBeaconRoot = common::HexToHash("0xbb");
  core::types::Header prague = cancun;
  prague.RequestsHash = core::types::EmptyRequestsHash;
  const core::types::Withdrawal wd{.Index = 1, .Validator = 2, .Address = kRecipient, .Amount = 3};
  // Writes one block with the default style and parses it back. It returns a value, so a parse
  // failure is only an EXPECT and yields an empty JsonValue.
  const auto json_of = [](const core::types::BlockPtr& block) {
    std::string out;
    support::JsonWriter w(out);
    WriteBlock(w, *block, BlockStyle{});
    auto json = support::ParseJson(out);
    EXPECT_TRUE(json) << out;
    return json ? *json : support::JsonValue();
  };
  const std::string_view later[] = {"baseFeePerGas", "withdrawalsRoot", "blobGasUsed", "excessBlobGas",
                                    "parentBeaconBlockRoot", "requestsHash", "withdrawals"};
  // Built without a withdrawals argument, which differs from passing an empty list as the next
  // block does.
  const auto before = json_of(core::types::NewBlock(old, {}, {}, {}));
  // Find gives nullptr for a key that is absent. A key written with the value null would fail this
  // check.
  for (std::string_view key : later) EXPECT_EQ(before.Find(key), nullptr) << key;

  // An empty withdrawals list is still a list: the block shows it as an array of size 0, with the
  // root hash of an empty trie.
  const auto empty = json_of(core::types::NewBlock(cancun, {}, {}, {}, core::types::Withdrawals{}));
  EXPECT_EQ(empty.Find("withdrawalsRoot")->text(), core::types::EmptyRootHash.Hex());
  EXPECT_EQ(empty.Find("withdrawals")->size(), 0u);
  EXPECT_EQ(empty.Find("blobGasUsed")->text(), "0x0");
  EXPECT_EQ(empty.Find("excessBlobGas")->text(), "0x20000");
  EXPECT_EQ(empty.Find("parentBeaconBlockRoot")->text(), common::HexToHash("0xbb").Hex());
  // The Cancun header sets no requests hash, so this later field must stay out even though the
  // ones before it are shown.
  EXPECT_EQ(empty.Find("requestsHash"), nullptr);

  const auto full = json_of(core::types::NewBlock(prague, {}, {}, {}, core::types::Withdrawals{wd}));
  EXPECT_EQ(full.Find("requestsHash")->text(), core::types::EmptyRequestsHash.Hex());
  const support::JsonValue& shown = (*full.Find("withdrawals"))[0];
  EXPECT_EQ(shown.Find("index")->text(), "0x1");
  EXPECT_EQ(shown.Find("validatorIndex")->text(), "0x2");
  EXPECT_EQ(shown.Find("address")->text(), kRecipient.Hex());
  EXPECT_EQ(shown.Find("amount")->text(), "0x3");
  // The root is derived again from the same one-entry list, so the header's root and the list
  // shown are held to each other.
  EXPECT_EQ(full.Find("withdrawalsRoot")->text(),
            core::types::DeriveSha(core::types::Withdrawals{wd}).Hex());
}

// Follows the same transactions through blocks, receipts and lookups by hash, comparing the JSON
// with what the chain object itself reports.
TEST_F(ApiTest, BlocksTransactionsAndReceipts) {
  // The flag true asks for whole transaction objects; false, as used further down, lists hashes
  // only.
  auto block = CallJson("eth_getBlockByNumber", "[\"0x3\", true]");
  const auto head = backend_->chain().CurrentBlock();
  EXPECT_EQ(block.Find("hash")->text(), head->Hash().Hex());
  EXPECT_EQ(block.Find("miner")->text(), head->Coinbase().Hex());
  EXPECT_EQ(block.Find("totalDifficulty")->text(), common::hexutil::EncodeBig(*backend_->chain().GetTdByHash(head->Hash())));
  EXPECT_EQ(block.Find("size")->text(), common::hexutil::EncodeUint64(static_cast<uint64_t>(head->Size().bytes)));
  const auto& txs = *block.Find("transactions");
  // An ASSERT, since the lines below index the second element.
  ASSERT_EQ(txs.size(), 2u);
  // The failing call is looked at here: it sits at index 1 of block 3 and is listed like the
  // successful one.
  EXPECT_EQ(txs[1].Find("from")->text(), TestBackend::KeyAddress().Hex());
  EXPECT_EQ(txs[1].Find("transactionIndex")->text(), "0x1");
  EXPECT_EQ(txs[1].Find("blockNumber")->text(), "0x3");
  EXPECT_EQ(txs[1].Find("to")->text(), kInvalid.Hex());

  auto hashes = CallJson("eth_getBlockByHash", "[" + Q(head->Hash().Hex()) + ", false]");
  // Block 3 starts with the token call, which is txs_[2], not txs_[0].
  EXPECT_EQ((*hashes.Find("transactions"))[0].text(), txs_[2]->Hash().Hex());

  // The creation's receipt names the contract; the others have null and
  // their logs as a list, empty when there are none.
  auto creation = CallJson("eth_getTransactionReceipt", "[" + Q(txs_[1]->Hash().Hex()) + "]");
  EXPECT_EQ(creation.Find("contractAddress")->text(), token_.Hex());
  EXPECT_TRUE(creation.Find("to")->is_null());
  EXPECT_EQ(creation.Find("logs")->size(), 0u);
  EXPECT_TRUE(creation.Find("logs")->is_array());
  auto logged = CallJson("eth_getTransactionReceipt", "[" + Q(txs_[2]->Hash().Hex()) + "]");
  EXPECT_TRUE(logged.Find("contractAddress")->is_null());
  ASSERT_EQ(logged.Find("logs")->size(), 1u);
  EXPECT_EQ((*logged.Find("logs"))[0].Find("address")->text(), token_.Hex());
  EXPECT_EQ(logged.Find("from")->text(), TestBackend::KeyAddress().Hex());
  EXPECT_EQ(logged.Find("blockHash")->text(), head->Hash().Hex());
  auto failed = CallJson("eth_getTransactionReceipt", "[" + Q(txs_[3]->Hash().Hex()) + "]");
  // 0xc350 is 50000, the transaction's whole gas limit: an invalid instruction uses up what is
  // left.
  EXPECT_EQ(failed.Find("gasUsed")->text(), "0xc350");
  EXPECT_EQ(failed.Find("effectiveGasPrice")->text(), "0x1") << "before London, the gas price";
  EXPECT_EQ(failed.Find("transactionIndex")->text(), "0x1");

  // The signature values as the general hex form writes them.
  for (size_t i = 0; i < txs.size(); ++i) {
    // Reads the signature from the chain's own transaction at the same index, so this also checks
    // that the JSON list keeps the block's order.
    const auto& d = head->Transactions()[i]->data();
    EXPECT_EQ(txs[i].Find("v")->text(), common::hexutil::EncodeBig(d.V));
    EXPECT_EQ(txs[i].Find("r")->text(), common::hexutil::EncodeBig(d.R));
    EXPECT_EQ(txs[i].Find("s")->text(), common::hexutil::EncodeBig(d.S));
  }

  auto by_hash = CallJson("eth_getTransactionByHash", "[" + Q(txs_[0]->Hash().Hex()) + "]");
  EXPECT_EQ(by_hash.Find("blockNumber")->text(), "0x1");
  EXPECT_EQ(by_hash.Find("value")->text(), "0x3e8");
  // Compares the raw texts, so both lookups have to agree in each field and in the order of the
  // fields.
  EXPECT_EQ(Call("eth_getTransactionByBlockHashAndIndex", "[" + Q(head->Hash().Hex()) + ",\"0x0\"]"),
            Call("eth_getTransactionByBlockNumberAndIndex", "[\"0x3\",\"0x0\"]"));
}

// SetPending hands the backend a block in progress without going through the pool. The test checks
// that the "pending" tag reads that block and its state, while "latest" still answers for block 3.
TEST_F(ApiTest, PendingIsTheBlockInProgress) {
  const auto from = TestBackend::KeyAddress();
  // Nonce 4 is the next one after the fixture's four transactions, and 4 is the number of the
  // block being built.
  auto tx = Signed(core::types::NewTransaction(4, kRecipient, BigInt(5), BigInt(21000), BigInt(1), {}),
                   backend_->ChainConfig(), BigInt(4));
  backend_->SetPending({tx});

  auto pending = CallJson("eth_getBlockByNumber", "[\"pending\", false]");
  EXPECT_EQ(pending.Find("number")->text(), "0x4");
  // The block is not finished, so hash, nonce and miner are there but null.
  EXPECT_TRUE(pending.Find("hash")->is_null());
  EXPECT_TRUE(pending.Find("nonce")->is_null());
  EXPECT_TRUE(pending.Find("miner")->is_null());
  EXPECT_EQ((*pending.Find("transactions"))[0].text(), tx->Hash().Hex());
  auto latest = CallJson("eth_getBlockByNumber", "[\"latest\", false]");
  EXPECT_EQ(latest.Find("number")->text(), "0x3");
  EXPECT_FALSE(latest.Find("hash")->is_null());

  // 1000 wei from block 1 and the 5 pending make 1005, or 0x3ed. The latest state still has 1000.
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"pending\"]"), Q("0x3ed"));
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"latest\"]"), Q("0x3e8"));
  // Counts what the block in progress executed, though the pool never saw
  // it; a send without a nonce takes the next one.
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(from.Hex()) + ",\"pending\"]"), Q("0x5"));
  EXPECT_EQ(Call("eth_getBlockTransactionCountByNumber", "[\"pending\"]"), Q("0x1"));
  const std::string pw = Q(std::string(TestBackend::kPassword));
  ASSERT_EQ(Call("personal_unlockAccount", "[" + Q(from.Hex()) + "," + pw + ",0]"), "true");
  auto sent = Call("eth_sendTransaction", "[{\"from\":" + Q(from.Hex()) + ",\"to\":" + Q(kRecipient.Hex()) + "}]");
  // A hash answer is 68 characters long: two quotes, 0x and 64 digits. An error text has another
  // length and is printed by the message.
  ASSERT_EQ(sent.size(), 68u) << sent;
  // The answer carries its own quotes, so it goes into the parameters as it is, without Q.
  EXPECT_EQ(CallJson("eth_getTransactionByHash", "[" + sent + "]").Find("nonce")->text(), "0x5");
}

// Takes one account through sending, listing, replacing, locking and signing. The steps build on
// each other: the pool counts and the resend need exactly the two sends made at the start.
TEST_F(ApiTest, SendingSigningAndThePool) {
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string pw = Q(std::string(TestBackend::kPassword));
  EXPECT_EQ(Call("personal_unlockAccount", "[" + Q(from) + "," + pw + ",null]"), "true");

  // Without a nonce the pool's next one is taken: two sends, two nonces.
  const std::string send = "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + ",\"value\":\"0x1\",\"gas\":\"0x5208\"}]";
  auto h1 = Call("eth_sendTransaction", send);
  auto h2 = Call("eth_sendTransaction", send);
  ASSERT_EQ(h1.size(), 68u) << h1;
  ASSERT_EQ(h2.size(), 68u) << h2;
  auto first = CallJson("eth_getTransactionByHash", "[" + h1 + "]");
  auto second = CallJson("eth_getTransactionByHash", "[" + h2 + "]");
  EXPECT_EQ(first.Find("nonce")->text(), "0x4");
  EXPECT_EQ(second.Find("nonce")->text(), "0x5");
  EXPECT_TRUE(first.Find("blockNumber")->is_null());
  // For a transaction still in the pool, blockNumber is null while blockHash is the zero hash.
  EXPECT_EQ(first.Find("blockHash")->text(), common::Hash().Hex());
  EXPECT_EQ(first.Find("gasPrice")->text(), "0x1");

  // Two pending and none queued, because nonces 4 and 5 follow on from the chain without a gap.
  EXPECT_EQ(Call("txpool_status", "[]"), "{\"pending\":\"0x2\",\"queued\":\"0x0\"}");
  auto inspect = CallJson("txpool_inspect", "[]");
  // The pool's views are keyed by sender and then by nonce in decimal, "4" and not "0x4" as in the
  // transaction objects.
  const auto* entry = inspect.Find("pending")->Find(from)->Find("4");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), kRecipient.Hex() + ": 1 wei + 21000 × 1 gas");
  auto content = CallJson("txpool_content", "[]");
  EXPECT_EQ(content.Find("pending")->Find(from)->Find("5")->Find("hash")->text(), second.Find("hash")->text());
  EXPECT_EQ(CallJson("eth_pendingTransactions", "[]").size(), 2u);

  // Resend replaces the pool entry with a higher price.
  auto resent = Call("eth_resend", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) +
                                       ",\"value\":\"0x1\",\"gas\":\"0x5208\",\"gasPrice\":\"0x1\",\"nonce\":\"0x4\"},\"0x2\",null]");
  // The replacement repeats the fields of the first send, with nonce 4, and raises the price from
  // 1 to 2. It answers a new hash.
  ASSERT_EQ(resent.size(), 68u) << resent;
  // The replaced transaction is gone: its old hash finds nothing, while the new one shows the
  // price of 2.
  EXPECT_EQ(Call("eth_getTransactionByHash", "[" + h1 + "]"), "null");
  EXPECT_EQ(CallJson("eth_getTransactionByHash", "[" + resent + "]").Find("gasPrice")->text(), "0x2");
  // No transaction with nonce 9 is waiting, so there is nothing to replace. Just the fixed start
  // of the message is compared, 19 characters: 7 of "error: " and 12 of "Transaction ".
  EXPECT_EQ(Call("eth_resend", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + ",\"nonce\":\"0x9\"},null,null]")
                .substr(0, 19),
            "error: Transaction ");

  // A contract creation through personal, signed with the passphrase.
  EXPECT_EQ(Call("personal_lockAccount", "[" + Q(from) + "]"), "true");
  auto created = Call("personal_sendTransaction", "[{\"from\":" + Q(from) + ",\"data\":\"0x00\"}," + pw + "]");
  EXPECT_EQ(created.size(), 68u) << created;
  EXPECT_EQ(Call("personal_sendTransaction", "[{\"from\":" + Q(from) + ",\"data\":\"0x00\"},\"bad\"]"),
            "error: could not decrypt key with given passphrase");

  // eth_signTransaction signs without submitting; the raw form decodes to
  // the transaction shown.
  EXPECT_EQ(Call("personal_unlockAccount", "[" + Q(from) + "," + pw + "]"), "true");
  // Nonce 0x20 is well past the next one and is taken as given, since nothing is submitted here.
  auto signed_tx = CallJson("eth_signTransaction", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + ",\"nonce\":\"0x20\"}]");
  core::types::TransactionPtr decoded;
  // DecodeBytes returns an error value, so false means that the raw form was decoded.
  ASSERT_FALSE(rlp::DecodeBytes(*common::hexutil::Decode(signed_tx.Find("raw")->text()), decoded));
  EXPECT_EQ(decoded->Hash().Hex(), signed_tx.Find("tx")->Find("hash")->text());
  EXPECT_EQ(decoded->Nonce(), 0x20u);
  EXPECT_EQ(decoded->Gas(), BigInt(21000));  // estimated
  EXPECT_TRUE(decoded->Protected());  // EIP-155 is active at the head
  // The hash is unknown to pool and chain, which shows that signing did not send it.
  EXPECT_EQ(Call("eth_getTransactionByHash", "[" + Q(decoded->Hash().Hex()) + "]"), "null");
}

// A legacy contract creation may write its absent recipient as the empty
// list; the chain holds it with the empty string, and the hash the send
// answers is the one the pool and the chain show.
TEST_F(ApiTest, RawLegacyCreationAnswersTheHashTheChainShows) {
  const auto from = TestBackend::KeyAddress();
  // Takes the nonce from the API, as a client would, so the raw transaction fits onto the account
  // whatever the fixture sent.
  auto nonce = CallJson("eth_getTransactionCount", "[" + Q(from.Hex()) + ",\"pending\"]");
  const std::vector<uint8_t> code = {0x00};
  auto tx = core::types::NewContractCreation(*common::hexutil::DecodeUint64(nonce.text()), BigInt(0), BigInt(100000),
                                             BigInt(1), code);
  tx = Signed(tx, backend_->ChainConfig(), backend_->CurrentBlock()->Number());
  auto raw = tx->MarshalBinary();
  // The recipient follows the gas limit, 100000.
  const std::vector<uint8_t> gas_and_to = {0x83, 0x01, 0x86, 0xa0, 0x80};
  // 0x83 announces a 3-byte string, 0x0186a0 is 100000, and 0x80 is the empty string in the
  // recipient's place. Searching for all five bytes finds the recipient without parsing the list
  // around it.
  auto at = std::search(raw.begin(), raw.end(), gas_and_to.begin(), gas_and_to.end());
  ASSERT_NE(at, raw.end());
  // Offset 4 is the 0x80 behind the gas limit. 0xc0, the empty list, is one byte as well, so the
  // length in the outer list's header stays right.
  raw[static_cast<size_t>(at - raw.begin()) + 4] = 0xc0;
  // The bytes sent differ from those of tx, yet the answer must be the hash of tx, whose recipient
  // is the empty string. The signature still fits, because it covers the fields and not this
  // spelling.
  EXPECT_EQ(Call("eth_sendRawTransaction", "[" + Q(common::hexutil::Encode(raw)) + "]"), Q(tx->Hash().Hex()));
  EXPECT_EQ(CallJson("eth_getTransactionByHash", "[" + Q(tx->Hash().Hex()) + "]").Find("hash")->text(), tx->Hash().Hex());
}

// Signs "hello" by both methods, recovers the signer, and checks the hash behind them. The
// passphrase given to personal_sign must not leave the account unlocked, since eth_sign is refused
// right after it.
TEST_F(ApiTest, MessageSignatures) {
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string pw = Q(std::string(TestBackend::kPassword));
  auto sig = Call("personal_sign", "[\"0x68656c6c6f\"," + Q(from) + "," + pw + "]");
  // Two quotes, 0x, and 130 digits for a 65-byte signature.
  ASSERT_EQ(sig.size(), 2u + 2 + 130) << sig;
  // The last byte is V. Its two digits stand just before the closing quote, at size - 3 and size -
  // 2, and must read 1b or 1c, that is 27 or 28.
  const std::string v = sig.substr(sig.size() - 3, 2);
  EXPECT_TRUE(v == "1b" || v == "1c") << sig;
  EXPECT_EQ(Call("personal_ecRecover", "[\"0x68656c6c6f\"," + sig + "]"), Q(from));
  // The last byte of the message is changed from 6f to 70. Recovery may still yield an address,
  // but it must not be the signer's.
  EXPECT_NE(Call("personal_ecRecover", "[\"0x68656c6c70\"," + sig + "]"), Q(from));

  // eth_sign needs the account unlocked and signs the same hash.
  EXPECT_EQ(Call("eth_sign", "[" + Q(from) + ",\"0x68656c6c6f\"]"), "error: authentication needed: password or unlock");
  EXPECT_EQ(Call("personal_unlockAccount", "[" + Q(from) + "," + pw + ",0]"), "true");
  // Equality of the whole text needs a signature that is the same on each run, so the signing may
  // not draw a random nonce.
  EXPECT_EQ(Call("eth_sign", "[" + Q(from) + ",\"0x68656c6c6f\"]"), sig);

  // The prefix: 0x19, "Ethereum Signed Message:", a line feed, the length.
  const std::string text = "\x19" "Ethereum Signed Message:\n5hello";
  // The 5 before "hello" is the message length in decimal. The literal is split after \x19 because
  // a hex escape takes as many hex digits as follow, and the E of Ethereum is one.
  EXPECT_EQ(SignHash(std::span(reinterpret_cast<const uint8_t*>("hello"), 5)),
            crypto::Keccak256Hash(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size())));
}

// Creates and imports keys in the fixture's key store, which already holds the test account, so
// three accounts are expected in the end.
TEST_F(ApiTest, PersonalAccounts) {
  auto created = Call("personal_newAccount", "[\"pw\"]");
  // An address answer has 44 characters: two quotes, 0x and 40 digits.
  ASSERT_EQ(created.size(), 44u) << created;
  // 64 digits make a 32-byte key. It is written without 0x, the form personal_importRawKey takes
  // here.
  const std::string raw_key = "\"1111111111111111111111111111111111111111111111111111111111111111\"";
  auto imported = Call("personal_importRawKey", "[" + raw_key + ",\"pw\"]");
  ASSERT_EQ(imported.size(), 44u) << imported;
  EXPECT_EQ(Call("personal_importRawKey", "[" + raw_key + ",\"pw\"]"), "error: account already exists");
  EXPECT_EQ(Call("personal_importRawKey", "[\"zz\",\"pw\"]"), "error: invalid hex string");
  // The manager learns of new key files through its update thread.
  for (int i = 0; i < 100 && CallJson("eth_accounts").size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(CallJson("eth_accounts").size(), 3u);
  auto wallets = CallJson("personal_listWallets");
  ASSERT_EQ(wallets.size(), 3u);
  EXPECT_EQ(wallets[0].Find("status")->text(), "Locked");
  EXPECT_EQ(wallets[0].Find("url")->text().substr(0, 11), "keystore://");

  EXPECT_EQ(Call("personal_unlockAccount", "[" + imported + ",\"pw\",1]"), "true");
  // Positions 1 to 42 are the address without its quotes.
  EXPECT_TRUE(backend_->keystore().IsUnlocked(common::HexToAddress(imported.substr(1, 42))));
  // The unlock lasts 1 second. Waiting 1.5 leaves half a second for the timed lock to take effect.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_FALSE(backend_->keystore().IsUnlocked(common::HexToAddress(imported.substr(1, 42))));
}

// Calls and estimates as client libraries send them: an optional block (a
// tag, a number, a hash or an object naming either), state overrides, and
// the run's own error when it cannot succeed.
TEST_F(ApiTest, CallsAndEstimatesAsClientsSendThem) {
  // The first table covers the forms of the block argument, the overrides and the refusals; the
  // end then pins down what an estimate means by running the same call with that gas and with one
  // less.
  const auto from = TestBackend::KeyAddress().Hex();
  const auto block2 = backend_->chain().GetBlockByNumber(2)->Hash().Hex();
  // The word 42 as 32 bytes: what kEcho returns, and what each override case is built to return as
  // well.
  const std::string forty_two = Q(common::BigToHash(BigInt(42)).Hex());
  const std::string echo = "{\"to\":" + Q(kEcho.Hex()) + "}";
  const std::string transfer = "{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + "}";
  // Clears the token's slot 0: the refund makes the gas used far less than
  // the gas the run needs.
  const std::string token_call = "{\"from\":" + Q(from) + ",\"to\":" + Q(token_.Hex()) + ",\"data\":" +
                                 Q("0x" + std::string(64, '0')) + "}";
  struct Case {
    std::string method, params, want;
  };
  // The override codes all end by returning one word. 602a... is the code of kEcho. 3031... is
  // ADDRESS BALANCE, so it returns the overridden balance 0x2a = 42. 600054... loads slot 0, which
  // stateDiff sets to 42. As for the estimates, gas 0x5000 is 20480, less than the 21000 a
  // transfer needs, and the access list case comes to 21000 + 2400 + 1900 = 25300.
  const std::vector<Case> cases = {
      {"eth_call", "[" + echo + "]", forty_two},
      {"eth_call", "[" + echo + ",\"safe\"]", forty_two},
      {"eth_call", "[" + echo + ",\"finalized\"]", forty_two},
      {"eth_call", "[" + echo + ",{\"blockHash\":" + Q(block2) + "}]", forty_two},
      {"eth_call", "[" + echo + "," + Q(block2) + "]", forty_two},
      {"eth_call", "[" + echo + ",{\"blockNumber\":\"0x2\"}]", forty_two},
      {"eth_call", "[" + echo + ",{\"blockHash\":" + Q(common::Hash().Hex()) + "}]", "null"},
      {"eth_call", "[" + echo + ",{}]", "error: invalid argument 1: invalid block number or hash"},
      {"eth_call", "[" + echo + ",{\"blockHash\":" + Q(block2) + ",\"blockNumber\":\"0x2\"}]",
       "error: invalid argument 1: cannot specify both BlockHash and BlockNumber, choose one or the other"},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + ",\"input\":\"0x01\",\"data\":\"0x02\"}]",
       "error: invalid argument 0: both \"data\" and \"input\" are set and not equal. Please use \"input\" to pass transaction call data"},
      // Overrides: the code of another contract, a balance, single slots
      // and the whole storage.
      {"eth_call", "[{\"to\":" + Q(kRecipient.Hex()) + "},\"latest\",{" + Q(kRecipient.Hex()) +
                       ":{\"code\":\"0x602a60005260206000f3\"}}]", forty_two},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + "},\"latest\",{" + Q(kEcho.Hex()) + ":{\"code\":\"0xfe\"}}]",
       "error: invalid opcode 0xfe"},
      {"eth_call", "[{\"to\":" + Q(kRecipient.Hex()) + "},\"latest\",{" + Q(kRecipient.Hex()) +
                       ":{\"code\":\"0x303160005260206000f3\",\"balance\":\"0x2a\"}}]", forty_two},
      {"eth_call", "[{\"to\":" + Q(kRecipient.Hex()) + "},\"latest\",{" + Q(kRecipient.Hex()) +
                       ":{\"code\":\"0x60005460005260206000f3\",\"stateDiff\":{" + Q(common::Hash().Hex()) + ":" +
                       forty_two + "}}}]", forty_two},
      {"eth_call", "[{\"to\":" + Q(token_.Hex()) + ",\"data\":\"0x\"},\"latest\",{" + Q(token_.Hex()) +
                       ":{\"state\":{},\"stateDiff\":{}}}]",
       "error: account " + token_.Hex() + " has both 'state' and 'stateDiff'"},
      {"eth_getStorageAt", "[" + Q(token_.Hex()) + ",\"0x0\",\"safe\"]", Q(common::BigToHash(BigInt(7)).Hex())},
      // The estimate takes the same block forms and answers what eth_call
      // answers for a run that cannot succeed.
      {"eth_estimateGas", "[" + transfer + ",\"latest\"]", Q("0x5208")},
      {"eth_estimateGas", "[" + transfer + ",\"pending\"]", Q("0x5208")},
      {"eth_estimateGas", "[" + transfer + ",{\"blockHash\":" + Q(block2) + "}]", Q("0x5208")},
      {"eth_estimateGas", "[" + transfer + ",\"0x63\"]", "error: header not found"},
      {"eth_estimateGas", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kInvalid.Hex()) + "}]", "error: invalid opcode 0xfe"},
      {"eth_estimateGas", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kBomb.Hex()) + "}]", "error: out of gas"},
      {"eth_estimateGas", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + ",\"gas\":\"0x5000\"}]",
       "error: out of gas"},
      // The typed fields: the fee caps, and an access list's intrinsic gas
      // (2400 an address, 1900 a key).
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + ",\"maxFeePerGas\":\"0x2\",\"maxPriorityFeePerGas\":\"0x1\"}]", forty_two},
      {"eth_estimateGas", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + ",\"accessList\":[{\"address\":" +
                              Q(kEcho.Hex()) + ",\"storageKeys\":[" + Q(common::Hash().Hex()) + "]}]}]",
       Q(common::hexutil::EncodeUint64(21000 + 2400 + 1900))},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + ",\"gasPrice\":\"0x1\",\"maxFeePerGas\":\"0x2\"}]",
       "error: invalid argument 0: both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified"},
      {"eth_call", "[{\"to\":" + Q(kEcho.Hex()) + ",\"accessList\":[{\"address\":" + Q(kEcho.Hex()) + "}]}]",
       "error: invalid argument 0: missing required field 'storageKeys' for AccessTuple"},
      // Names with an underscore of their own are reached; unknown ones are
      // named as asked.
      {"eth_signTypedData_v3", "[]", "error: The method eth_signTypedData_v3 does not exist/is not available"},
      {"eth_", "[]", "error: The method eth_ does not exist/is not available"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.method, c.params), c.want) << c.method << " " << c.params;
  }
  // The estimate is the least gas that succeeds.
  const auto estimate = Call("eth_estimateGas", "[" + token_call + "]");
  // Stops if the answer is an error text, since std::stoull would throw on it.
  ASSERT_EQ(estimate.front(), '"') << estimate;
  // Cuts off the quotes; with base 16, stoull accepts the 0x in front.
  const uint64_t gas = std::stoull(estimate.substr(1, estimate.size() - 2), nullptr, 16);
  // Drops the closing brace so that a gas field can be added; the calls below put the brace back.
  const std::string call_with = token_call.substr(0, token_call.size() - 1) + ",\"gas\":";
  // The two calls belong together: this gas is enough and one less is not, so the estimate is the
  // minimum. The gas used, lowered by the refund for clearing the slot that held 7, would be too
  // small a limit.
  EXPECT_EQ(Call("eth_call", "[" + call_with + Q(common::hexutil::EncodeUint64(gas)) + "}]"), Q("0x"));
  EXPECT_EQ(Call("eth_call", "[" + call_with + Q(common::hexutil::EncodeUint64(gas - 1)) + "}]"), "error: out of gas");
}

// This chain carries no blobs: a blob transaction is refused at every door
// of the API with the reason, whatever the rules.
TEST_F(ApiTest, BlobTransactionsAreRefusedAtEveryDoor) {
  const std::string from = Q(TestBackend::KeyAddress().Hex());
  const std::string pw = Q(std::string(TestBackend::kPassword));
  ASSERT_EQ(Call("personal_unlockAccount", "[" + from + "," + pw + "]"), "true");
  // Left without its closing brace, so that the fields of a case can be appended before the object
  // is closed.
  const std::string base = "{\"from\":" + from + ",\"to\":" + Q(kRecipient.Hex()) + ",\"gas\":\"0x5208\"";
  // One 32-byte hash: the version byte 0x01 and 31 zero bytes.
  const std::string hashes = "[\"0x01" + std::string(62, '0') + "\"]";
  const std::string want = "error: blob transactions are not supported: this chain carries no blobs";
  // Each of the four fields is tried on its own, and a gas price beside the hashes changes
  // nothing. An empty blobs list counts too: it is the presence of the field that matters.
  const std::string cases[] = {",\"type\":\"0x3\"", ",\"blobVersionedHashes\":" + hashes,
                               ",\"maxFeePerBlobGas\":\"0x1\"", ",\"blobs\":[]",
                               ",\"gasPrice\":\"0x1\",\"blobVersionedHashes\":" + hashes};
  for (const std::string& fields : cases) {
    // The personal methods take the passphrase as a second parameter, which tail adds. Five field
    // sets and four methods give 20 refusals with one and the same text.
    for (const auto& [method, tail] : {std::pair{"eth_sendTransaction", std::string()},
                                       std::pair{"eth_signTransaction", std::string()},
                                       std::pair{"personal_sendTransaction", "," + pw},
                                       std::pair{"personal_signAndSendTransaction", "," + pw}}) {
      EXPECT_EQ(Call(method, "[" + base + fields + "}" + tail + "]"), want) << method << fields;
    }
  }
  // Encoded: the type byte and a payload.
  EXPECT_EQ(Call("eth_sendRawTransaction", "[\"0x03c0\"]"), want);
  // None of the refused transactions may have reached the pool.
  EXPECT_EQ(Call("txpool_status"), R"({"pending":"0x0","queued":"0x0"})");
}

// Before Berlin and London their transaction types are refused where they
// come in, naming the rule set that brings them; the fields still build
// the type they ask for, signed by the key store for the node's chain.
TEST_F(ApiTest, TypedTransactionsBeforeTheirRuleSets) {
  // The fixture's chain runs without Berlin and London. The test first asks the API for typed
  // transactions, which it must refuse, and then calls ToTransaction and the key store directly to
  // see which type the fields lead to.
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string to = ",\"to\":" + Q(kRecipient.Hex()) + ",\"gas\":\"0x5208\"";
  const std::string access_list = ",\"accessList\":[{\"address\":" + Q(kEcho.Hex()) + ",\"storageKeys\":[]}]";
  // A fee field decides over an access list: with both given, the refusal names type 2. Type 5 is
  // unknown under any rules here, so its message names no rule set.
  const struct {
    std::string fields, want;
  } cases[] = {
      {",\"maxFeePerGas\":\"0x2\"", "error: transaction type 2 not supported before London"},
      {",\"maxPriorityFeePerGas\":\"0x1\"" + access_list, "error: transaction type 2 not supported before London"},
      {access_list, "error: transaction type 1 not supported before Berlin"},
      {",\"type\":\"0x1\"", "error: transaction type 1 not supported before Berlin"},
      {",\"type\":\"0x5\"", "error: transaction type 5 not supported"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"eth_sendTransaction", "eth_signTransaction"}) {
      EXPECT_EQ(Call(method, "[{\"from\":" + Q(from) + to + c.fields + "}]"), c.want) << method << c.fields;
    }
  }

  // A signed dynamic fee transaction sent raw.
  core::types::TxData d;
  d.Type = core::types::DynamicFeeTxType;
  d.ChainID = 1;
  d.GasLimit = 21000;
  // For a dynamic fee transaction Price holds the fee cap, here 2, and TipCap the tip.
  d.Price = 2;
  d.TipCap = 1;
  d.Recipient = kRecipient;
  auto raw = core::types::SignTx(core::types::Transaction(d), *core::types::NewLondonSigner(1), TestBackend::Key());
  ASSERT_TRUE(raw.has_value());
  // A well-formed, correctly signed transaction is refused for its type alone, so the rules are
  // checked for raw input too.
  EXPECT_EQ(Call("eth_sendRawTransaction", "[" + Q(common::hexutil::Encode((*raw)->MarshalBinary())) + "]"),
            "error: transaction type 2 not supported before London");
  EXPECT_EQ(Call("eth_sendRawTransaction", "[\"0x05c0\"]"), "error: transaction type 5 not supported");

  // What the fields build and how the key store signs it.
  SendTxArgs args;
  args.From = TestBackend::KeyAddress();
  args.To = kRecipient;
  args.Gas = 21000;
  args.Value = 1;
  args.Nonce = 3;
  args.MaxFeePerGas = 9;
  args.MaxPriorityFeePerGas = 2;
  args.ChainId = 1;
  args.AccessList = core::types::AccessList{{kEcho, {common::Hash()}}};
  // The type follows from the fields set, tried here from the most specific down: fee caps give a
  // dynamic fee transaction even beside an access list, a gas price with a list gives an access
  // list transaction, and a gas price alone a legacy one.
  auto tx = ToTransaction(args);
  EXPECT_EQ(tx->Type(), core::types::DynamicFeeTxType);
  EXPECT_EQ(tx->GasFeeCap(), BigInt(9));
  EXPECT_EQ(tx->GasTipCap(), BigInt(2));
  EXPECT_EQ(tx->AccessList().size(), 1u);
  // Cleared before GasPrice is set, as the two ways of pricing exclude each other.
  args.MaxFeePerGas.reset();
  args.MaxPriorityFeePerGas.reset();
  args.GasPrice = 4;
  EXPECT_EQ(ToTransaction(args)->Type(), core::types::AccessListTxType);
  args.AccessList.reset();
  EXPECT_EQ(ToTransaction(args)->Type(), core::types::LegacyTxType);

  auto& ks = backend_->keystore();
  const accounts::Account account{args.From, {}};
  ASSERT_FALSE(ks.Unlock(account, std::string(TestBackend::kPassword)));
  // This is the dynamic fee transaction built first; the later changes to args do not reach it. It
  // carries chain 1, so it can be signed for chain 1 but not for 2, and not without a chain ID.
  auto signed_tx = ks.SignTx(account, *tx, BigInt(1));
  ASSERT_TRUE(signed_tx.has_value()) << signed_tx.error().Text();
  EXPECT_EQ(*core::types::Sender(core::types::NewLondonSigner(1), **signed_tx), args.From);
  EXPECT_EQ(ks.SignTx(account, *tx, BigInt(2)).error().Text(), "invalid chaid id for signer");
  EXPECT_EQ(ks.SignTx(account, *tx, std::nullopt).error().Text(), "transaction type not supported");
}

// eth_createAccessList: what the run touches besides the sender, the
// recipient and the precompiled contracts, until a run with it touches
// nothing new.
TEST_F(ApiTest, CreateAccessListFindsWhatTheRunTouches) {
  // Checks the list, the gas reported with it, and that giving the list back changes nothing.
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string slot0 = common::Hash().Hex();
  const std::string token_call = "{\"from\":" + Q(from) + ",\"to\":" + Q(token_.Hex()) + ",\"data\":" +
                                 Q("0x" + std::string(63, '0') + "9") + "}";
  // The token writes its slot 0: the recipient itself is warm, its slot is
  // not.
  auto token = CallJson("eth_createAccessList", "[" + token_call + "]");
  // The expected address is hexutil::Encode of the raw bytes, not Address::Hex, because the list
  // is compared as text.
  EXPECT_EQ(token.Find("accessList")->Serialize(),
            "[{\"address\":" + Q(common::hexutil::Encode(token_.Bytes())) + ",\"storageKeys\":[" + Q(slot0) + "]}]");
  EXPECT_EQ(token.Find("error"), nullptr);
  // The gas used with the list is what a transaction carrying it uses.
  const std::string with_list = token_call.substr(0, token_call.size() - 1) +
                                ",\"accessList\":" + token.Find("accessList")->Serialize() + "}";
  EXPECT_EQ(Call("eth_estimateGas", "[" + with_list + "]").substr(0, 3), "\"0x");
  // Feeding the found list back in must give the same answer. That is the point at which the
  // search stops: a run with the list touches nothing outside it.
  EXPECT_EQ(CallJson("eth_createAccessList", "[" + with_list + "]").Serialize(), token.Serialize());

  // The gas can be traced. 0x521a is 21018: 21000 and the 18 of kEcho's code. 0x7530 is 30000, all
  // that was given. 0x77cb is 30667: 21000, 4800 for two listed addresses, 405 for the balance
  // read, 740 for the call of kEcho with its 18, and 3722 for the precompiled contract with its
  // 3000.
  const struct {
    std::string params, want;
  } cases[] = {
      {"[{\"to\":" + Q(kEcho.Hex()) + "},\"latest\"]", "{\"accessList\":[],\"gasUsed\":\"0x521a\"}"},
      {"[{\"from\":" + Q(from) + ",\"to\":" + Q(kInvalid.Hex()) + ",\"gas\":\"0x7530\"}]",
       "{\"accessList\":[],\"gasUsed\":\"0x7530\",\"error\":\"invalid opcode 0xfe\"}"},
      {"[{\"to\":" + Q(kEcho.Hex()) + "},\"0x63\"]", "error: header not found"},
      // Accounts read and called are listed, a precompiled contract is not.
      {"[{\"from\":" + Q(from) + ",\"to\":" + Q(kToucher.Hex()) + "}]",
       "{\"accessList\":[{\"address\":" + Q(common::hexutil::Encode(kRecipient.Bytes())) +
           ",\"storageKeys\":[]},{\"address\":" + Q(common::hexutil::Encode(kEcho.Bytes())) +
           ",\"storageKeys\":[]}],\"gasUsed\":\"0x77cb\"}"},
  };
  for (const auto& c : cases) EXPECT_EQ(Call("eth_createAccessList", c.params), c.want) << c.params;
}

// The fast writer's room holds the longest typed object: every quantity at
// 256 bits and an access list of many entries, with and without keys.
TEST(RpcObjectsTest, LongestTypedFormsFitTheirRoom) {
  // 2^256 - 1, which takes 64 digits in hex, the longest form a 256-bit quantity has.
  const BigInt max = BigInt(1).Lsh(256) - BigInt(1);
  core::types::TxData d;
  d.Type = core::types::DynamicFeeTxType;
  d.ChainID = d.Price = d.TipCap = d.GasLimit = d.Amount = d.V = d.R = d.S = max;
  d.AccountNonce = UINT64_MAX;
  d.Recipient = kRecipient;
  // 300 entries need more than one byte to tell them apart, so i is split over two: 299 is 0x12b
  // and gives 0x2b, 0x01.
  for (int i = 0; i < 300; ++i) {
    common::Address a;
    a[0] = static_cast<uint8_t>(i);
    a[1] = static_cast<uint8_t>(i >> 8);
    d.AccessList.push_back({a, {}});
    // Every third entry gets i % 5 keys, so the list mixes sizes from 0 to 4: entry 3 has three, 6
    // has one, 9 has four, 12 has two.
    if (i % 3 == 0) d.AccessList.back().StorageKeys.assign(static_cast<size_t>(i % 5), common::BigToHash(max));
  }
  auto tx = std::make_shared<const core::types::Transaction>(d);
  std::string out;
  support::JsonWriter w(out);
  // Block number, index and base fee are at their maximum as well, so the numbers around the
  // transaction are also at their longest.
  ToJson(w, RPCTransaction{tx, common::BigToHash(max), UINT64_MAX, UINT64_MAX, max});
  auto json = support::ParseJson(out);
  // Prints just the first 200 characters on failure, as the whole text is very long.
  ASSERT_TRUE(json) << out.substr(0, 200);
  ASSERT_EQ(json->Find("accessList")->size(), 300u);
  // yParity is written from V, which is set to the maximum here and not to a real parity.
  EXPECT_EQ(json->Find("yParity")->text(), common::hexutil::EncodeBig(max));
  core::types::AccessList back;
  ASSERT_FALSE(core::types::FromJson(*json->Find("accessList"), back));
  // Reading the list back and comparing it whole shows that no entry or key was cut off or changed
  // on the way.
  EXPECT_EQ(back, d.AccessList);
}

TEST(RpcObjectsTest, TypedTransactionsShowTheirFields) {
  core::types::TxData d;
  d.Type = core::types::DynamicFeeTxType;
  d.ChainID = 1337;
  d.AccountNonce = 2;
  d.GasLimit = 30000;
  d.Price = 100;
  d.TipCap = 3;
  d.Recipient = kRecipient;
  d.AccessList = {{kEcho, {common::Hash(), common::BigToHash(BigInt(1))}}, {kBomb, {}}};
  auto tx = *core::types::SignTx(core::types::Transaction(d), *core::types::NewLondonSigner(1337), TestBackend::Key());
  // The second round turns the same data into an access list transaction. It drops the tip,
  // changes the type and signs again, since the signature covers the type.
  for (bool dynamic_fee : {true, false}) {
    SCOPED_TRACE(dynamic_fee);
    if (!dynamic_fee) {
      d.Type = core::types::AccessListTxType;
      d.TipCap = 0;
      tx = *core::types::SignTx(core::types::Transaction(d), *core::types::NewLondonSigner(1337), TestBackend::Key());
    }
    std::string out;
    support::JsonWriter w(out);
    // The last member, the base fee, is left empty, so gasPrice shows the fee cap of 100 = 0x64 in
    // both rounds.
    ToJson(w, RPCTransaction{tx, common::Hash(), 5, 1, {}});
    auto json = support::ParseJson(out);
    ASSERT_TRUE(json) << out;
    EXPECT_EQ(json->Find("type")->text(), dynamic_fee ? "0x2" : "0x1");
    EXPECT_EQ(json->Find("chainId")->text(), "0x539");
    EXPECT_EQ(json->Find("from")->text(), TestBackend::KeyAddress().Hex());
    EXPECT_EQ(json->Find("gasPrice")->text(), "0x64");
    // The fee cap has a key of its own only in the dynamic fee form; for the other type the key
    // must be absent.
    EXPECT_EQ(json->Find("maxFeePerGas") != nullptr, dynamic_fee);
    if (dynamic_fee) {
      EXPECT_EQ(json->Find("maxPriorityFeePerGas")->text(), "0x3");
    }
    // For typed transactions V is the parity itself, so both keys must show the same number.
    EXPECT_EQ(json->Find("yParity")->text(), json->Find("v")->text());
    const auto* list = json->Find("accessList");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].Find("address")->text(), kEcho.Hex());
    ASSERT_EQ((*list)[0].Find("storageKeys")->size(), 2u);
    EXPECT_EQ((*list)[0].Find("storageKeys")->items()[1].text(), common::BigToHash(BigInt(1)).Hex());
    EXPECT_EQ((*list)[1].Find("storageKeys")->size(), 0u);
    // The shape the JSON form of the transaction itself reads back.
    core::types::TransactionPtr back;
    ASSERT_FALSE(core::types::FromJson(*json, back));
    // Equal hashes mean that the JSON kept the fields and the signature the hash is made from.
    EXPECT_EQ(back->Hash(), tx->Hash());

    // Mined in a block with a base fee of 90, "gasPrice" is what it paid:
    // the base fee and the tip, within the fee cap of 100.
    std::string mined;
    support::JsonWriter mw(mined);
    ToJson(mw, RPCTransaction{tx, common::Hash(), 5, 1, BigInt(90)});
    auto m = support::ParseJson(mined);
    ASSERT_TRUE(m) << mined;
    // The dynamic fee transaction paid 90 + 3 = 93, or 0x5d, which is under its cap. The access
    // list transaction pays its fixed price of 100, or 0x64, whatever the base fee.
    EXPECT_EQ(m->Find("gasPrice")->text(), dynamic_fee ? "0x5d" : "0x64");
  }
}

TEST_F(ApiTest, PendingNoncesAndSendDefaultsCountThePool) {
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string pw = Q(std::string(TestBackend::kPassword));
  ASSERT_EQ(Call("personal_unlockAccount", "[" + Q(from) + "," + pw + ",0]"), "true");
  // Back to back without a nonce or gas: each takes the next nonce, and the
  // gas is estimated (a transfer needs 21000; the creation its code's).
  auto h1 = Call("eth_sendTransaction", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kRecipient.Hex()) + "}]");
  ASSERT_EQ(h1.size(), 68u) << h1;
  // The pending count includes the pool: nonce 4 was just taken, so 5 comes next, while the latest
  // state still says 4.
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(from) + ",\"pending\"]"), Q("0x5"));
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(from) + ",\"latest\"]"), Q("0x4"));
  auto h2 = Call("eth_sendTransaction",
                 "[{\"from\":" + Q(from) + ",\"data\":" + Q(common::hexutil::Encode(TokenInitCode())) + "}]");
  ASSERT_EQ(h2.size(), 68u) << h2;
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(from) + ",\"pending\"]"), Q("0x6"));
  auto first = CallJson("eth_getTransactionByHash", "[" + h1 + "]");
  auto second = CallJson("eth_getTransactionByHash", "[" + h2 + "]");
  EXPECT_EQ(first.Find("gas")->text(), "0x5208");
  EXPECT_EQ(second.Find("nonce")->text(), "0x5");
  const auto estimate = Call("eth_estimateGas",
                             "[{\"from\":" + Q(from) + ",\"data\":" + Q(common::hexutil::Encode(TokenInitCode())) + "}]");
  // Q puts back the quotes that text() leaves out, so that the two sides can be compared.
  EXPECT_EQ(Q(second.Find("gas")->text()), estimate);
  // 53000 is what a creation costs before its data and code: 21000 plus 32000. An estimate for
  // real init code has to lie above it.
  EXPECT_GT(std::stoul(second.Find("gas")->text(), nullptr, 16), 53000u);
  // A transaction that cannot succeed is not sent.
  EXPECT_EQ(Call("eth_sendTransaction", "[{\"from\":" + Q(from) + ",\"to\":" + Q(kInvalid.Hex()) + "}]"),
            "error: invalid opcode 0xfe");
  // Still 6: the refused send used no nonce, so it leaves no gap for the next one.
  EXPECT_EQ(Call("eth_getTransactionCount", "[" + Q(from) + ",\"pending\"]"), Q("0x6"));
}

// personal_signAuthorization signs an EIP-7702 authorization with the
// passphrase only, for the node's chain and the pending nonce unless told
// otherwise; the tuple recovers to the account.
TEST_F(ApiTest, SignsAuthorizationsWithThePassphrase) {
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string pw = Q(std::string(TestBackend::kPassword));
  const std::string target = Q("0x00000000000000000000000000000000000000aa");
  // Unlocked on purpose. The empty passphrase must be refused nonetheless, unlike with
  // personal_sign, which then uses the unlocked key.
  ASSERT_EQ(Call("personal_unlockAccount", "[" + Q(from) + "," + pw + ",0]"), "true");
  EXPECT_EQ(Call("personal_signAuthorization", "[{\"address\":" + target + "}," + Q(from) + ",\"\"]"),
            "error: could not decrypt key with given passphrase");

  // Once with the address alone, so that chain and nonce are filled in, and once with both given.
  // Chain 0 is given as a value and must not be replaced by the node's chain 1.
  for (const std::string& args : {"{\"address\":" + target + "}", "{\"address\":" + target + ",\"chainId\":\"0x0\",\"nonce\":\"0x9\"}"}) {
    SCOPED_TRACE(args);
    const bool given = args.find("nonce") != std::string::npos;
    auto signed_auth = CallJson("personal_signAuthorization", "[" + args + "," + Q(from) + "," + pw + "]");
    ASSERT_TRUE(signed_auth.is_object());
    core::types::AuthorizationList list;
    // FromJson reads a list of authorizations, so the raw text of the last answer is wrapped in
    // brackets.
    const std::string as_list = "[" + keep_.back() + "]";
    ASSERT_TRUE(core::types::FromJson(*support::ParseJson(std::string_view(as_list)), list).IsNil()) << as_list;
    EXPECT_EQ(list[0].ChainID, BigInt(given ? 0 : 1));
    // With no nonce given, the expected value is asked from the API itself, so it holds for
    // whatever the pending count is.
    EXPECT_EQ(Q(signed_auth.Find("nonce")->text()),
              given ? Q("0x9") : Call("eth_getTransactionCount", "[" + Q(from) + ",\"pending\"]"));
    EXPECT_EQ(list[0].Address.Hex(), "0x00000000000000000000000000000000000000aa");
    auto authority = core::types::Authority(list[0]);
    ASSERT_TRUE(authority.has_value());
    // Recovering the account from the tuple checks chain, address and nonce at once, as the
    // signature covers the three of them.
    EXPECT_EQ(authority->Hex(), from);
  }
  EXPECT_EQ(Call("personal_signAuthorization", "[{}," + Q(from) + "," + pw + "]"),
            "error: invalid argument 0: missing required field 'address' for authorization");
}

// Moves from a locked to an unlocked account, so the order of the calls matters: the refusal
// without a passphrase can only be seen before the unlock.
TEST_F(ApiTest, SignsAsWalletsAsk) {
  const auto from = TestBackend::KeyAddress().Hex();
  const std::string pw = Q(std::string(TestBackend::kPassword));
  const std::string hello = "\"0x68656c6c6f\"";
  // Locked: personal_sign needs the passphrase.
  EXPECT_EQ(Call("personal_sign", "[" + hello + "," + Q(from) + "]"), "error: authentication needed: password or unlock");
  auto with_password = Call("personal_sign", "[" + hello + "," + Q(from) + "," + pw + "]");
  ASSERT_EQ(with_password.size(), 134u) << with_password;
  ASSERT_EQ(Call("personal_unlockAccount", "[" + Q(from) + "," + pw + ",0]"), "true");
  // Unlocked: no passphrase, or an empty one, signs the same.
  EXPECT_EQ(Call("personal_sign", "[" + hello + "," + Q(from) + "]"), with_password);
  EXPECT_EQ(Call("personal_sign", "[" + hello + "," + Q(from) + ",\"\"]"), with_password);
  // A passphrase that is given gets checked even while the account is unlocked; it is not passed
  // over in favour of the open key.
  EXPECT_EQ(Call("personal_sign", "[" + hello + "," + Q(from) + ",\"wrong\"]"),
            "error: could not decrypt key with given passphrase");

  // Typed data, as an object or as its JSON text; the signature recovers to
  // the account over the EIP-712 hash.
  const std::string typed = R"({"types":{"EIP712Domain":[{"name":"name","type":"string"}],)"
                            R"("Note":[{"name":"n","type":"uint256"}]},"primaryType":"Note",)"
                            R"("domain":{"name":"q"},"message":{"n":"7"}})";
  auto sig = Call("eth_signTypedData_v4", "[" + Q(from) + "," + typed + "]");
  ASSERT_EQ(sig.size(), 134u) << sig;
  std::string escaped;
  // Escapes the quotes only. That is enough because the typed text holds no backslashes or control
  // characters.
  for (char c : typed) {
    if (c == '"') escaped += '\\';
    escaped += c;
  }
  // The same document as a JSON string must give the same signature, so both forms lead to one
  // hash.
  EXPECT_EQ(Call("eth_signTypedData_v4", "[" + Q(from) + "," + Q(escaped) + "]"), sig);
  auto doc = support::ParseJson(std::string_view(typed));
  ASSERT_TRUE(doc);
  auto hash = TypedDataHash(*doc);
  ASSERT_TRUE(hash);
  auto bytes = *common::hexutil::Decode(sig.substr(1, sig.size() - 2));
  // The API answers V as 27 or 28, while SigToPub takes 0 or 1.
  bytes[64] -= 27;
  auto pub = crypto::SigToPub(hash->array(), bytes);
  ASSERT_TRUE(pub);
  EXPECT_EQ(crypto::PubkeyToAddress(*pub).Hex(), from);
  EXPECT_EQ(Call("eth_signTypedData_v4", "[" + Q(from) + ",{\"types\":{}}]"),
            "error: typed data: \"types\", \"primaryType\" and \"domain\" are required");
}

// A null result is the success of debug_setHead. Afterwards block 2 is unknown, and the latest
// state is that of block 1, where the recipient already has its 1000 wei.
TEST_F(ApiTest, SetHeadRewindsTheChain) {
  EXPECT_EQ(Call("debug_setHead", "[\"0x1\"]"), "null");
  EXPECT_EQ(Call("eth_blockNumber"), Q("0x1"));
  EXPECT_EQ(Call("eth_getBlockByNumber", "[\"0x2\", false]"), "null");
  EXPECT_EQ(Call("eth_getBalance", "[" + Q(kRecipient.Hex()) + ",\"latest\"]"), Q("0x3e8"));
}

// Calls cannot use more than the node allows, whatever gas they name, and the node goes on
// answering afterwards.
TEST_F(ApiTest, CallsAreMeteredAndBounded) {
  // A read of a word at 2^40 would need a terabyte: metering stops it.
  EXPECT_EQ(Call("eth_call", "[{\"to\":" + Q(kBomb.Hex()) + "},\"latest\"]"), "error: out of gas");
  // 20 hex digits of f are 80 bits, more than a 64-bit gas counter holds. The request is accepted
  // and ends like the one without a gas value.
  EXPECT_EQ(Call("eth_call", "[{\"to\":" + Q(kBomb.Hex()) + ",\"gas\":\"0xffffffffffffffffffff\"},\"latest\"]"),
            "error: out of gas");
  EXPECT_EQ(Call("eth_blockNumber"), Q("0x3"));
  // A sender without funds may call: it gets the maximum balance.
  EXPECT_EQ(Call("eth_call", "[{\"from\":\"0x00000000000000000000000000000000000000ff\",\"to\":" + Q(kEcho.Hex()) +
                                 ",\"value\":\"0x10\"},\"latest\"]"),
            Q(common::BigToHash(BigInt(42)).Hex()));
}

// Gas must not be what stops this loop, so the cap and the call's gas are both raised to 10^12
// (0xe8d4a51000). A round costs 1 + 3 + 8 = 12 gas, which leaves over 80 billion rounds, so the
// 200 ms timeout comes first.
TEST(ApiDeadline, LoopingCallEndsAtTheDeadline) {
  testutil::TestChainOptions opts;
  // The same address as kToucher, but on a chain with its own alloc, so here it holds the loop.
  const auto loop = common::HexToAddress("0x00000000000000000000000000000000000000e3");
  opts.alloc[loop] = {{0x5b, 0x60, 0x00, 0x56}, {}, BigInt(0), 0};  // JUMPDEST PUSH1 0 JUMP
  auto backend = std::make_shared<TestBackend>(opts);
  ApiConfig config;
  config.call_gas_cap = 1'000'000'000'000;
  config.call_timeout = std::chrono::milliseconds(200);
  rpc::Server server;
  for (auto& api : GetAPIs(backend, config)) ASSERT_FALSE(server.RegisterName(api.Namespace, api.Service));
  auto client = rpc::DialInProc(server);
  const auto start = std::chrono::steady_clock::now();
  auto r = client->CallRaw(std::stop_token(), "eth_call",
                           "[{\"to\":\"" + loop.Hex() + "\",\"gas\":\"0xe8d4a51000\"},\"latest\"]", nullptr);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "execution aborted (timeout = 200ms)");
  // Well above the 200 ms, so a slow machine passes, while a call that ignored the deadline would
  // not.
  EXPECT_LT(took, std::chrono::seconds(3));
  client->Close();
}

// From Osaka a call gets at most the transaction gas cap (EIP-7825), below
// the node's own cap; before it, the node's cap alone. The code answers the
// gas it was left: the call's gas less 21000 and GAS's 2.
TEST(ApiCallGas, OsakaCapsCallsAtTheTransactionCap) {
  const auto gas_reader = common::HexToAddress("0x00000000000000000000000000000000000000e4");
  for (const bool osaka : {false, true}) {
    testutil::TestChainOptions opts;
    params::ChainConfig& c = opts.config;
    c.ByzantiumBlock = c.ConstantinopleBlock = c.PetersburgBlock = c.IstanbulBlock = c.BerlinBlock = c.LondonBlock =
        BigInt(0);
    // A terminal difficulty of 0 makes the chain a merged one from its start, and the time-based
    // rule sets that follow are active from time 0.
    c.TerminalTotalDifficulty = BigInt(0);
    c.ShanghaiTime = c.CancunTime = c.PragueTime = 0;
    if (osaka) c.OsakaTime = 0;
    // Room in the block for more than the transaction cap, so that under Osaka it is the cap and
    // not the block that limits the call.
    opts.gas_limit = 60'000'000;
    // GAS PUSH1 0 MSTORE PUSH1 32 PUSH1 0 RETURN
    opts.alloc[gas_reader] = {{0x5a, 0x60, 0x00, 0x52, 0x60, 0x20, 0x60, 0x00, 0xf3}, {}, BigInt(0), 0};
    auto backend = std::make_shared<TestBackend>(opts);
    rpc::Server server;
    for (auto& api : GetAPIs(backend, ApiConfig{})) ASSERT_FALSE(server.RegisterName(api.Namespace, api.Service));
    auto client = rpc::DialInProc(server);
    // Asking for nothing and asking for 100 million must both end at the cap.
    for (const char* gas : {"", ",\"gas\":\"0x5f5e100\""}) {  // none, 100 million
      auto r = client->CallRaw(std::stop_token(), "eth_call",
                               "[{\"to\":\"" + gas_reader.Hex() + "\"" + gas + "},\"latest\"]", nullptr);
      ASSERT_TRUE(r) << r.error().Text();
      const uint64_t cap = osaka ? params::MaxTxGas : ApiConfig{}.call_gas_cap;
      // GAS reports what is left after its own cost of 2, and the call has paid 21000 before the
      // code starts. With the EIP-7825 cap of 16777216, for example, the code answers 16756214.
      EXPECT_EQ(r->text, "\"" + common::BigToHash(BigInt::FromUint64(cap - 21002)).Hex() + "\"") << osaka << gas;
    }
    client->Close();
  }
}

// Code that reverts with Error("too big"), as Solidity's require does.
std::vector<uint8_t> RequireTooBig() {
  // Lays out in memory the 100 bytes an Error(string) takes: selector at 0, offset 0x20 at 4,
  // length 7 at 36 (0x24), text at 68 (0x44). The selector's word is stored first because its zero
  // bytes reach up to 31 and would overwrite the offset stored at 4.
  std::vector<uint8_t> code;
  // Emits PUSH32 word, PUSH1 at, MSTORE: 32 bytes of memory written at the given offset.
  const auto push32_store = [&](std::array<uint8_t, 32> word, uint8_t at) {
    code.push_back(0x7f);
    code.insert(code.end(), word.begin(), word.end());
    code.insert(code.end(), {0x60, at, 0x52});
  };
  // The four bytes sit at the front of the word, so they land at memory 0 to 3; the rest of the
  // word is zero.
  std::array<uint8_t, 32> selector{0x08, 0xc3, 0x79, 0xa0};
  push32_store(selector, 0x00);
  code.insert(code.end(), {0x60, 0x20, 0x60, 0x04, 0x52, 0x60, 0x07, 0x60, 0x24, 0x52});  // offset, length
  std::array<uint8_t, 32> text{'t', 'o', 'o', ' ', 'b', 'i', 'g'};
  push32_store(text, 0x44);
  // Reverts with 0x64 = 100 bytes from 0: 4 for the selector and 32 each for offset, length and
  // padded text.
  code.insert(code.end(), {0x60, 0x64, 0x60, 0x00, 0xfd});  // REVERT(0, 100)
  return code;
}

// From Byzantium on a REVERT answers code 3 with its output as data, and the
// reason of an Error(string) in the message; receipts carry a status, and a
// reverted transaction pays only for the gas it used.
// Under London a send that names no price or type builds a dynamic fee
// transaction: the oracle's tip, and a fee cap of the tip and twice the
// head's base fee (the genesis block's 1 gwei here).
TEST(ApiLondon, SendsBuildTheTypeTheirFieldsAskFor) {
  // Declared before the backend so that it is destroyed after it, as the key store lives in this
  // directory.
  testutil::TempDir dir;
  testutil::TestChainOptions opts;
  opts.keydir = dir.path() / "keystore";
  opts.config.ByzantiumBlock = opts.config.ConstantinopleBlock = opts.config.PetersburgBlock =
      opts.config.IstanbulBlock = opts.config.BerlinBlock = opts.config.LondonBlock = BigInt(0);
  auto backend = std::make_shared<TestBackend>(opts);
  rpc::Server server;
  ApiConfig config;
  for (auto& api : GetAPIs(backend, config)) EXPECT_FALSE(server.RegisterName(api.Namespace, api.Service));
  auto client = rpc::DialInProc(server);
  const auto call = [&](std::string_view method, std::string params) -> std::string {
    auto r = client->CallRaw(std::stop_token(), method, std::move(params), nullptr);
    return r ? r->text : "error: " + r.error().Text();
  };
  const std::string from = "\"" + TestBackend::KeyAddress().Hex() + "\"";
  ASSERT_EQ(call("personal_unlockAccount", "[" + from + ",\"" + std::string(TestBackend::kPassword) + "\"]"), "true");
  // Open at the end for the fields of a case. Nonce 0 can be used over and over, because
  // eth_signTransaction submits nothing.
  const std::string base = "{\"from\":" + from + ",\"to\":\"" + kRecipient.Hex() + "\",\"gas\":\"0x5208\",\"nonce\":\"0x0\"";
  const std::string access_list = ",\"accessList\":[{\"address\":\"" + kEcho.Hex() + "\",\"storageKeys\":[]}]";
  const BigInt gwei(1'000'000'000);
  // With the head's base fee at 1 gwei and the oracle's tip at 1 wei, the default cap is 1 + 2 *
  // 10^9. A fee cap given alone is kept, and the tip is held within it: a cap of 16 leaves the tip
  // at 1, a cap of 0 brings it down to 0. A tip of 3 given alone gives a cap of 3 + 2 * 10^9. A
  // gas price counts as both cap and tip.
  const struct {
    std::string fields;
    uint8_t type;
    BigInt fee_cap, tip;  // the gas price twice for the others
  } cases[] = {
      {"", core::types::DynamicFeeTxType, BigInt(1) + gwei * BigInt(2), BigInt(1)},
      {access_list, core::types::DynamicFeeTxType, BigInt(1) + gwei * BigInt(2), BigInt(1)},
      {",\"maxFeePerGas\":\"0x10\"", core::types::DynamicFeeTxType, BigInt(16), BigInt(1)},
      {",\"maxFeePerGas\":\"0x0\"", core::types::DynamicFeeTxType, BigInt(0), BigInt(0)},
      {",\"maxPriorityFeePerGas\":\"0x3\"", core::types::DynamicFeeTxType, BigInt(3) + gwei * BigInt(2), BigInt(3)},
      {",\"gasPrice\":\"0x5\"", core::types::LegacyTxType, BigInt(5), BigInt(5)},
      {",\"gasPrice\":\"0x5\"" + access_list, core::types::AccessListTxType, BigInt(5), BigInt(5)},
      {",\"type\":\"0x1\"", core::types::AccessListTxType, BigInt(1), BigInt(1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string answer = call("eth_signTransaction", "[" + base + c.fields + "}]");
    auto json = support::ParseJson(answer);
    ASSERT_TRUE(json) << answer;
    ASSERT_NE(json->Find("raw"), nullptr) << answer;
    // Decodes the raw form, so the checks below apply to what would really be sent and not to the
    // JSON beside it.
    auto tx = core::types::DecodeTransaction(*common::hexutil::Decode(json->Find("raw")->text()));
    ASSERT_TRUE(tx.has_value());
    EXPECT_EQ((*tx)->Type(), c.type);
    EXPECT_EQ((*tx)->GasFeeCap(), c.fee_cap);
    EXPECT_EQ((*tx)->GasTipCap(), c.tip);
    EXPECT_EQ((*tx)->ChainId(), BigInt(1));
    // The recovered sender shows that the signature was made for chain 1 and covers the fields the
    // node filled in.
    EXPECT_EQ(*core::types::Sender(core::types::NewLondonSigner(1), **tx), TestBackend::KeyAddress());
  }
  // A tip above the cap, a chain other than the node's, and type 2 together with a gas price are
  // refused instead of being adjusted.
  EXPECT_EQ(call("eth_signTransaction", "[" + base + ",\"maxFeePerGas\":\"0x1\",\"maxPriorityFeePerGas\":\"0x2\"}]"),
            "error: maxFeePerGas (1) < maxPriorityFeePerGas (2)");
  EXPECT_EQ(call("eth_signTransaction", "[" + base + ",\"chainId\":\"0x5\"}]"),
            "error: chainId does not match node's (have=5, want=1)");
  EXPECT_EQ(call("eth_signTransaction", "[" + base + ",\"type\":\"0x2\",\"gasPrice\":\"0x5\"}]"),
            "error: both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified");

  // Sent, it waits in the pool as the type it is.
  const std::string hash = call("eth_sendTransaction", "[" + base + "}]");
  ASSERT_EQ(hash.size(), 68u) << hash;
  const std::string shown_text = call("eth_getTransactionByHash", "[" + hash + "]");
  auto shown = support::ParseJson(shown_text);
  ASSERT_TRUE(shown) << shown_text;
  EXPECT_EQ(shown->Find("type")->text(), "0x2");
  EXPECT_EQ(shown->Find("maxPriorityFeePerGas")->text(), "0x1");
  client->Close();
}

// On a chain merged from the start through Cancun: blocks show the merged
// rules' fields, "safe" and "finalized" are the head (a decided block is
// final), and the blob base fee is 1; before Cancun there is none.
TEST(ApiCancun, BlocksFinalityAndTheBlobBaseFee) {
  // Uses two chains: one merged and at Cancun from genesis with three blocks, and one that stops
  // at London, to see the refusal of eth_blobBaseFee.
  testutil::TestChainOptions opts;
  params::ChainConfig& c = opts.config;
  c.ByzantiumBlock = c.ConstantinopleBlock = c.PetersburgBlock = c.IstanbulBlock = c.BerlinBlock = c.LondonBlock =
      BigInt(0);
  // A copy taken at this point, before the merge and the later times are set through the reference
  // c. Moving it down would give the second chain Cancun as well.
  const params::ChainConfig london = c;
  c.TerminalTotalDifficulty = BigInt(0);
  c.ShanghaiTime = c.CancunTime = 0;
  opts.blocks = 3;
  auto backend = std::make_shared<TestBackend>(opts);
  rpc::Server server;
  for (auto& api : GetAPIs(backend, ApiConfig{})) EXPECT_FALSE(server.RegisterName(api.Namespace, api.Service));
  auto client = rpc::DialInProc(server);
  const auto call = [&](std::string_view method, std::string params = "[]") -> std::string {
    auto r = client->CallRaw(std::stop_token(), method, std::move(params), nullptr);
    return r ? r->text : "error: " + r.error().Text();
  };
  const std::string latest = call("eth_getBlockByNumber", "[\"latest\",false]");
  auto head = support::ParseJson(latest);
  ASSERT_TRUE(head) << latest;
  EXPECT_EQ(head->Find("number")->text(), "0x3");
  EXPECT_EQ(head->Find("difficulty")->text(), "0x0");
  EXPECT_EQ(head->Find("withdrawalsRoot")->text(), core::types::EmptyRootHash.Hex());
  EXPECT_EQ(head->Find("withdrawals")->size(), 0u);
  EXPECT_EQ(head->Find("blobGasUsed")->text(), "0x0");
  EXPECT_EQ(head->Find("excessBlobGas")->text(), "0x0");
  // The key must be there; its value is not compared.
  EXPECT_NE(head->Find("parentBeaconBlockRoot"), nullptr);
  for (const char* tag : {"safe", "finalized"}) {
    // Compares with the whole text of the latest block, so the tags must lead to the same block in
    // the same form.
    EXPECT_EQ(call("eth_getBlockByNumber", std::string("[\"") + tag + "\",false]"), latest) << tag;
  }
  EXPECT_EQ(call("eth_blobBaseFee"), "\"0x1\"");
  client->Close();

  testutil::TestChainOptions before;
  before.config = london;
  auto old = std::make_shared<TestBackend>(before);
  rpc::Server old_server;
  for (auto& api : GetAPIs(old, ApiConfig{})) EXPECT_FALSE(old_server.RegisterName(api.Namespace, api.Service));
  auto old_client = rpc::DialInProc(old_server);
  auto r = old_client->CallRaw(std::stop_token(), "eth_blobBaseFee", "[]", nullptr);
  ASSERT_FALSE(r);
  // Before Cancun the method exists but answers an error, not a zero fee.
  EXPECT_EQ(r.error().Text(), "no blob base fee before Cancun");
  old_client->Close();
}

// Compares a contract that reverts with a reason and one that reverts with nothing, both called
// and estimated, and then reads the receipts of a reverted and a successful transaction mined in
// one block.
TEST(ApiByzantium, RevertsAnswerTheirDataAndReceiptsTheirStatus) {
  const common::Address require = common::HexToAddress("0x00000000000000000000000000000000000000f0");
  const common::Address bare = common::HexToAddress("0x00000000000000000000000000000000000000f1");
  testutil::TempDir dir;
  testutil::TestChainOptions opts;
  opts.keydir = dir.path() / "keystore";
  opts.config.ByzantiumBlock = opts.config.ConstantinopleBlock = opts.config.PetersburgBlock =
      opts.config.IstanbulBlock = BigInt(0);
  opts.alloc[require] = {RequireTooBig(), {}, BigInt(0), 0};
  // PUSH1 0, PUSH1 0, REVERT: no output, so the message has no reason and the data is "0x".
  opts.alloc[bare] = {{0x60, 0x00, 0x60, 0x00, 0xfd}, {}, BigInt(0), 0};
  opts.blocks = 1;
  // Filled by the generator while the backend is being built, and declared before it for that
  // reason. Index 0 is the reverting call, index 1 the transfer.
  core::types::Transactions txs;
  opts.gen = [&](size_t, core::BlockGen& b) {
    const uint64_t nonce = b.TxNonce(TestBackend::KeyAddress());
    // The loop variable is a copy, so it can be replaced by the signed transaction. The second one
    // uses nonce + 1, since a reverted transaction uses up its nonce too.
    for (auto tx : {core::types::NewTransaction(nonce, require, BigInt(0), BigInt(100000), BigInt(1), {}),
                    core::types::NewTransaction(nonce + 1, kRecipient, BigInt(1), BigInt(21000), BigInt(1), {})}) {
      tx = Signed(tx, opts.config, b.header().Number);
      txs.push_back(tx);
      b.AddTx(tx);
    }
  };
  auto backend = std::make_shared<TestBackend>(opts);
  rpc::Server server;
  ApiConfig config;
  for (auto& api : GetAPIs(backend, config)) EXPECT_FALSE(server.RegisterName(api.Namespace, api.Service));
  auto client = rpc::DialInProc(server);

  // The same 100 bytes that RequireTooBig lays out: the selector, 0x20 in 32 bytes, 7 in 32 bytes,
  // then "too big" as 14 digits with 50 zeros to fill the word.
  std::string reason_data = "\"0x08c379a0" + std::string(62, '0') + "20" + std::string(62, '0') + "07" +
                            std::string("746f6f20626967") + std::string(50, '0') + "\"";
  struct Case {
    const char* method;
    common::Address to;
    std::string message, data;
  };
  for (const Case& c : {Case{"eth_call", require, "execution reverted: too big", reason_data},
                        Case{"eth_estimateGas", require, "execution reverted: too big", reason_data},
                        Case{"eth_call", bare, "execution reverted", "\"0x\""},
                        Case{"eth_estimateGas", bare, "execution reverted", "\"0x\""}}) {
    auto r = client->CallRaw(std::stop_token(), c.method, "[{\"to\":\"" + c.to.Hex() + "\"}]", nullptr);
    ASSERT_FALSE(r) << c.method;
    // The typed error carries the code and the data; the text alone would show neither.
    const auto* e = r.error().As<rpc::RpcError>();
    ASSERT_NE(e, nullptr) << c.method;
    EXPECT_EQ(e->code(), 3) << c.method;
    EXPECT_EQ(e->Text(), c.message) << c.method;
    EXPECT_EQ(e->data(), c.data) << c.method;
  }
  // The bare selector, with no offset, length or text behind it, must give no reason instead of
  // reading past the end.
  EXPECT_EQ(RevertReason(std::vector<uint8_t>{0x08, 0xc3, 0x79, 0xa0}), std::nullopt);  // truncated

  std::vector<std::string> keep;
  // Fetches one receipt. If the call fails, "null" is parsed in its place, so the dereference has
  // a value while the EXPECT reports the failure.
  const auto receipt = [&](const core::types::TransactionPtr& tx) {
    auto r = client->CallRaw(std::stop_token(), "eth_getTransactionReceipt", "[\"" + tx->Hash().Hex() + "\"]", nullptr);
    EXPECT_TRUE(r);
    keep.push_back(r ? r->text : "null");
    return *support::ParseJson(keep.back());
  };
  const auto reverted = receipt(txs[0]);
  EXPECT_EQ(reverted.Find("status")->text(), "0x0");
  // From Byzantium on a receipt has a status instead of a state root, and the key must be absent,
  // not null.
  EXPECT_EQ(reverted.Find("root"), nullptr);
  const auto used = common::hexutil::DecodeUint64(reverted.Find("gasUsed")->text());
  ASSERT_TRUE(used);
  // More than the 21000 a transaction costs at least, as some code ran, but far from the limit of
  // 100000: REVERT gives the unused gas back, unlike the invalid instruction in the fixture.
  EXPECT_GT(*used, 21000u);
  EXPECT_LT(*used, 30000u);  // not the 100000 given
  EXPECT_EQ(receipt(txs[1]).Find("status")->text(), "0x1");
  client->Close();
}

}  // namespace
}  // namespace tarncore::internal::ethapi
