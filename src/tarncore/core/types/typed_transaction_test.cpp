// Typed transactions and receipts (EIP-2718, EIP-2930, EIP-1559): the
// binary and list forms, hashes, signers, JSON, and the body and storage
// records that carry them.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/hex.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/trie/trie.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

// Two signed transactions of the public conformance vectors
// (TransactionTests ttEIP2930/accessListStorage32Bytes and
// ttEIP1559/GasLimitPriceProductOverflowtMinusOne), with their hashes and
// senders.
struct Vector {
  const char* name;
  const char* hex;
  const char* hash;
  const char* sender;
  uint8_t type;
};
const Vector kVectors[] = {
    {"access list",
     "01f89a018001826a4094095e7baea6a6c7c4c2dfeb977efac326af552d878080f838f794a95e7baea6a6c7c4c2dfeb977efac326af552d87"
     "e1a0ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff80a05cbd172231fc0735e0fb994dd5b1a4939170a260b3"
     "6f0427a8a80866b063b948a07c230f7f578dd61785c93361b9871c0706ebfa6d06e3f4491dc9558c5202ed36",
     "0xb4f8b14a7aaf85ec2f76be9fbe4155deae1f87b2da95af73be3c27ed8d4c8cb7", "0xebe76799923fd62804659fb00b4f0f1a94c0eb1e",
     AccessListTxType},
    {"dynamic fee",
     "02f885018084773594009f02ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff82520894095e7baea6a6c7c4c2df"
     "eb977efac326af552d878080c080a05cbd172231fc0735e0fb994dd5b1a4939170a260b36f0427a8a80866b063b948a07c230f7f578dd617"
     "85c93361b9871c0706ebfa6d06e3f4491dc9558c5202ed36",
     "0xdad8bff3ecfcf95169b1d5625b47f3372be795802bc4fe570991cf332f609334", "0xae2aec498d20869d441eaaf708fb1e375ae1787d",
     DynamicFeeTxType},
};

crypto::PrivateKey Key() {
  return *crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646");
}

common::Address To() { return common::HexToAddress("0x095e7baea6a6c7c4c2dfeb977efac326af552d87"); }

TransactionPtr Unsigned(uint8_t type, const BigInt& chain_id) {
  TxData d;
  d.Type = type;
  d.ChainID = chain_id;
  d.AccountNonce = 7;
  d.Price = BigInt(30);
  d.TipCap = type == DynamicFeeTxType ? BigInt(2) : BigInt();
  d.GasLimit = BigInt(50000);
  d.Recipient = To();
  d.Amount = BigInt(1000);
  d.Payload = {1, 2, 3};
  if (type != LegacyTxType) d.AccessList = {{To(), {common::HexToHash("0x01")}}};
  return std::make_shared<const Transaction>(std::move(d));
}

TEST(TypedTransaction, VectorsDecodeHashRecoverAndReencode) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.name);
    const auto raw = *support::HexDecode(v.hex);
    auto tx = DecodeTransaction(raw);
    ASSERT_TRUE(tx.has_value()) << tx.error().Text();
    const Transaction& t = **tx;
    EXPECT_EQ(t.Type(), v.type);
    EXPECT_EQ(t.Hash().Hex(), v.hash);
    EXPECT_EQ(static_cast<size_t>(t.Size().bytes), raw.size());
    EXPECT_TRUE(t.Protected());
    EXPECT_EQ(t.ChainId(), BigInt(1));
    EXPECT_EQ(t.MarshalBinary(), raw);
    auto from = Sender(NewLondonSigner(BigInt(1)), t);
    ASSERT_TRUE(from.has_value()) << from.error().Text();
    EXPECT_EQ(from->Hex(), common::HexToAddress(v.sender).Hex());

    // Inside a list: a string holding the binary form.
    const auto listed = *rlp::EncodeToBytes(t);
    EXPECT_EQ(listed.size(), t.RlpLength());
    EXPECT_EQ(std::vector<uint8_t>(listed.end() - raw.size(), listed.end()), raw);
    Transaction back;
    ASSERT_TRUE(rlp::DecodeBytes(listed, back).IsNil());
    EXPECT_EQ(back.Hash(), t.Hash());
    EXPECT_EQ(back.Size().bytes, t.Size().bytes);
  }
}

TEST(TypedTransaction, EachRuleSetsSignerTakesItsTypes) {
  const BigInt chain(1337);
  params::ChainConfig config;
  config.ChainId = chain;
  config.HomesteadBlock = config.EIP150Block = config.EIP155Block = config.EIP158Block = BigInt(0);
  config.ByzantiumBlock = config.ConstantinopleBlock = config.PetersburgBlock = config.IstanbulBlock = BigInt(0);
  config.BerlinBlock = BigInt(10);
  config.LondonBlock = BigInt(20);
  const common::Address want = crypto::PubkeyToAddress(Key().pub);
  const struct {
    uint8_t type;
    int64_t block;
    const char* err;  // nullptr: recovered
  } cases[] = {
      {LegacyTxType, 0, nullptr},
      {AccessListTxType, 9, "transaction type not supported"},
      {AccessListTxType, 10, nullptr},
      {DynamicFeeTxType, 19, "transaction type not supported"},
      {DynamicFeeTxType, 20, nullptr},
      {AccessListTxType, 20, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " at block " << c.block);
    auto signed_tx = SignTx(*Unsigned(c.type, chain), *NewLondonSigner(chain), Key());
    ASSERT_TRUE(signed_tx.has_value());
    if (c.type != LegacyTxType) {
      EXPECT_LE((*signed_tx)->data().V, BigInt(1));
    }
    auto from = Sender(MakeSigner(config.Rules(BigInt(c.block), 0, false)), **signed_tx);
    if (c.err) {
      ASSERT_FALSE(from.has_value());
      EXPECT_EQ(from.error().Text(), c.err);
    } else {
      ASSERT_TRUE(from.has_value()) << from.error().Text();
      EXPECT_EQ(*from, want);
    }
  }
}

TEST(TypedTransaction, SignatureRules) {
  const BigInt chain(5);
  auto tx = *SignTx(*Unsigned(DynamicFeeTxType, chain), *NewLondonSigner(chain), Key());
  const common::Address want = crypto::PubkeyToAddress(Key().pub);

  // A sender recovered under London stands for no signer that does not
  // take the type, nor for another chain.
  ASSERT_EQ(*Sender(NewLondonSigner(chain), *tx), want);
  EXPECT_EQ(Sender(NewEIP2930Signer(chain), *tx).error().Text(), "transaction type not supported");
  EXPECT_EQ(Sender(NewLondonSigner(BigInt(6)), *tx).error().Text(), "invalid chaid id for signer");
  EXPECT_EQ(Sender(NewEIP155Signer(chain), *tx).error().Text(), "transaction type not supported");

  // The y parity is 0 or 1; another V is refused, and changing any content
  // field changes the signer's hash.
  TxData d = tx->data();
  d.V = BigInt(27);
  EXPECT_EQ(Sender(NewLondonSigner(chain), Transaction(d)).error().Text(), "invalid transaction v, r, s values");
  d = tx->data();
  d.TipCap = BigInt(3);
  EXPECT_NE(LondonSigner(chain).Hash(Transaction(d)), LondonSigner(chain).Hash(*tx));
  d = tx->data();
  d.AccessList.clear();
  EXPECT_NE(LondonSigner(chain).Hash(Transaction(d)), LondonSigner(chain).Hash(*tx));

  // Signing for a chain the transaction does not name, or a type the signer
  // does not take, is refused.
  EXPECT_EQ(SignTx(*Unsigned(DynamicFeeTxType, chain), *NewLondonSigner(BigInt(6)), Key()).error().Text(),
            "invalid chaid id for signer");
  EXPECT_EQ(SignTx(*Unsigned(DynamicFeeTxType, chain), *NewEIP2930Signer(chain), Key()).error().Text(),
            "transaction type not supported");

  // A legacy transaction recovered by the pool's signer serves the block's
  // signer of a later rule set on the same chain.
  auto legacy = *SignTx(*Unsigned(LegacyTxType, chain), *NewEIP155Signer(chain), Key());
  EXPECT_EQ(*Sender(TxSigner(*legacy), *legacy), want);
  EXPECT_EQ(*Sender(NewEIP2930Signer(chain), *legacy), want);
}

TEST(TypedTransaction, MalformedBinaryForms) {
  const struct {
    const char* hex;
    const char* err;
  } cases[] = {
      {"01", "typed transaction too short"},
      {"00c0", "transaction type 0 not supported"},
      {"05c0", "transaction type 5 not supported"},
      {"03c0", "blob transactions are not supported: this chain carries no blobs"},
      {"7fc0", "transaction type 127 not supported"},
      {"01c0", "rlp: too few elements for types.AccessListTx"},
      {"02c0", "rlp: too few elements for types.DynamicFeeTx"},
      {"80", "rlp: expected input list for types.txdata"},
  };
  for (const auto& c : cases) {
    auto tx = DecodeTransaction(*support::HexDecode(c.hex));
    ASSERT_FALSE(tx.has_value()) << c.hex;
    EXPECT_EQ(tx.error().Text(), c.err) << c.hex;
  }
  EXPECT_TRUE(support::Is(DecodeTransaction(*support::HexDecode("05c0")).error(), ErrTxTypeNotSupported));

  // Bytes after the transaction: refused, unless the caller reads a prefix.
  auto raw = *support::HexDecode(kVectors[1].hex);
  raw.push_back(0x00);
  EXPECT_EQ(DecodeTransaction(raw).error().Text(), "rlp: input contains more than one value");
  auto prefix = DecodeTransaction(raw, /*prefix=*/true);
  ASSERT_TRUE(prefix.has_value());
  EXPECT_EQ((*prefix)->Hash().Hex(), kVectors[1].hash);

  // In a list a typed transaction is a string; a lone byte is too short.
  Transaction tx;
  EXPECT_EQ(rlp::DecodeBytes(*support::HexDecode("01"), tx).Text(), "typed transaction too short");
  EXPECT_EQ(rlp::DecodeBytes(*support::HexDecode("80"), tx).Text(), "typed transaction too short");
  EXPECT_EQ(rlp::DecodeBytes(*support::HexDecode("8205c0"), tx).Text(), "transaction type 5 not supported");
}

// A contract creation's absent recipient is the empty string. A typed
// transaction that writes it as the empty list is refused (it would have a
// second encoding, and a hash the chain never shows); a legacy one keeps the
// old rule sets' decoding, which takes either.
TEST(TypedTransaction, AbsentRecipientIsTheEmptyString) {
  const BigInt chain(1337);
  for (uint8_t type : {LegacyTxType, AccessListTxType, DynamicFeeTxType}) {
    SCOPED_TRACE(int{type});
    TxData d = Unsigned(type, chain)->data();
    d.Recipient.reset();
    auto tx = *SignTx(Transaction(std::move(d)), *NewLondonSigner(chain), Key());
    const auto raw = tx->MarshalBinary();
    ASSERT_TRUE(DecodeTransaction(raw).has_value());
    // The recipient follows the gas limit, 50000.
    const std::vector<uint8_t> gas_and_to = {0x82, 0xc3, 0x50, 0x80};
    auto at = std::search(raw.begin(), raw.end(), gas_and_to.begin(), gas_and_to.end());
    ASSERT_NE(at, raw.end());
    auto as_list = raw;
    as_list[static_cast<size_t>(at - raw.begin()) + 3] = 0xc0;
    auto back = DecodeTransaction(as_list);
    if (type == LegacyTxType) {
      ASSERT_TRUE(back.has_value()) << back.error().Text();
      EXPECT_FALSE((*back)->To().has_value());
      EXPECT_EQ((*back)->MarshalBinary(), raw);
    } else {
      ASSERT_FALSE(back.has_value());
      EXPECT_EQ(back.error().Text(), std::string("rlp: expected input string or byte for common.Address, decoding into (") +
                                         (type == AccessListTxType ? "types.AccessListTx" : "types.DynamicFeeTx") + ").To");
    }
  }
}

TEST(TypedTransaction, JsonCarriesTheTypedFields) {
  const BigInt chain(1337);
  for (uint8_t type : {AccessListTxType, DynamicFeeTxType}) {
    SCOPED_TRACE(int{type});
    auto tx = *SignTx(*Unsigned(type, chain), *NewLondonSigner(chain), Key());
    const std::string json = tx->MarshalJSON();
    EXPECT_NE(json.find("\"chainId\":\"0x539\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"accessList\":[{\"address\":\"0x095e7baea6a6c7c4c2dfeb977efac326af552d87\",\"storageKeys\":["
                        "\"0x0000000000000000000000000000000000000000000000000000000000000001\"]}]"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"yParity\":"), std::string::npos) << json;
    EXPECT_EQ(json.find("\"maxFeePerGas\":\"0x1e\"") != std::string::npos, type == DynamicFeeTxType) << json;
    Transaction back;
    ASSERT_TRUE(back.UnmarshalJSON(json).IsNil());
    EXPECT_EQ(back.MarshalBinary(), tx->MarshalBinary());
  }
  Transaction t;
  EXPECT_EQ(t.UnmarshalJSON(R"({"type":"0x5"})").Text(), "transaction type 5 not supported");
  EXPECT_EQ(t.UnmarshalJSON(R"({"type":"0x2","nonce":"0x0"})").Text(), "missing required field 'chainId' for txdata");
}

// The log form names a typed transaction's type and chain and shows the
// fields of its type; the legacy form is as it always was.
TEST(TypedTransaction, StringShowsTheFieldsOfItsType) {
  const BigInt chain(1337);
  const auto has = [](const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; };
  for (uint8_t type : {AccessListTxType, DynamicFeeTxType}) {
    SCOPED_TRACE(int{type});
    auto tx = *SignTx(*Unsigned(type, chain), *NewLondonSigner(chain), Key());
    const std::string s = tx->String();
    EXPECT_TRUE(has(s, "\tType:     " + std::to_string(type) + "\n\tChainID:  1337\n")) << s;
    EXPECT_TRUE(has(s, "\tAccess:   095e7baea6a6c7c4c2dfeb977efac326af552d87 "
                       "0000000000000000000000000000000000000000000000000000000000000001\n"))
        << s;
    EXPECT_EQ(has(s, "\tTipCap:   0x2\n\tFeeCap:   0x1e\n"), type == DynamicFeeTxType) << s;
    EXPECT_EQ(has(s, "\tGasPrice: 0x1e\n"), type == AccessListTxType) << s;
    EXPECT_TRUE(has(s, "\tYParity:  0x") && !has(s, "\tV:  ")) << s;
    EXPECT_TRUE(has(s, "\tHex:      0" + std::to_string(type))) << s;
  }
  auto legacy = *SignTx(*Unsigned(LegacyTxType, chain), *NewLondonSigner(chain), Key());
  const std::string s = legacy->String();
  EXPECT_TRUE(has(s, "\tNonce:    7\n\tGasPrice: 0x1e\n\tGasLimit  0xc350\n\tValue:    0x3e8\n\tData:     0x010203\n"
                     "\tV:        0xa9"))  // 0xa95 or 0xa96: EIP-155 for chain 1337
      << s;
  EXPECT_FALSE(has(s, "Type:") || has(s, "Access:")) << s;
}

TEST(TypedTransaction, BodiesAndRootsTakeTheBinaryForm) {
  Transactions txs;
  for (const auto& v : kVectors) txs.push_back(*DecodeTransaction(*support::HexDecode(v.hex)));
  // The root's leaves are the binary forms (EIP-2718), not the list forms.
  trie::Trie t;
  for (size_t i = 0; i < txs.size(); ++i) {
    rlp::Bytes key;
    rlp::Writer w(key);
    w.AppendUint(i);
    t.Update(key, txs[i]->MarshalBinary());
  }
  EXPECT_EQ(DeriveSha(txs), t.Hash());

  Header h;
  h.Number = BigInt(1);
  auto block = NewBlock(h, txs, {}, {});
  Block back;
  ASSERT_TRUE(rlp::DecodeBytes(*rlp::EncodeToBytes(*block), back).IsNil());
  ASSERT_EQ(back.Transactions().size(), 2u);
  EXPECT_EQ(back.Transactions()[0]->Hash(), txs[0]->Hash());
  EXPECT_EQ(back.Transactions()[1]->Type(), DynamicFeeTxType);
  EXPECT_EQ(back.TxHash(), DeriveSha(txs));
}

TEST(TypedReceipt, ConsensusBinaryAndStorageForms) {
  // Set-code receipts (EIP-7702) take the same forms as the other typed ones.
  for (const uint8_t type : {DynamicFeeTxType, SetCodeTxType}) {
    SCOPED_TRACE(int{type});
    Receipt r;
    r.Type = type;
    r.SetStatus(true);
    r.CumulativeGasUsed = BigInt(21000);
    r.TxHash[0] = 0xcc;
    r.GasUsed = BigInt(21000);

    rlp::Bytes bin;
    r.EncodeBinary(bin);
    ASSERT_EQ(bin[0], type);
    Receipt legacy = r;
    legacy.Type = LegacyTxType;
    rlp::Bytes legacy_bin;
    legacy.EncodeBinary(legacy_bin);
    EXPECT_EQ(rlp::Bytes(bin.begin() + 1, bin.end()), legacy_bin);

    Receipt from_bin;
    ASSERT_TRUE(from_bin.UnmarshalBinary(bin).IsNil());
    EXPECT_EQ(from_bin.Type, type);
    EXPECT_TRUE(from_bin.Succeeded());
    Receipt from_list;
    ASSERT_TRUE(rlp::DecodeBytes(*rlp::EncodeToBytes(r), from_list).IsNil());
    EXPECT_EQ(from_list.Type, type);
    EXPECT_EQ(DeriveSha(Receipts{std::make_shared<Receipt>(r)}),
              [&] {
                trie::Trie t;
                t.Update(std::vector<uint8_t>{0x80}, bin);
                return t.Hash();
              }());

    // The stored form keeps the type; a legacy receipt is stored as before,
    // without one, so records written by earlier versions read as legacy.
    ReceiptForStorage stored;
    ASSERT_TRUE(rlp::DecodeBytes(*rlp::EncodeToBytes(ReceiptForStorage{r}), stored).IsNil());
    EXPECT_EQ(stored.receipt.Type, type);
    EXPECT_EQ(stored.receipt.TxHash, r.TxHash);
    const auto legacy_stored = *rlp::EncodeToBytes(ReceiptForStorage{legacy});
    const auto typed_stored = *rlp::EncodeToBytes(ReceiptForStorage{r});
    EXPECT_EQ(typed_stored.size(), legacy_stored.size() + 1);
    ASSERT_TRUE(rlp::DecodeBytes(legacy_stored, stored).IsNil());
    EXPECT_EQ(stored.receipt.Type, LegacyTxType);
  }

  Receipt bad;
  EXPECT_EQ(bad.UnmarshalBinary(std::vector<uint8_t>{0x05, 0xc0}).Text(), "receipt type 5 not supported");}

}  // namespace
}  // namespace tarncore::core::types
