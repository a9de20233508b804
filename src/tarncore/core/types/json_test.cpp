// The JSON forms of transactions, headers, logs and receipts: exact output,
// round trips, required fields in order, and the errors of bad values.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/hex.h"
#include "support/json.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/header.h"
#include "tarncore/core/types/log.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

// A JSON object given as (name, JSON value) members, so a test can drop or
// replace one.
using Members = std::vector<std::pair<std::string, std::string>>;

// Members are joined in the given order and their values are inserted as they are, so a JSON
// string value must bring its own quotes. The order matters to callers that compare the result
// with MarshalJSON as exact text.
std::string ObjectText(const Members& members, std::string_view skip = "") {
  std::string out = "{";
  for (const auto& [name, value] : members) {
    if (name == skip) continue;
    // The comma depends on the text written so far, not on the position in the list. When the
    // first member is skipped, out is still "{" at the second one, and no stray comma appears.
    if (out.size() > 1) out += ",";
    out += "\"" + name + "\":" + value;
  }
  return out + "}";
}

// The list is taken by value, so the caller's copy stays whole. Names must be unique, because the
// value is moved into the matching member. A name that is not in the list changes nothing, so a
// misspelt one would quietly test the unmodified object.
Members With(Members members, std::string_view name, std::string value) {
  for (auto& m : members) {
    if (m.first == name) m.second = std::move(value);
  }
  return members;
}

std::vector<std::string> Names(const Members& members) {
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.first);
  return names;
}

// Dropping each required member alone gives its own message; dropping all
// of them gives the first one's, so the checks run in field order.
template <class T>
void ExpectRequired(const Members& full, const std::vector<std::string>& required, std::string_view record) {
  // Each name gets a fresh value and an object that lacks only that member, so the message can
  // name no other field. A mistake in the list shows up as a wrong or absent error.
  for (const auto& name : required) {
    T value;
    const std::string want = "missing required field '" + name + "' for " + std::string(record);
    EXPECT_EQ(value.UnmarshalJSON(ObjectText(full, name)).Text(), want);
    EXPECT_EQ(value.UnmarshalJSON(ObjectText(With(full, name, "null"))).Text(), want) << "null counts as missing";
  }
  // The list must not be empty and must start with the record's first required field. "null" is
  // expected to give the same message as "{}", because it reads as an object without members.
  T value;
  EXPECT_EQ(value.UnmarshalJSON("{}").Text(),
            "missing required field '" + required.front() + "' for " + std::string(record));
  EXPECT_EQ(value.UnmarshalJSON("null").Text(),
            "missing required field '" + required.front() + "' for " + std::string(record));
}

// The first transaction of the public txtest vectors: Frontier-signed, V 27.
constexpr const char* kSignedTx =
    "f86b8085e8d4a510008227109413978aee95f38490e9769c39b2773ed763d9cd5f872386f26fc10000801ba0eab47c1a49bf2fe5d4"
    "0e01d313900e19ca485867d462fe06e139e3a536c6d4f4a014a569d327dcda4b29f74f93c0e9729d2f49ad726e703f9cd90dbb0fbf66"
    "49f1";

// The same transaction as kSignedTx, member by member in the order MarshalJSON writes them: gas
// 0x2710 is the encoded 10000, v 0x1b is 27, and the empty input is "0x". "hash" is left out, so
// tests that need it append it at the end.
Members TxMembers() {
  return {{"nonce", "\"0x0\""},
          {"gasPrice", "\"0xe8d4a51000\""},
          {"gas", "\"0x2710\""},
          {"to", "\"0x13978aee95f38490e9769c39b2773ed763d9cd5f\""},
          {"value", "\"0x2386f26fc10000\""},
          {"input", "\"0x\""},
          {"v", "\"0x1b\""},
          {"r", "\"0xeab47c1a49bf2fe5d40e01d313900e19ca485867d462fe06e139e3a536c6d4f4\""},
          {"s", "\"0x14a569d327dcda4b29f74f93c0e9729d2f49ad726e703f9cd90dbb0fbf6649f1\""}};
}

TEST(TransactionJson, WritesEveryFieldAndReadsItBack) {
  Transaction tx;
  ASSERT_TRUE(rlp::DecodeBytes(*support::HexDecode(kSignedTx), tx).IsNil());
  // The computed hash is written after the listed members, so it has to be appended last for the
  // exact comparison to hold.
  Members want = TxMembers();
  want.emplace_back("hash", "\"" + tx.Hash().Hex() + "\"");
  EXPECT_EQ(tx.MarshalJSON(), ObjectText(want));

  Transaction back;
  ASSERT_TRUE(back.UnmarshalJSON(tx.MarshalJSON()).IsNil());
  EXPECT_EQ(back.Hash(), tx.Hash());
  // Encoding the reread transaction must give the original bytes, which checks the signature
  // values along with the other encoded fields. Recovering the sender then shows that the
  // signature still belongs to the content.
  EXPECT_EQ(*rlp::EncodeToBytes(back), *support::HexDecode(kSignedTx));
  EXPECT_EQ(*Sender(std::make_shared<FrontierSigner>(), back), *Sender(std::make_shared<FrontierSigner>(), tx));
}

TEST(TransactionJson, OptionalRecipientAndHash) {
  Transaction creation;
  // Leaving out "to" and sending it as null both mean that there is no recipient. On output the
  // member stays and holds null, so the set of names is the same for both kinds of transaction.
  ASSERT_TRUE(creation.UnmarshalJSON(ObjectText(TxMembers(), "to")).IsNil());
  EXPECT_FALSE(creation.To().has_value());
  EXPECT_NE(creation.MarshalJSON().find("\"to\":null"), std::string::npos);
  Transaction null_to;
  ASSERT_TRUE(null_to.UnmarshalJSON(ObjectText(With(TxMembers(), "to", "null"))).IsNil());
  EXPECT_FALSE(null_to.To().has_value());

  // A hash that was sent is kept as given; the transaction's own hash is
  // always computed from its content.
  Members with_hash = TxMembers();
  // The hash of 64 ones differs from the real one, so the two checks below can tell the stored
  // value from the computed one. The expected result is the Keccak-256 of kSignedTx, since the
  // other members describe that same encoding.
  with_hash.emplace_back("hash", "\"0x" + std::string(64, '1') + "\"");
  Transaction tx;
  ASSERT_TRUE(tx.UnmarshalJSON(ObjectText(with_hash)).IsNil());
  EXPECT_EQ(tx.data().Hash, common::HexToHash("0x" + std::string(64, '1')));
  EXPECT_EQ(tx.Hash().Hex(), crypto::Keccak256Hash(*support::HexDecode(kSignedTx)).Hex());
}

TEST(TransactionJson, MissingRequiredFields) {
  // "to" is not listed because its absence is valid, and "hash" is not because reading does
  // without it.
  ExpectRequired<Transaction>(TxMembers(), {"nonce", "gasPrice", "gas", "value", "input", "v", "r", "s"}, "txdata");
}

TEST(TransactionJson, BadValuesLeaveTheTransactionUnchanged) {
  // One more than half the order of the secp256k1 curve: the lowest S that the Homestead rule
  // rejects and the Frontier rule still accepts.
  const std::string half_n_plus_1 = "\"0x7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1\"";
  // Several cases sit right at a limit. "0x1" followed by 64 zeros is 2^256, the first value too
  // large for 256 bits, and the S given is the curve order itself, the first value outside the
  // valid range. The two signature cases are well-formed hex, so they get through decoding and
  // fail only when v, r and s are checked together.
  const struct {
    const char* what;
    std::string json;
    std::string err;
  } cases[] = {
      {"quantity as a number", ObjectText(With(TxMembers(), "nonce", "0")), "cannot unmarshal non-string as hex data"},
      {"leading zero", ObjectText(With(TxMembers(), "gas", "\"0x02710\"")),
       "hex number has leading zero digits after 0x"},
      {"odd input", ObjectText(With(TxMembers(), "input", "\"0x1\"")), "hex string has odd length"},
      {"value above 256 bits", ObjectText(With(TxMembers(), "value", "\"0x1" + std::string(64, '0') + "\"")),
       "hex number does not fit into 256 bits"},
      {"recipient as a number", ObjectText(With(TxMembers(), "to", "5")),
       "json: cannot unmarshal number into value of type common.Address"},
      {"short recipient", ObjectText(With(TxMembers(), "to", "\"0x1234\"")),
       "hex string has length 4, want 40 for Address"},
      {"not an object", "[1]", "json: cannot unmarshal array into value of type types.txdata"},
      {"S of the curve order",
       ObjectText(With(TxMembers(), "s", "\"0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141\"")),
       "invalid transaction v, r, s values"},
      {"zero R", ObjectText(With(TxMembers(), "r", "\"0x0\"")), "invalid transaction v, r, s values"},
      {"syntax", "{\"nonce\":", ""},
  };
  // The target starts as a valid transaction, so a failed read that wrote part of its result would
  // be noticed.
  for (const auto& c : cases) {
    Transaction tx;
    ASSERT_TRUE(rlp::DecodeBytes(*support::HexDecode(kSignedTx), tx).IsNil());
    const common::Hash before = tx.Hash();
    const support::Error err = tx.UnmarshalJSON(c.json);
    ASSERT_FALSE(err.IsNil()) << c.what;
    // The syntax case carries no expected text: it must fail, but the parser's wording is left
    // open.
    if (!c.err.empty()) {
      EXPECT_EQ(err.Text(), c.err) << c.what;
    }
    EXPECT_EQ(tx.Hash(), before) << c.what;
    // Comparing the full encoding looks at the content itself and not only at what Hash returns.
    EXPECT_EQ(*rlp::EncodeToBytes(tx), *support::HexDecode(kSignedTx)) << c.what;
  }
  // The Frontier bound on S applies, not the Homestead one.
  Transaction high_s;
  EXPECT_TRUE(high_s.UnmarshalJSON(ObjectText(With(TxMembers(), "s", half_n_plus_1))).IsNil());
}

// The JSON form has no member for the chain, so a reader can learn it only from v. Under EIP-155,
// v is twice the chain id plus 35 or 36: 37 or 38 for chain 1, and 2035 or 2036 for chain 1000.
// The last one no longer fits into a byte, so it also covers a longer v.
TEST(TransactionJson, ChainIdIsTakenOutOfV) {
  auto key = *crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646");
  for (int64_t chain : {1, 2, 1000}) {
    auto signer = NewEIP155Signer(BigInt(chain));
    auto tx = *SignTx(*NewTransaction(1, common::Address(), BigInt(1), BigInt(21000), BigInt(1), {}), *signer, key);
    // The pointer starts out null, so FromJson has to make a transaction on success. The assertion
    // on its result must come before back is dereferenced.
    TransactionPtr back;
    const std::string json = tx->MarshalJSON();
    ASSERT_TRUE(FromJson(*support::ParseJson(json), back).IsNil()) << chain;
    EXPECT_EQ(back->Hash(), tx->Hash());
    // Recovery with the same signer gives the key's own address only if v, r, s and the signed
    // content all survived the trip.
    EXPECT_EQ(*Sender(signer, *back), crypto::PubkeyToAddress(key.pub));
  }
}

// The hash fields that are filled by hand each get a different value at a different byte, so
// swapping two of them in the writer or the reader would change the text or the header's hash.
Header SampleHeader() {
  Header h;
  h.ParentHash[0] = 1;
  h.UncleHash = EmptyUncleHash;
  h.Coinbase[19] = 2;
  h.Root[31] = 3;
  h.TxHash[1] = 4;
  h.ReceiptHash[2] = 5;
  // Byte 255 is the last of the bloom's 256 bytes, so its text is 510 zeros followed by "80". This
  // fixes the byte order of the output.
  h.Bloom[255] = 0x80;
  h.Difficulty = BigInt(131072);
  h.Number = BigInt(7);
  h.GasLimit = BigInt(3141592);
  h.GasUsed = BigInt(21000);
  h.Time = BigInt(1500000000);
  h.Extra = {0xca, 0xfe};
  h.MixDigest[3] = 6;
  h.Nonce = EncodeNonce(0x0102030405060708);
  return h;
}

// Only the hashes and the coinbase are taken from h. The bloom, the numbers, the extra data and
// the nonce are written out for SampleHeader, for example 131072 as 0x20000 and 21000 as 0x5208,
// so a change there needs one here. Writing them by hand keeps the expected text independent of
// the code under test.
Members HeaderMembers(const Header& h) {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return {{"parentHash", q(h.ParentHash.Hex())},
          {"sha3Uncles", q(h.UncleHash.Hex())},
          {"miner", q(h.Coinbase.Hex())},
          {"stateRoot", q(h.Root.Hex())},
          {"transactionsRoot", q(h.TxHash.Hex())},
          {"receiptsRoot", q(h.ReceiptHash.Hex())},
          {"logsBloom", q("0x" + std::string(510, '0') + "80")},
          {"difficulty", q("0x20000")},
          {"number", q("0x7")},
          {"gasLimit", q("0x2fefd8")},
          {"gasUsed", q("0x5208")},
          {"timestamp", q("0x59682f00")},
          {"extraData", q("0xcafe")},
          {"mixHash", q(h.MixDigest.Hex())},
          {"nonce", q("0x0102030405060708")}};
}

TEST(HeaderJson, WritesEveryFieldWithItsHash) {
  const Header h = SampleHeader();
  Members want = HeaderMembers(h);
  // As with transactions, the computed hash comes after the listed members.
  want.emplace_back("hash", "\"" + h.Hash().Hex() + "\"");
  EXPECT_EQ(h.MarshalJSON(), ObjectText(want));

  Header back;
  ASSERT_TRUE(back.UnmarshalJSON(h.MarshalJSON()).IsNil());
  EXPECT_EQ(back.Hash(), h.Hash());
  EXPECT_EQ(*rlp::EncodeToBytes(back), *rlp::EncodeToBytes(h));

  // "hash" is not needed, and a wrong one is not believed.
  Header without_hash;
  // HeaderMembers never contains "hash", so this is the plain form without it. The object is then
  // reused for the wrong hash, which must not show through in Hash().
  ASSERT_TRUE(without_hash.UnmarshalJSON(ObjectText(HeaderMembers(h))).IsNil());
  EXPECT_EQ(without_hash.Hash(), h.Hash());
  Members wrong = HeaderMembers(h);
  wrong.emplace_back("hash", "\"0x" + std::string(64, 'f') + "\"");
  ASSERT_TRUE(without_hash.UnmarshalJSON(ObjectText(wrong)).IsNil());
  EXPECT_EQ(without_hash.Hash(), h.Hash());
}

TEST(HeaderJson, MissingRequiredFields) {
  // A header has no optional members apart from the hash, so the names of the full object serve
  // directly as the required list, already in field order.
  ExpectRequired<Header>(HeaderMembers(SampleHeader()), Names(HeaderMembers(SampleHeader())), "Header");
}

TEST(HeaderJson, BadValuesLeaveTheHeaderUnchanged) {
  const Members full = HeaderMembers(SampleHeader());
  // Bloom and nonce have a fixed size, and their errors count hex digits, not bytes: a seven-byte
  // nonce is reported as length 14 where 16 is wanted. In the last case parentHash comes before
  // timestamp in the record, yet the timestamp error wins, because missing fields are reported
  // only when nothing failed to decode.
  const struct {
    std::string json;
    std::string err;
  } cases[] = {
      {ObjectText(With(full, "logsBloom", "\"0x00\"")), "hex string has length 2, want 512 for Bloom"},
      {ObjectText(With(full, "nonce", "\"0x01020304050607\"")), "hex string has length 14, want 16 for BlockNonce"},
      {ObjectText(With(full, "number", "\"7\"")), "missing 0x prefix for hex data"},
      {ObjectText(With(full, "mixHash", "true")), "json: cannot unmarshal bool into value of type common.Hash"},
      // A bad value is reported before a missing field.
      {ObjectText(With(full, "timestamp", "\"0x\""), "parentHash"), "hex number has no digits after 0x"},
  };
  for (const auto& c : cases) {
    Header h = SampleHeader();
    EXPECT_EQ(h.UnmarshalJSON(c.json).Text(), c.err);
    // The comparison uses a newly built sample, since h itself is what the failed read might have
    // altered.
    EXPECT_EQ(h.Hash(), SampleHeader().Hash());
  }
}

TEST(HeaderJson, MemberNamesIgnoreCase) {
  Members upper = HeaderMembers(SampleHeader());
  // Index 8 is "number" in HeaderMembers, so inserting a member before it would rename a different
  // one. Since the field is required, a reader that minded case would report it missing.
  upper[8].first = "NUMBER";
  Header h;
  ASSERT_TRUE(h.UnmarshalJSON(ObjectText(upper)).IsNil());
  EXPECT_EQ(h.Number, BigInt(7));
}

TEST(BlockNonceText, FormsAndErrors) {
  const BlockNonce n = EncodeNonce(0x0102030405060708);
  EXPECT_EQ(n.MarshalText(), "0x0102030405060708");
  // The first byte of the text is the most significant one of the integer.
  EXPECT_EQ(n.Uint64(), 0x0102030405060708u);
  // Zero keeps all 16 digits. A nonce is fixed-size data, unlike a quantity, which may not have
  // leading zeros.
  EXPECT_EQ(EncodeNonce(0).MarshalText(), "0x0000000000000000");

  // Fifteen digits are reported as an odd length and not as a wrong size, so parity is checked
  // before size. Both "0x" and empty text count as zero digits: the empty one gets a size error,
  // while other text without a prefix gets the prefix error. The prefix may be "0X". The want
  // column is read only for accepted texts.
  const struct {
    const char* text;
    const char* err;  // nullptr: accepted
    uint64_t want;
  } cases[] = {
      {"0xffffffffffffffff", nullptr, UINT64_MAX},
      {"0X0A0B0C0D0E0F1011", nullptr, 0x0a0b0c0d0e0f1011},
      {"0x000000000000000", "hex string has odd length", 0},
      {"0x00000000000000", "hex string has length 14, want 16 for BlockNonce", 0},
      {"0x000000000000000000", "hex string has length 18, want 16 for BlockNonce", 0},
      {"0x", "hex string has length 0, want 16 for BlockNonce", 0},
      {"", "hex string has length 0, want 16 for BlockNonce", 0},
      {"0000000000000001", "missing 0x prefix for hex data", 0},
      {"0x000000000000000g", "invalid hex", 0},
  };
  for (const auto& c : cases) {
    // Starting from n, which differs from zero, shows whether a rejected text left the old nonce
    // alone or cleared it.
    BlockNonce got = n;
    const support::Error err = got.UnmarshalText(c.text);
    if (c.err == nullptr) {
      EXPECT_TRUE(err.IsNil()) << c.text << ": " << err.Text();
      EXPECT_EQ(got.Uint64(), c.want) << c.text;
    } else {
      EXPECT_EQ(err.Text(), c.err) << c.text;
      EXPECT_EQ(got, n) << c.text << " changed the nonce";
    }
  }

  BlockNonce from_json;
  EXPECT_TRUE(FromJson(*support::ParseJson("\"0x0102030405060708\""), from_json).IsNil());
  EXPECT_EQ(from_json, n);
  // A bare JSON number is refused by its kind, before any hex is looked at.
  EXPECT_EQ(FromJson(*support::ParseJson("258"), from_json).Text(),
            "json: cannot unmarshal number into value of type types.BlockNonce");
}

// The fields hold values other than their defaults, Removed included, so a member lost in either
// direction changes the result.
Log SampleLog() {
  Log log;
  log.Address[19] = 0x11;
  log.Topics = {common::HexToHash("0x01"), common::HexToHash("0x02")};
  log.Data = {0xde, 0xad};
  log.BlockNumber = 300;
  log.TxHash[0] = 0xaa;
  log.TxIndex = 2;
  log.BlockHash[0] = 0xbb;
  log.Index = 17;
  log.Removed = true;
  return log;
}

// The log needs at least two topics, and just the first two are written. The data and the numbers
// are fixed to SampleLog: 300 is 0x12c and 17 is 0x11. The positions in this list matter too,
// since a test below erases members by index.
Members LogMembers(const Log& log) {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return {{"address", q(log.Address.Hex())},
          {"topics", "[" + q(log.Topics[0].Hex()) + "," + q(log.Topics[1].Hex()) + "]"},
          {"data", q("0xdead")},
          {"blockNumber", q("0x12c")},
          {"transactionHash", q(log.TxHash.Hex())},
          {"transactionIndex", q("0x2")},
          {"blockHash", q(log.BlockHash.Hex())},
          {"logIndex", q("0x11")},
          {"removed", "true"}};
}

TEST(LogJson, WritesEveryFieldAndReadsItBack) {
  const Log log = SampleLog();
  EXPECT_EQ(log.MarshalJSON(), ObjectText(LogMembers(log)));
  Log back;
  ASSERT_TRUE(back.UnmarshalJSON(log.MarshalJSON()).IsNil());
  // Comparing the JSON text covers fields that the consensus encoding leaves out, such as
  // BlockHash and Removed.
  EXPECT_EQ(back.MarshalJSON(), log.MarshalJSON());

  // The block position and the removal flag are optional.
  Members part = LogMembers(log);
  // Indexes 8, 6 and 3 are "removed", "blockHash" and "blockNumber". Erasing from the back keeps
  // the smaller indexes valid; if 3 went first, "blockHash" would move to 5 and the next erase
  // would hit "logIndex".
  part.erase(part.begin() + 8);
  part.erase(part.begin() + 6);
  part.erase(part.begin() + 3);
  Log partial;
  ASSERT_TRUE(partial.UnmarshalJSON(ObjectText(part)).IsNil());
  // Absent optional members leave the defaults of a new log. Index comes from a required member
  // and so shows that the rest was still read.
  EXPECT_EQ(partial.BlockNumber, 0u);
  EXPECT_TRUE(partial.BlockHash.IsZero());
  EXPECT_FALSE(partial.Removed);
  EXPECT_EQ(partial.Index, 17u);

  Log no_topics;
  // An empty list counts as present, so the required "topics" is satisfied, and it is written back
  // as a list and not as null.
  ASSERT_TRUE(no_topics.UnmarshalJSON(ObjectText(With(LogMembers(log), "topics", "[]"))).IsNil());
  EXPECT_TRUE(no_topics.Topics.empty());
  EXPECT_NE(no_topics.MarshalJSON().find("\"topics\":[]"), std::string::npos);
}

TEST(LogJson, MissingRequiredFieldsAndBadValues) {
  ExpectRequired<Log>(LogMembers(SampleLog()),
                      {"address", "topics", "data", "transactionHash", "transactionIndex", "logIndex"}, "Log");
  // 0x100000000 is 2^32, one more than the largest 32-bit index. A bad entry inside "topics" gives
  // the error of a single hash, while a "topics" that is no list gives one that names the list
  // type.
  const struct {
    std::string json;
    std::string err;
  } cases[] = {
      {ObjectText(With(LogMembers(SampleLog()), "transactionIndex", "\"0x100000000\"")),
       "hex number does not fit into 32 bits"},
      {ObjectText(With(LogMembers(SampleLog()), "topics", "\"0x01\"")),
       "json: cannot unmarshal string into value of type []common.Hash"},
      {ObjectText(With(LogMembers(SampleLog()), "topics", "[\"0x01\"]")), "hex string has length 2, want 64 for Hash"},
      {ObjectText(With(LogMembers(SampleLog()), "removed", "\"yes\"")),
       "json: cannot unmarshal string into value of type bool"},
  };
  for (const auto& c : cases) {
    Log log = SampleLog();
    EXPECT_EQ(log.UnmarshalJSON(c.json).Text(), c.err);
    EXPECT_EQ(log.MarshalJSON(), SampleLog().MarshalJSON());
  }
}

// The state root is 32 bytes of 0x11, which is why the expected text is 64 ones. The cumulative
// gas of 50000 appears as 0xc350.
Receipt SampleReceipt() {
  Receipt r = NewReceipt(std::vector<uint8_t>(32, 0x11), BigInt(50000));
  r.Logs = {std::make_shared<Log>(SampleLog())};
  // The bloom is computed from the logs, so they must be set first.
  r.Bloom = LogsBloom(r.Logs);
  r.TxHash[0] = 0xcc;
  r.ContractAddress[0] = 0xdd;
  r.GasUsed = BigInt(21000);
  return r;
}

// The receipt must have a log, and just the first one appears. It is embedded as its own JSON
// form, which the log tests check by themselves. The root and the two gas values are fixed to
// SampleReceipt.
Members ReceiptMembers(const Receipt& r) {
  auto q = [](const std::string& s) { return "\"" + s + "\""; };
  return {{"root", q("0x" + std::string(64, '1'))},
          {"cumulativeGasUsed", q("0xc350")},
          {"logsBloom", q(r.Bloom.MarshalText())},
          {"logs", "[" + r.Logs[0]->MarshalJSON() + "]"},
          {"transactionHash", q(r.TxHash.Hex())},
          {"contractAddress", q(r.ContractAddress.Hex())},
          {"gasUsed", q("0x5208")}};
}

TEST(ReceiptJson, WritesEveryFieldAndReadsItBack) {
  const Receipt r = SampleReceipt();
  EXPECT_EQ(r.MarshalJSON(), ObjectText(ReceiptMembers(r)));
  Receipt back;
  ASSERT_TRUE(back.UnmarshalJSON(r.MarshalJSON()).IsNil());
  EXPECT_EQ(back.MarshalJSON(), r.MarshalJSON());
  ASSERT_EQ(back.Logs.size(), 1u);
  EXPECT_EQ(back.Logs[0]->Index, 17u);

  Receipt no_contract;
  // Without "contractAddress" the receipt reads as one that created no contract, with the zero
  // address.
  ASSERT_TRUE(no_contract.UnmarshalJSON(ObjectText(ReceiptMembers(r), "contractAddress")).IsNil());
  EXPECT_TRUE(no_contract.ContractAddress.IsZero());

  // A receipt without logs writes an empty list, which reads back.
  Receipt empty = NewReceipt({}, BigInt(0));
  EXPECT_NE(empty.MarshalJSON().find("\"logs\":[]"), std::string::npos);
  Receipt empty_back;
  // Reading succeeds although the receipt has no state root, so the required "root" member is
  // written even when its bytes are empty.
  ASSERT_TRUE(empty_back.UnmarshalJSON(empty.MarshalJSON()).IsNil());
  EXPECT_TRUE(empty_back.Logs.empty());
}

TEST(ReceiptJson, MissingRequiredFieldsAndBadLogs) {
  ExpectRequired<Receipt>(ReceiptMembers(SampleReceipt()),
                          {"root", "cumulativeGasUsed", "logsBloom", "logs", "transactionHash", "gasUsed"}, "Receipt");
  // Log errors reach the caller unchanged, without the entry's position in the list. A null entry
  // reads as an empty log, so the first field a log requires, "address", is reported. A number
  // fails on its kind and names the type of one log, not of the list.
  const struct {
    std::string json;
    std::string err;
  } cases[] = {
      {ObjectText(With(ReceiptMembers(SampleReceipt()), "logs", "{}")),
       "json: cannot unmarshal object into value of type []*types.Log"},
      // A null entry would be a log that is not there.
      {ObjectText(With(ReceiptMembers(SampleReceipt()), "logs", "[null]")),
       "missing required field 'address' for Log"},
      {ObjectText(With(ReceiptMembers(SampleReceipt()), "logs", "[1]")),
       "json: cannot unmarshal number into value of type types.Log"},
      {ObjectText(With(ReceiptMembers(SampleReceipt()), "logs", "[" + ObjectText(LogMembers(SampleLog()), "data") + "]")),
       "missing required field 'data' for Log"},
  };
  for (const auto& c : cases) {
    Receipt r = SampleReceipt();
    EXPECT_EQ(r.UnmarshalJSON(c.json).Text(), c.err);
    // The comparison includes the nested log, so it also shows that a failed read did not replace
    // or empty the list.
    EXPECT_EQ(r.MarshalJSON(), SampleReceipt().MarshalJSON());
  }
}

}  // namespace
}  // namespace tarncore::core::types
