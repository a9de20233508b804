/*
 * Checks the encodings, hashes, roots and JSON forms of blocks and headers, the two encoded forms
 * of receipts, the bloom bits and the base fee rule. Two public blocks serve as fixed points: each
 * is decoded, compared with its known hash, encoded back byte for byte and rebuilt from its parts.
 * The other tests build small records by hand, send them through a round trip and compare the
 * fields, or match malformed input against the exact error text. MakeLog supplies the logs for the
 * receipt and bloom tests; no state is shared between tests.
 */
#include <gtest/gtest.h>

#include <set>

#include "support/hex.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/bloom.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

// A block of four value transfers with its header's hash and roots, from the
// public conformance vectors (bcValidBlockTest, gasLimitTooHigh2).
constexpr const char* kBlockRlp =
    "f90385f901faa07285abd5b24742f184ad676e31f6054663b3529bc35ea2fcad8a3e0f642a46f7a01dcc4de8dec75d7aab85b567b6ccd41a"
    "d312451b948a7413f0a142fd40d49347948888f1f195afa192cfee860698584c030f4c9db1a0dc35bd49f3dfe9c422ab3c9c620520c84598"
    "c05b341b95d8fa01faade96b65b2a0c52db987225c0bbeb1808b41fa870bc5f134073ed79c2d1a9c8b28545de80f49a004deb4be6955e1a3"
    "00123be48007597f67e4229f8ce70f4f10388de6fd3fa267b901000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000008302000001832fefba830148208459aefbdb80a02b3eac7d2a7222d17a3f851efe782e11d1082f164aa218f7096ec4b7d6bba6ec88"
    "5ba6a34e035e0329f90184f85f800182520894095e7baea6a6c7c4c2dfeb977efac326af552d870a801ca0272bb540c27b214d5cb7deb7ee"
    "3a5b0045574474f59a494033efa146c67d0cd2a0272179cc62995b02183f47adcc6a11a66b7cc66c543f9bd4eea28c0368415f62f85f0101"
    "82520894095e7baea6a6c7c4c2dfeb977efac326af552d870a801ca0cd5d6b8050014bc9d170d316d1d5ce8a321e964033c81a267db9abf4"
    "6871798ba029109ebdc6c46e732e68f26acbc79c4b27ee90123edb2b2d9cc303533584a685f85f020182520894095e7baea6a6c7c4c2dfeb"
    "977efac326af552d870a801ca0d9e6314ad1ab598ed8948dcc9e68382e8ea532019c9d6363a30b827237d7c89ba058ab0d9c0d6054dbdb62"
    "6ae4211aca67517f93ceeebdb71e5a8a06117bf52e3ef85f030182520894095e7baea6a6c7c4c2dfeb977efac326af552d870a801ca07b22"
    "00ec5136ce610f849f66d04175024134620b94ee509897025c25b1c1b0e7a076cc6272ea4917f4f3a875030a69b6ceef2e11ad21c9c2acaf"
    "4964f2344e665ac0";

// Starts from published bytes rather than from a block built here, so an error made alike in
// encoding and decoding would still show up in the hash or the roots.
TEST(Block, KnownBlockRoundTripsWithItsRoots) {
  const auto raw = *support::HexDecode(kBlockRlp);
  Block block;
  const auto err = rlp::DecodeBytes(raw, block);
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_EQ(block.Hash().Hex(), "0xd8678ece8afdb080effe575c09b3e7f5ff742f15db2238b1c9d99005081079a8");
  // DecodeRLP recorded this size from the item's prefix: f9 03 85 means 901 payload bytes, and
  // with the 3 prefix bytes that is 904. Nothing is encoded to find it.
  EXPECT_EQ(block.Size().bytes, raw.size());
  EXPECT_EQ(*rlp::EncodeToBytes(block), raw);
  ASSERT_EQ(block.Transactions().size(), 4u);
  EXPECT_EQ(DeriveSha(block.Transactions()), block.TxHash());
  EXPECT_EQ(CalcUncleHash(block.Uncles()), block.UncleHash());

  // Each transfer leaves status 1 (encoded as the post state 0x01), 21000
  // more cumulative gas and no logs.
  Receipts receipts;
  // Cumulative gas runs 21000, 42000, 63000, 84000; the last equals the header's gas used,
  // 0x014820. Starting at 1 matters, as each receipt includes its own transaction's gas.
  for (uint64_t i = 1; i <= 4; ++i) {
    receipts.push_back(std::make_shared<Receipt>(NewReceipt(std::vector<uint8_t>{1}, BigInt(int64_t(21000 * i)))));
  }
  EXPECT_EQ(DeriveSha(receipts).Hex(), "0x04deb4be6955e1a300123be48007597f67e4229f8ce70f4f10388de6fd3fa267");
  EXPECT_EQ(CreateBloom(receipts), block.Bloom());

  // Rebuilding from the parts gives the same header and hash.
  auto rebuilt = NewBlock(block.header(), block.Transactions(), block.Uncles(), receipts);
  // The header passed in already held its roots and bloom, and NewBlock overwrote them with
  // computed ones, so an equal hash means that each came out the same.
  EXPECT_EQ(rebuilt->Hash(), block.Hash());
  EXPECT_EQ(*rlp::EncodeToBytes(*rebuilt), raw);
  // This compares pointers: NewBlock copies the list of pointers, not the transactions, so the
  // lookup yields the very object the decoded block holds.
  EXPECT_EQ(rebuilt->Transaction(block.Transactions()[2]->Hash()), block.Transactions()[2]);
}

TEST(Block, EmptyBlockAndZeroHeader) {
  auto empty = NewBlock(Header{}, {}, {}, {});
  EXPECT_EQ(empty->TxHash(), EmptyRootHash);
  EXPECT_EQ(empty->ReceiptHash(), EmptyRootHash);
  EXPECT_EQ(empty->UncleHash(), EmptyUncleHash);
  // NewBlock takes the constants for empty lists without hashing anything. These two lines check
  // that hashing an empty list gives the same values, so both ways agree.
  EXPECT_EQ(DeriveSha(Receipts{}), EmptyRootHash);
  EXPECT_EQ(CalcUncleHash({}), EmptyUncleHash);

  Header zero;
  const auto enc = *rlp::EncodeToBytes(zero);
  // Fifteen fields: six hashes of 33 bytes, the address of 21, the bloom of 259, the nonce of 9,
  // and five zero numbers and the empty extra data at 1 each make 493. The list prefix f9 01 ed
  // adds 3.
  EXPECT_EQ(enc.size(), 496u);
  EXPECT_EQ(support::HexEncode(enc).substr(0, 8), "f901eda0");
  EXPECT_EQ(zero.Hash().Hex(), "0xc3bd2d00745c03048a5616146a96f5ff78e54efb9e5b04af208cdaff6f3830ee");
  EXPECT_EQ(zero.HashNoNonce().Hex(), "0x78d5a48e6fd4a55f4fbde339afb556c6691837a89defcc640d4be04d6fc69c3f");
  Header sealed = zero;
  sealed.Nonce = EncodeNonce(42);
  sealed.MixDigest[0] = 1;
  // HashNoNonce leaves out both the nonce and the mix digest, so sealing a header changes its full
  // hash but not this one.
  EXPECT_EQ(sealed.HashNoNonce(), zero.HashNoNonce());
  EXPECT_NE(sealed.Hash(), zero.Hash());
  EXPECT_EQ(sealed.Nonce.Uint64(), 42u);
}

// From London on the header has a 16th field, the base fee; a header
// without it encodes and hashes as before, and both decode back.
TEST(Block, HeaderBaseFeeIsATrailingField) {
  Header old;
  old.Number = BigInt(7);
  Header london = old;
  london.BaseFee = BigInt(1'000'000'000);
  const auto old_rlp = *rlp::EncodeToBytes(old), london_rlp = *rlp::EncodeToBytes(london);
  // The payload grows from 493 to 498 bytes, so the list prefix keeps its 3 bytes and the
  // difference is the fee alone: one length byte and four value bytes.
  EXPECT_EQ(london_rlp.size(), old_rlp.size() + 5);  // 84 3b 9a ca 00
  EXPECT_NE(old.Hash(), london.Hash());
  Header back;
  ASSERT_TRUE(rlp::DecodeBytes(old_rlp, back).IsNil());
  EXPECT_FALSE(back.BaseFee.has_value());
  EXPECT_EQ(back.Hash(), old.Hash());
  // The same object is decoded into again, so this also covers a base fee going from unset to set.
  ASSERT_TRUE(rlp::DecodeBytes(london_rlp, back).IsNil());
  EXPECT_EQ(back.BaseFee, london.BaseFee);
  EXPECT_NE(london.MarshalJSON().find(R"("baseFeePerGas":"0x3b9aca00")"), std::string::npos);
  EXPECT_EQ(old.MarshalJSON().find("baseFeePerGas"), std::string::npos);
  Header from_json;
  ASSERT_TRUE(from_json.UnmarshalJSON(london.MarshalJSON()).IsNil());
  // Comparing hashes covers all encoded fields at once, so a field lost or altered on the way
  // through JSON would show here.
  EXPECT_EQ(from_json.Hash(), london.Hash());
}

// A Cancun block with five withdrawals and no transactions, from the public
// conformance vectors (eip4895_withdrawals, test_large_amount): a header of
// 20 fields and a body of four lists.
constexpr const char* kCancunBlockRlp =
    "f902e3f9023aa075f987ffc84f12861a575922ee8620845a804f7c79f2dfeef0ca352d0fe1c46aa01dcc4de8dec75d7aab85b567b6ccd41a"
    "d312451b948a7413f0a142fd40d49347942adc25665018aa1fe0e6bc666dac8fc2697ff9baa047db3e61f8be83ba0ff53a44593c0b9d7053"
    "eb2a721e9092e2c9259eef0dc5f6a056e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421a056e81f171bcc55a6"
    "ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421b901000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000800188016345785d8a0000800c80a00000000000000000000000000000000000000000000000000000000000000000880000000000"
    "00000007a0f33e3423abc4fbbb3001461b8b36054a7a5450f47e473ad316179b2d66e6f24a8080a000000000000000000000000000000000"
    "00000000000000000000000000000000c0c0f8a2dd8080940000000000000000000000000000000000000100850800000000e00101940000"
    "00000000000000000000000000000000020088ffffffffffffffffe002029400000000000000000000000000000000000003008880000000"
    "00000001e00303940000000000000000000000000000000000000400888000000000000000e0040494000000000000000000000000000000"
    "0000000500887fffffffffffffff";

TEST(Block, CancunBlockWithWithdrawalsRoundTrips) {
  const auto raw = *support::HexDecode(kCancunBlockRlp);
  Block block;
  const auto err = rlp::DecodeBytes(raw, block);
  ASSERT_TRUE(err.IsNil()) << err.Text();
  EXPECT_EQ(block.Hash().Hex(), "0x9bea252be4424bf5f938d444991349f6f4798f686dae45ebfff1660ea9599d01");
  EXPECT_EQ(*rlp::EncodeToBytes(block), raw);
  EXPECT_EQ(block.Size().bytes, raw.size());
  const Header& h = block.header();
  EXPECT_EQ(h.BaseFee, BigInt(7));
  // An unset optional does not equal 0, so these checks require the fields to be present as well
  // as zero.
  EXPECT_EQ(h.BlobGasUsed, 0u);
  EXPECT_EQ(h.ExcessBlobGas, 0u);
  EXPECT_EQ(h.ParentBeaconRoot, common::Hash());
  EXPECT_FALSE(h.RequestsHash.has_value());

  ASSERT_TRUE(block.Withdrawals().has_value());
  const Withdrawals& ws = *block.Withdrawals();
  ASSERT_EQ(ws.size(), 5u);
  EXPECT_EQ(ws[1].Index, 1u);
  EXPECT_EQ(ws[1].Validator, 1u);
  EXPECT_EQ(ws[1].Address.Hex(), "0x0000000000000000000000000000000000000200");
  // The largest 64-bit amount, encoded as 88 and eight ff bytes; a detour through a signed or
  // floating type would not keep it.
  EXPECT_EQ(ws[1].Amount, UINT64_MAX);
  // The root is first derived from the decoded list and compared with the header, then the
  // header's root is compared with the known text, so a mistake in either place can be told apart.
  EXPECT_EQ(DeriveSha(ws), *h.WithdrawalsHash);
  EXPECT_EQ(h.WithdrawalsHash->Hex(), "0xf33e3423abc4fbbb3001461b8b36054a7a5450f47e473ad316179b2d66e6f24a");
  std::string json;
  support::JsonWriter w(json);
  ToJson(w, ws[1]);
  // Numbers are written as hex strings; many JSON readers would round a plain number this large.
  EXPECT_EQ(json, R"({"index":"0x1","validatorIndex":"0x1",)"
                  R"("address":"0x0000000000000000000000000000000000000200","amount":"0xffffffffffffffff"})");
  Withdrawal wd;
  ASSERT_TRUE(FromJson(*support::ParseJson(json), wd).IsNil());
  EXPECT_EQ(wd, ws[1]);

  // Rebuilt from its parts, and its body stored and read back, it is the
  // same block.
  auto rebuilt = NewBlock(h, {}, {}, {}, ws);
  // NewBlock derives the withdrawals root again from ws, and the three empty lists take the
  // constant roots, so equal bytes confirm all of them.
  EXPECT_EQ(*rlp::EncodeToBytes(*rebuilt), raw);
  const auto body_rlp = *rlp::EncodeToBytes(block.GetBody());
  Body body;
  ASSERT_TRUE(rlp::DecodeBytes(body_rlp, body).IsNil());
  EXPECT_EQ(body.Withdrawals, block.Withdrawals());
  // WithBody recomputes no root, so the bytes match only if the stored body brought back the same
  // lists, with the withdrawals present.
  EXPECT_EQ(*rlp::EncodeToBytes(*NewBlockWithHeader(h)->WithBody(body)), raw);
}

// Each later rule set appends its fields to the header; a header stops at
// its own rule set's last field, encodes to one more item per field and
// decodes back to the same hash and fields. JSON names them as clients do.
TEST(Block, LaterHeaderFieldsAreTrailing) {
  Header london;
  london.Number = BigInt(7);
  london.BaseFee = BigInt(7);
  // Each header starts as a copy of the one before, so the fields add up in the order in which
  // they are encoded, with no gap before a later field.
  Header shanghai = london;
  shanghai.WithdrawalsHash = EmptyRootHash;
  Header cancun = shanghai;
  // Assigning 0 makes the field present: it is encoded as 80 and counted as an item, unlike a
  // field left unset.
  cancun.BlobGasUsed = 0;
  cancun.ExcessBlobGas = 393216;
  cancun.ParentBeaconRoot = common::HexToHash("0x11");
  Header prague = cancun;
  prague.RequestsHash = EmptyRequestsHash;
  EXPECT_EQ(EmptyRequestsHash.Hex(), "0xe3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  struct Case {
    // A reference, so the headers above must outlive the table. items is the expected number of
    // RLP items, and json lists texts that must occur in the header's JSON.
    const Header& h;
    size_t items;
    std::vector<std::string> json;
  } cases[] = {
      {london, 16, {R"("baseFeePerGas":"0x7")"}},
      {shanghai, 17, {R"("withdrawalsRoot":")" + EmptyRootHash.Hex() + "\""}},
      {cancun, 20,
       {R"("blobGasUsed":"0x0")", R"("excessBlobGas":"0x60000")",
        R"("parentBeaconBlockRoot":"0x0000000000000000000000000000000000000000000000000000000000000011")"}},
      {prague, 21, {R"("requestsHash":")" + EmptyRequestsHash.Hex() + "\""}},
  };
  std::vector<common::Hash> hashes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    const auto enc = *rlp::EncodeToBytes(c.h);
    // Counts the items without decoding them as fields: List enters the header's list, Raw
    // consumes one whole item of whatever kind, and Kind fails at the end of the list, which ends
    // the loop.
    rlp::Stream s(enc);
    ASSERT_TRUE(s.List().has_value());
    size_t items = 0;
    while (s.Kind().has_value()) {
      ASSERT_TRUE(s.Raw().has_value());
      ++items;
    }
    EXPECT_EQ(items, c.items);
    Header back;
    ASSERT_TRUE(rlp::DecodeBytes(enc, back).IsNil());
    EXPECT_EQ(back.Hash(), c.h.Hash());
    EXPECT_EQ(*rlp::EncodeToBytes(back), enc);
    const std::string json = c.h.MarshalJSON();
    for (const std::string& member : c.json) EXPECT_NE(json.find(member), std::string::npos) << member;
    Header from_json;
    ASSERT_TRUE(from_json.UnmarshalJSON(json).IsNil());
    EXPECT_EQ(from_json.Hash(), c.h.Hash());
    hashes.push_back(c.h.Hash());
  }
  // A set drops duplicates, so equal sizes mean that no two of the four headers share a hash.
  EXPECT_EQ(std::set<common::Hash>(hashes.begin(), hashes.end()).size(), hashes.size());
  // An unset field is left out of the JSON altogether rather than written as null.
  EXPECT_EQ(london.MarshalJSON().find("withdrawalsRoot"), std::string::npos);

  // A body stored before Shanghai reads back without withdrawals.
  Body old;
  Body back;
  ASSERT_TRUE(rlp::DecodeBytes(*rlp::EncodeToBytes(old), back).IsNil());
  EXPECT_FALSE(back.Withdrawals.has_value());
  // c2 is a list of two payload bytes, here two empty lists. An empty withdrawals list would have
  // given c3c0c0c0 instead.
  EXPECT_EQ(*rlp::EncodeToBytes(old), support::HexDecode("c2c0c0").value());
}

// EIP-1559's base fee: the initial fee at the fork block, then up or down
// by at most an eighth around the target of half the limit (up by at least
// 1); the fork block's limit moves from twice its parent's.
TEST(FeeMarket, BaseFeeFromTheParent) {
  params::ChainConfig c;
  // With London at 5, a parent numbered 3 has a child still before the fork, and a parent numbered
  // 4 has the fork block itself as its child.
  c.LondonBlock = BigInt(5);
  const BigInt gwei(1'000'000'000);
  struct Case {
    // The number, limit, gas used and fee are the parent's; want is the base fee of the block
    // after it.
    int64_t number, limit, used;
    std::optional<BigInt> fee;
    BigInt want;
  };
  // The change is fee × distance from target / target / 8. With a limit of 10,000,000 the target
  // is 5,000,000, so 4,000,000 used gives 1,000,000,000 × 1,000,000 / 5,000,000 / 8 = 25,000,000,
  // and the fee falls to 975,000,000. With a fee of 7 the division gives 0: a rise is then lifted
  // to 1, while a fall stays 0.
  const Case cases[] = {
      {3, 10'000'000, 9'000'000, std::nullopt, BigInt()},  // the next block is before London
      {4, 10'000'000, 9'000'000, std::nullopt, gwei},      // the fork block's parent
      {5, 10'000'000, 5'000'000, gwei, gwei},              // at the target
      {5, 10'000'000, 10'000'000, gwei, BigInt(1'125'000'000)},  // full: +1/8
      {5, 10'000'000, 0, gwei, BigInt(875'000'000)},             // empty: -1/8
      {5, 10'000'000, 4'000'000, gwei, BigInt(975'000'000)},
      {5, 10'000'000, 5'000'001, BigInt(7), BigInt(8)},  // the smallest rise is 1
      {5, 10'000'000, 0, BigInt(7), BigInt(7)},          // 7/8 rounds to no fall
  };
  for (const Case& k : cases) {
    Header parent;
    parent.Number = BigInt(k.number);
    parent.GasLimit = BigInt(k.limit);
    parent.GasUsed = BigInt(k.used);
    parent.BaseFee = k.fee;
    EXPECT_EQ(NextBaseFee(c, parent), k.want) << k.number << " " << k.used;
    // Only the parent just before the fork has its limit doubled, here to 20,000,000. As the
    // target is half the limit, it then equals the old full limit.
    EXPECT_EQ(ParentGasLimit(c, parent), BigInt(k.number == 4 ? 2 * k.limit : k.limit)) << k.number;
  }
}

TEST(Block, MalformedRecords) {
  // In c380c0c0 an empty string stands where the header list belongs, so decoding stops at the
  // first field. c180 does the same to a header's parent hash, and c3808080 gets past the post
  // state and the gas to fail at the bloom. The stored log has an address, empty topics and empty
  // data, and then its list ends.
  const struct {
    const char* what;
    const char* hex;
    // Each entry decodes into its own type behind one signature, so a single table can hold
    // blocks, headers, receipts, logs and bodies.
    std::function<support::Error(std::span<const uint8_t>)> decode;
    // The whole text must match, including the path of types and fields down to the one that
    // failed.
    const char* err;
  } cases[] = {
      {"block of two items", "c380c0c0", [](auto in) { Block b; return rlp::DecodeBytes(in, b); },
       "rlp: expected input list for types.Header, decoding into (types.Block)(types.extblock).Header"},
      {"header too short", "c180", [](auto in) { Header h; return rlp::DecodeBytes(in, h); },
       "rlp: input string too short for common.Hash, decoding into (types.Header).ParentHash"},
      {"receipt without logs", "c3808080", [](auto in) { Receipt r; return rlp::DecodeBytes(in, r); },
       "rlp: input string too short for types.Bloom, decoding into (types.Receipt).Bloom"},
      {"stored log short", "d7940000000000000000000000000000000000000000c080",
       [](auto in) { LogForStorage l; return rlp::DecodeBytes(in, l); },
       "rlp: too few elements for types.rlpStorageLog"},
      {"body as a string", "80", [](auto in) { Body b; return rlp::DecodeBytes(in, b); },
       "rlp: expected input list for types.Body"},
  };
  for (const auto& c : cases) {
    auto in = support::HexDecode(c.hex);
    ASSERT_TRUE(in.has_value()) << c.what;
    EXPECT_EQ(c.decode(*in).Text(), c.err) << c.what;
  }
}

// Only the address's last byte and the topics vary. The block and transaction positions and
// Removed get fixed values other than their defaults, so a form that drops one shows it on reading
// back.
LogPtr MakeLog(uint8_t last_address_byte, std::vector<common::Hash> topics) {
  auto log = std::make_shared<Log>();
  log->Address[19] = last_address_byte;
  log->Topics = std::move(topics);
  log->Data = {1, 2, 3};
  log->BlockNumber = 7;
  log->TxHash[0] = 0xaa;
  log->TxIndex = 2;
  log->BlockHash[0] = 0xbb;
  log->Index = 5;
  log->Removed = true;
  return log;
}

TEST(Receipt, ConsensusAndStorageForms) {
  // A post state of 32 bytes is the form of a state root, where the block test above uses the
  // one-byte status.
  Receipt r = NewReceipt(std::vector<uint8_t>(32, 0x11), BigInt(50000));
  r.Logs = {MakeLog(1, {common::HexToHash("0x01")}), MakeLog(2, {})};
  r.Bloom = LogsBloom(r.Logs);
  r.TxHash[0] = 0xcc;
  r.ContractAddress[0] = 0xdd;
  r.GasUsed = BigInt(21000);

  // The consensus form carries the post state, cumulative gas, bloom and logs. The transaction
  // hash, contract address, gas used and the logs' block numbers were set above and must come back
  // as zero.
  Receipt consensus;
  ASSERT_TRUE(rlp::DecodeBytes(*rlp::EncodeToBytes(r), consensus).IsNil());
  EXPECT_EQ(consensus.PostState, r.PostState);
  EXPECT_EQ(consensus.Bloom, r.Bloom);
  EXPECT_TRUE(consensus.TxHash.IsZero());
  EXPECT_TRUE(consensus.ContractAddress.IsZero());
  EXPECT_EQ(consensus.GasUsed, BigInt(0));
  ASSERT_EQ(consensus.Logs.size(), 2u);
  EXPECT_EQ(consensus.Logs[0]->Data, r.Logs[0]->Data);
  EXPECT_EQ(consensus.Logs[0]->BlockNumber, 0u);

  // The storage form also keeps the fields that the consensus form drops, for the receipt and for
  // the position of its logs.
  ReceiptForStorage stored;
  ASSERT_TRUE(rlp::DecodeBytes(*rlp::EncodeToBytes(ReceiptForStorage{r}), stored).IsNil());
  const Receipt& back = stored.receipt;
  EXPECT_EQ(back.TxHash, r.TxHash);
  EXPECT_EQ(back.ContractAddress, r.ContractAddress);
  EXPECT_EQ(back.GasUsed, r.GasUsed);
  ASSERT_EQ(back.Logs.size(), 2u);
  const Log& log = *back.Logs[0];
  EXPECT_EQ(log.BlockNumber, 7u);
  EXPECT_EQ(log.TxHash, r.Logs[0]->TxHash);
  EXPECT_EQ(log.TxIndex, 2u);
  EXPECT_EQ(log.BlockHash, r.Logs[0]->BlockHash);
  EXPECT_EQ(log.Index, 5u);
  // MakeLog set this to true, so false shows that the flag is not stored.
  EXPECT_FALSE(log.Removed);
}

TEST(Bloom, BitsOfAddressesAndValues) {
  // Lists the set bits in ascending order. The bloom is read as one big-endian number, so bit 0 is
  // the lowest bit of the last byte, and bit n sits in byte 255 − n / 8 under the mask 1 << (n %
  // 8).
  auto bits_set = [](const Bloom& b) {
    std::vector<size_t> bits;
    for (size_t n = 0; n < BloomBitLength; ++n) {
      if (b[BloomByteLength - 1 - n / 8] & (1u << (n % 8))) bits.push_back(n);
    }
    return bits;
  };
  // A log without topics adds only its address, and each value added sets up to three bits.
  const Bloom from_log = LogsBloom({MakeLog(1, {})});
  EXPECT_EQ(bits_set(from_log), (std::vector<size_t>{128, 1128, 1585}));
  // Bit 128 falls in byte 255 − 16 = 239 with mask 0x01; bit 1585 falls in byte 255 − 198 = 57
  // with mask 0x02.
  EXPECT_EQ(from_log[239], 0x01);
  EXPECT_EQ(from_log[57], 0x02);

  Bloom added;
  // The number 1 is hashed as the single byte 01, not as a 20-byte address ending in 01, so its
  // bits differ from those of the log above.
  added.Add(BigInt(1));
  EXPECT_EQ(bits_set(added), (std::vector<size_t>{375, 1821, 2023}));

  // Lookups hash the full bytes; Test and TestBytes drop leading zeros.
  common::Address one;
  one[19] = 1;
  EXPECT_TRUE(BloomLookup(from_log, std::span<const uint8_t>(one.data(), one.size())));
  // TestBytes cuts the address down to 01 and looks for bits 375, 1821 and 2023, which only the
  // bloom filled through Add has.
  EXPECT_FALSE(from_log.TestBytes(std::span<const uint8_t>(one.data(), one.size())));
  EXPECT_TRUE(added.TestBytes(std::span<const uint8_t>(one.data(), one.size())));
  EXPECT_FALSE(BloomLookup(Bloom{}, std::span<const uint8_t>(one.data(), one.size())));

  Bloom round;
  ASSERT_TRUE(round.UnmarshalText(from_log.MarshalText()).IsNil());
  EXPECT_EQ(round, from_log);
  // Text of the wrong length is refused, and the bloom keeps the value it had before the call.
  EXPECT_FALSE(round.UnmarshalText("0x00").IsNil());
  EXPECT_EQ(round, from_log);
}

}  // namespace
}  // namespace tarncore::core::types
