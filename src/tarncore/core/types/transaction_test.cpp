/*
 * Tests how transactions are signed, how the sender is recovered and cached, and how transactions
 * pass through RLP, lists and messages. The signing tests build on one fixed unsigned transaction
 * and one fixed key, and compare the address Sender recovers with the one derived from that key.
 * Where a test needs an altered signature, it copies the TxData of a signed transaction, edits
 * fields and builds a new Transaction, whose sender cache starts empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "support/hex.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_order.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

common::Address Addr35() {
  common::Address a;
  for (auto& b : a) b = 0x35;
  return a;
}

// NewTransaction takes value, gas limit, then price. The hash literals in HashesOfEachSigner cover
// these fields, so changing one means new literals.
TransactionPtr Example() {
  return NewTransaction(9, Addr35(), *BigInt::FromString("1000000000000000000"), BigInt(21000),
                        *BigInt::FromString("20000000000"), {});
}

crypto::PrivateKey Key() {
  return *crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646");
}

TEST(TransactionSigning, HashesOfEachSigner) {
  auto tx = Example();
  EXPECT_EQ(EIP155Signer(BigInt(1)).Hash(*tx).Hex(),
            "0xdaf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  // This hash leaves out the chain id, which the EIP-155 one above mixes in. Homestead tightens
  // which signatures are accepted, not what is signed, so it shares Frontier's hash.
  EXPECT_EQ(FrontierSigner().Hash(*tx).Hex(), "0xf9e36c28c8cb35adba138005c02ab7aa7fbcd891f3139cb2eeed052a51cd2713");
  EXPECT_EQ(HomesteadSigner().Hash(*tx), FrontierSigner().Hash(*tx));
}

TEST(TransactionSigning, SignAndRecoverUnderEachSigner) {
  const common::Address want = crypto::PubkeyToAddress(Key().pub);
  struct Case {
    const char* name;
    SignerPtr signer;
    bool is_protected;
  };
  const Case cases[] = {
      {"frontier", std::make_shared<FrontierSigner>(), false},
      {"homestead", std::make_shared<HomesteadSigner>(), false},
      {"eip155 chain 1", NewEIP155Signer(BigInt(1)), true},
      {"eip155 chain 0 writes V 0/1", NewEIP155Signer(BigInt(0)), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signed_tx = SignTx(*Example(), *c.signer, Key());
    ASSERT_TRUE(signed_tx.has_value());
    EXPECT_EQ((*signed_tx)->Protected(), c.is_protected);
    auto from = Sender(c.signer, **signed_tx);
    // The case is picked by its name, so renaming it would send it to the recovery checks below,
    // which it fails.
    if (std::string(c.name).find("chain 0") != std::string::npos) {
      // V of 0 or 1 reads as protected with a chain id that is not 0.
      EXPECT_LE((*signed_tx)->data().V, BigInt(1));
      EXPECT_EQ(from.error(), ErrInvalidChainId);
      continue;
    }
    ASSERT_TRUE(from.has_value()) << from.error().Text();
    EXPECT_EQ(*from, want);
  }
}

TEST(TransactionSigning, ChainIdRules) {
  // Recovery id 1 under chain 1 gives V = 38.
  std::array<uint8_t, 65> sig{};
  // The signature is R in bytes 0 to 31, S in 32 to 63, both big-endian, then the recovery id:
  // here R = 1, S = 1, id 1.
  sig[31] = 1;
  sig[63] = 1;
  sig[64] = 1;
  auto tx = EIP155Signer(BigInt(1)).WithSignature(*Example(), sig);
  // V = 35 + 2 * chain id + recovery id = 35 + 2 + 1, and read back (38 - 35) / 2 rounds down to
  // chain 1.
  EXPECT_EQ(tx->data().V, BigInt(38));
  EXPECT_EQ(tx->ChainId(), BigInt(1));
  EXPECT_EQ(Sender(NewEIP155Signer(BigInt(2)), *tx).error(), ErrInvalidChainId);

  // Unprotected transactions go through the Homestead rules.
  auto plain = SignTx(*Example(), HomesteadSigner(), Key());
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE((*plain)->Protected());
  EXPECT_EQ((*plain)->ChainId(), BigInt(0));
  EXPECT_EQ(*Sender(NewEIP155Signer(BigInt(1)), **plain), crypto::PubkeyToAddress(Key().pub));
}

TEST(TransactionSigning, HighSOnlyPassesFrontier) {
  auto signed_tx = SignTx(*Example(), FrontierSigner(), Key());
  ASSERT_TRUE(signed_tx.has_value());
  // (r, N − s) with the other recovery id is the same signature with a high S.
  TxData d = (*signed_tx)->data();
  // Signing gives the S in the lower half of the range, so N - S lands in the upper half, which
  // Homestead refuses and Frontier allows.
  d.S = crypto::Secp256k1N() - d.S;
  d.V = d.V == BigInt(27) ? BigInt(28) : BigInt(27);
  const Transaction high(d);
  EXPECT_EQ(Sender(std::make_shared<HomesteadSigner>(), high).error(), ErrInvalidSig);
  auto from = Sender(std::make_shared<FrontierSigner>(), high);
  ASSERT_TRUE(from.has_value());
  EXPECT_EQ(*from, crypto::PubkeyToAddress(Key().pub));
}

TEST(TransactionSigning, SenderCacheFollowsTheSigner) {
  auto tx = *SignTx(*Example(), HomesteadSigner(), Key());
  const auto want = crypto::PubkeyToAddress(Key().pub);
  EXPECT_EQ(*Sender(std::make_shared<HomesteadSigner>(), *tx), want);
  EXPECT_EQ(*Sender(NewEIP155Signer(BigInt(5)), *tx), want);
  // A broken signature fails and caches nothing.
  TxData bad = tx->data();
  bad.R = BigInt(0);
  const Transaction broken(bad);
  EXPECT_EQ(Sender(std::make_shared<HomesteadSigner>(), broken).error(), ErrInvalidSig);
  // Asked again on the same object: had the first failure been cached as a sender, this call would
  // return an address.
  EXPECT_EQ(Sender(std::make_shared<HomesteadSigner>(), broken).error(), ErrInvalidSig);
}

// Signers that count their recoveries.
struct RecoveryCount {
  virtual ~RecoveryCount() = default;
  mutable int calls = 0;
};
// Counts calls to PublicKey, the recovery Sender falls back on when the cached address can't
// serve. The count goes up before the base runs, so failed recoveries count too. The separate
// RecoveryCount base makes the counter reachable from a SignerPtr.
template <class Base>
class Counting final : public Base, public RecoveryCount {
 public:
  using Base::Base;
  support::Result<crypto::Bytes> PublicKey(const Transaction& tx) const override {
    ++calls;
    return Base::PublicKey(tx);
  }
};

TEST(TransactionSigning, UnprotectedSenderIsRecoveredOnceAcrossEras) {
  const auto want = crypto::PubkeyToAddress(Key().pub);
  const auto low = *SignTx(*Example(), HomesteadSigner(), Key());
  TxData d = low->data();
  d.S = crypto::Secp256k1N() - d.S;
  d.V = d.V == BigInt(27) ? BigInt(28) : BigInt(27);
  const auto high = std::make_shared<const Transaction>(d);
  const auto is_protected = *SignTx(*Example(), EIP155Signer(BigInt(1)), Key());

  struct Step {
    SignerPtr signer;
    bool recovers;  // the signer's own recovery runs
    bool ok;
  };
  // Each call makes a new signer, so its count starts at 0 and the single Sender call of its step
  // leaves it at 0 or 1.
  const auto frontier = [] { return std::make_shared<Counting<FrontierSigner>>(); };
  const auto homestead = [] { return std::make_shared<Counting<HomesteadSigner>>(); };
  const auto eip155 = [](int64_t id) { return std::make_shared<Counting<EIP155Signer>>(BigInt(id)); };
  struct Case {
    const char* name;
    TransactionPtr tx;
    std::vector<Step> steps;
  };
  // Steps of a case run in order on one transaction, so each sees the cache the earlier ones left.
  // With a high S, Frontier recovers and caches, Homestead and EIP-155 try for themselves and
  // fail, and the last Frontier step still finds the cached sender.
  const Case cases[] = {
      {"low S: admission, then the block's rules",
       low,
       {{frontier(), true, true}, {eip155(1), false, true}, {homestead(), false, true}}},
      {"low S: the block's rules, then admission",
       low,
       {{homestead(), true, true}, {frontier(), false, true}, {eip155(7), false, true}}},
      // A sender Frontier accepted is never lent to rules that refuse a high S.
      {"high S",
       high,
       {{frontier(), true, true}, {homestead(), true, false}, {eip155(1), true, false}, {frontier(), false, true}}},
      {"protected: another chain recovers anew",
       is_protected,
       {{eip155(1), true, true}, {eip155(2), true, false}, {frontier(), true, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Transaction tx(c.tx->data());  // an empty cache
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& s = c.steps[i];
      auto from = Sender(s.signer, tx);
      EXPECT_EQ(from.has_value(), s.ok);
      if (from) {
        EXPECT_EQ(*from, want);
      }
      EXPECT_EQ(dynamic_cast<const RecoveryCount&>(*s.signer).calls, s.recovers ? 1 : 0);
    }
  }
}

TEST(TransactionSigning, SharedTransactionYieldsOneSender) {
  auto tx = *SignTx(*Example(), EIP155Signer(BigInt(1)), Key());
  const SignerPtr signer = NewEIP155Signer(BigInt(1));
  std::vector<common::Address> got(8);
  std::vector<common::Hash> hashes(8);
  std::vector<std::thread> threads;
  // The threads share one Transaction, but each writes only its own slot of vectors sized
  // beforehand, and i is captured by value. The results are read only after the joins.
  for (size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] {
      got[i] = *Sender(signer, *tx);
      hashes[i] = tx->Hash();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i], crypto::PubkeyToAddress(Key().pub));
    EXPECT_EQ(hashes[i], hashes[0]);
  }
}

TEST(TransactionRlp, RoundTripSizeAndCreation) {
  auto create = NewContractCreation(1, BigInt(2), BigInt(53000), BigInt(3), std::vector<uint8_t>{0x60, 0x00});
  // The header cd is c0 + 13: nonce 1 byte, price 1, gas 3, recipient 1, value 1, payload 3, and 1
  // each for the unset V, R and S.
  auto enc = *rlp::EncodeToBytes(*create);
  // The absent recipient is the empty string, fourth item after 01 03 82cf08.
  EXPECT_EQ(support::HexEncode(enc).substr(0, 14), "cd010382cf0880");
  Transaction back;
  ASSERT_TRUE(rlp::DecodeBytes(enc, back).IsNil());
  EXPECT_FALSE(back.To().has_value());
  EXPECT_EQ(back.Size().bytes, enc.size());
  EXPECT_EQ(back.Hash(), create->Hash());
  EXPECT_EQ(back.Hash(), crypto::Keccak256Hash(enc));
  EXPECT_EQ(back.Cost(), BigInt(3 * 53000 + 2));
}

// A transaction keeps the bytes it came in only when they are its encoding,
// and hashes those; a copy keeps them too.
TEST(TransactionRlp, KeptEncoding) {
  auto tx = *SignTx(*Example(), EIP155Signer(BigInt(1)), Key());
  const std::vector<uint8_t> enc = *rlp::EncodeToBytes(*tx);
  std::vector<uint8_t> longer = enc;
  longer.push_back(0x80);
  tx->KeepEncoding(longer);
  EXPECT_EQ(tx->KeptEncoding(), nullptr);
  tx->KeepEncoding(enc);
  ASSERT_NE(tx->KeptEncoding(), nullptr);
  EXPECT_EQ(*tx->KeptEncoding(), enc);
  EXPECT_EQ(tx->Hash(), crypto::Keccak256Hash(enc));
  EXPECT_EQ(*Transaction(*tx).KeptEncoding(), enc);

  // A creation whose absent recipient came as an empty list (0xc0) decodes,
  // but its bytes are not its encoding: its hash stays the one its block
  // gives it.
  auto create = *SignTx(*NewContractCreation(1, BigInt(2), BigInt(53000), BigInt(3), {}), EIP155Signer(BigInt(1)), Key());
  const std::vector<uint8_t> canonical = create->MarshalBinary();
  std::vector<uint8_t> other = canonical;
  const auto recipient = std::find(other.begin() + 1, other.end(), 0x80);  // nonce 1, price 3, gas 82cf08, then to
  // R and S push the list past 55 bytes, so its header is two bytes. Nonce 1, price 1 and gas 3
  // follow, putting the recipient at 2 + 5 = 7.
  ASSERT_EQ(recipient - other.begin(), 7);
  *recipient = 0xc0;
  auto decoded = DecodeTransaction(other);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_FALSE((*decoded)->To().has_value());
  (*decoded)->KeepEncoding(other);
  EXPECT_EQ((*decoded)->KeptEncoding(), nullptr);
  EXPECT_EQ((*decoded)->Hash(), crypto::Keccak256Hash(canonical));
  EXPECT_EQ((*decoded)->Hash(), create->Hash());
}

TEST(TransactionRlp, MalformedInput) {
  // A zero nonce must be written 80, so a byte 00 counts as a leading zero. In the last row the
  // fifth item, 93, announces 19 bytes when the list has only 12 - 5 = 7 left.
  const struct {
    const char* hex;
    const char* err;
  } cases[] = {
      {"c0", "rlp: too few elements for types.txdata"},
      {"80", "typed transaction too short"},  // a string: a typed transaction (EIP-2718)
      {"ca0001808080808080808080", 
       "rlp: non-canonical integer (leading zero bytes) for uint64, decoding into (types.Transaction)(types.txdata).AccountNonce"},
      {"cb8080808080808080808080", "rlp: input list has too many elements for types.txdata"},
      {"cc80808080938080808080808080", "rlp: element is larger than containing list"},
  };
  for (const auto& c : cases) {
    Transaction tx;
    auto err = rlp::DecodeBytes(*support::HexDecode(c.hex), tx);
    EXPECT_EQ(err.Text(), c.err) << c.hex;
  }
}

TEST(TransactionRlp, AmountsAbove256BitsAreRefused) {
  // 2^256 - 1 is the largest amount 256 bits hold and still decodes; 2^256 is the smallest
  // refused. Building and encoding accept both, so the refusal comes from decoding.
  const BigInt max = BigInt(1).Lsh(256) - BigInt(1);
  const BigInt over = BigInt(1).Lsh(256);
  const struct {
    BigInt price, gas, value;
    const char* err;
  } cases[] = {
      {max, max, max, "<nil>"},
      {over, BigInt(21000), BigInt(0), "rlp: transaction gas price exceeds 256 bits"},
      {BigInt(1), over, BigInt(0), "rlp: transaction gas limit exceeds 256 bits"},
      {BigInt(1), BigInt(21000), over, "rlp: transaction value exceeds 256 bits"},
  };
  for (const auto& c : cases) {
    auto tx = NewTransaction(0, common::Address(), c.value, c.gas, c.price, {});
    Transaction back;
    EXPECT_EQ(rlp::DecodeBytes(*rlp::EncodeToBytes(*tx), back).Text(), c.err);
  }
}

TEST(TransactionList, DifferenceAndOrder) {
  Transactions txs;
  for (uint64_t n : {3, 1, 2}) txs.push_back(NewTransaction(n, Addr35(), BigInt(0), BigInt(21000), BigInt(n), {}));
  EXPECT_TRUE(TxDifference(txs, txs).empty());
  auto rest = TxDifference(txs, {txs[1]});
  ASSERT_EQ(rest.size(), 2u);
  // TxDifference returns the same pointers in the order of the first list, here nonces 3 and 2.
  // These checks index txs, so they must run before the sorts rearrange it.
  EXPECT_EQ(rest[0], txs[0]);
  EXPECT_EQ(rest[1], txs[2]);
  std::sort(txs.begin(), txs.end(), TxByNonce);
  EXPECT_EQ(txs.front()->Nonce(), 1u);
  std::sort(txs.begin(), txs.end(), TxByPrice::Less);
  EXPECT_EQ(txs.front()->GasPrice(), BigInt(3));
}

TEST(TransactionMessage, CarriesSenderOrError) {
  auto tx = *SignTx(*Example(), HomesteadSigner(), Key());
  auto [msg, err] = AsMessage(*tx, std::make_shared<HomesteadSigner>());
  EXPECT_TRUE(err.IsNil());
  EXPECT_EQ(msg.From(), crypto::PubkeyToAddress(Key().pub));
  EXPECT_EQ(msg.Nonce(), 9u);
  EXPECT_TRUE(msg.CheckNonce());
  // Example is unsigned, so recovery fails; the message comes back anyway with a zero sender, and
  // a caller must look at the error before using it.
  auto [unsigned_msg, unsigned_err] = AsMessage(*Example(), std::make_shared<HomesteadSigner>());
  EXPECT_EQ(unsigned_err, ErrInvalidSig);
  EXPECT_TRUE(unsigned_msg.From().IsZero());
}

}  // namespace
}  // namespace tarncore::core::types
