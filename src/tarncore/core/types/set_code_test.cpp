// Set-code transactions and authorizations (EIP-7702): the binary form,
// signing and recovery, JSON, and the delegation designator.

#include "tarncore/core/types/set_code.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/json.h"
#include "support/json_writer.h"
#include "tarncore/core/types/transaction.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"

namespace tarncore::core::types {
namespace {

using support::BigInt;

// A set-code transaction of the public Osaka state tests
// (eip7939_count_leading_zeros/clz_from_set_code): one authorization for
// chain 0 signed by 0x8987…, the transaction signed by 0x479d… for chain 1.
constexpr const char* kVectorTx =
    "04f8c10180800783030d409489873a93c67fc34d662483a081ebaabe443ea62f8080c0f85cf85a80943d8e2d77bca8c0ed68f6d4860444bad2"
    "cc2cd6618001a0d7e81ad52b1ff78769c3b925b06176b76280242c83ebaf4cdb624820ab2b08dba00367ba5e94031aac8cfb792d405da03d4a"
    "7874fb4f4cd37e653f56271e9522e601a0a1e801fe9472eaba18c34426a7eaa80723629d0a5bf54e7bdd34140178b3261da03145cc4ddabbc9"
    "aa1e1b6142e6f72773ec0cb15245d5ade9271f883d7d536c7b";

// The parse result is dereferenced without a check, so the argument has to be the hex of a valid
// private key.
crypto::PrivateKey Key(const char* hex) { return *crypto::HexToECDSA(hex); }

// One vector goes through the whole path: decoding, both signature recoveries, the JSON round trip
// and the return to the same bytes. Any field dropped or reordered along the way would change the
// final bytes.
TEST(SetCodeTransaction, VectorDecodesRecoversAndReencodes) {
  const auto raw = *support::HexDecode(kVectorTx);
  auto tx = DecodeTransaction(raw);
  ASSERT_TRUE(tx.has_value()) << tx.error().Text();
  const Transaction& t = **tx;
  EXPECT_EQ(t.Type(), SetCodeTxType);
  EXPECT_EQ(t.MarshalBinary(), raw);
  // The type byte counts towards the size: 1 for 0x04, 2 for the list header f8 c1 and 0xc1 = 193
  // bytes of payload make 196.
  EXPECT_EQ(static_cast<size_t>(t.Size().bytes), raw.size());
  EXPECT_EQ(t.To()->Hex(), "0x89873a93c67fc34d662483a081ebaabe443ea62f");
  // The payload opens 01 80 80 07, which is chain id 1, nonce 0, tip cap 0, fee cap 7. The tip
  // comes first, so reading the two caps in the wrong order would fail here.
  EXPECT_EQ(t.GasFeeCap(), BigInt(7));
  EXPECT_EQ(t.GasTipCap(), BigInt(0));
  ASSERT_EQ(t.AuthList().size(), 1u);
  const SetCodeAuthorization& auth = t.AuthList()[0];
  EXPECT_EQ(auth.ChainID, BigInt(0));
  EXPECT_EQ(auth.Address.Hex(), "0x3d8e2d77bca8c0ed68f6d4860444bad2cc2cd661");
  EXPECT_EQ(auth.Nonce, 0u);
  EXPECT_EQ(auth.V, 1);

  // The authority is the same account as the recipient checked above: the transaction calls the
  // account whose code it delegates.
  auto authority = Authority(auth);
  ASSERT_TRUE(authority.has_value());
  EXPECT_EQ(authority->Hex(), "0x89873a93c67fc34d662483a081ebaabe443ea62f");
  // The sender comes from the outer signature, which is independent of the one inside the
  // authorization, hence the different address.
  auto from = Sender(NewPragueSigner(BigInt(1)), t);
  ASSERT_TRUE(from.has_value()) << from.error().Text();
  EXPECT_EQ(from->Hex(), "0x479d0aa365258a96375e2404d1f12185185891de");
  // Before Prague no signer takes the type.
  EXPECT_EQ(Sender(NewLondonSigner(BigInt(1)), t).error().Text(), "transaction type not supported");

  Transaction back;
  ASSERT_TRUE(back.UnmarshalJSON(t.MarshalJSON()).IsNil()) << t.MarshalJSON();
  EXPECT_EQ(back.MarshalBinary(), raw);
}

// Error texts are compared whole, so the path to the bad field is part of what is tested.
// DecodePayload puts the type name in parentheses only when the error already has such a path,
// which is why the empty payload c0 yields plain text. In the last case the tuple dc holds 1 + 21
// + 1 + 3 + 1 + 1 = 28 bytes, and its 82 01 00 is the two-byte parity that cannot fit a uint8.
TEST(SetCodeTransaction, MalformedForms) {
  const struct {
    const char* name;
    const char* hex;
    const char* err;
  } cases[] = {
      {"empty payload", "04c0", "rlp: too few elements for types.SetCodeTx"},
      // [chainId 1, nonce, tip, cap, gas, to = "", value, data, [], [], v, r, s]
      {"no recipient", "04cd0180808080808080c0c0800101", "rlp: input string too short for common.Address, decoding into (types.SetCodeTx).To"},
      // One tuple [0, 0x00…00, 0, 0x0100 (y parity 256), 1, 1].
      {"y parity beyond 8 bits", "04f83e01808080809400000000000000000000000000000000000000008080c0dddc8094000000000000000000000000000000000000"
       "0000808201000101800101",
       "rlp: input string too long for uint8, decoding into (types.SetCodeTx).AuthList[0].V"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tx = DecodeTransaction(*support::HexDecode(c.hex));
    // This must stop the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(tx.has_value());
    EXPECT_EQ(tx.error().Text(), c.err);
  }
}

// A tuple is signed and recovered first, and its signature is then reused with altered content and
// altered signature values.
TEST(SetCodeAuthorization, SignRecoverAndRefuse) {
  const auto key = Key("4646464646464646464646464646464646464646464646464646464646464646");
  const common::Address signer = crypto::PubkeyToAddress(key.pub);
  SetCodeAuthorization a;
  a.ChainID = BigInt(1337);
  a.Address = common::HexToAddress("0x00000000000000000000000000000000000000aa");
  a.Nonce = 3;
  auto signed_auth = SignAuthorization(a, key);
  ASSERT_TRUE(signed_auth.has_value());
  ASSERT_EQ(*Authority(*signed_auth), signer);

  // The hash covers chain id, address and nonce: changing one recovers
  // someone else.
  for (int field = 0; field < 3; ++field) {
    // Each round starts from the signed tuple again, so exactly one field differs from what was
    // signed.
    SetCodeAuthorization b = *signed_auth;
    if (field == 0) b.ChainID = BigInt(0);
    if (field == 1) b.Address[19] = 0xbb;
    if (field == 2) b.Nonce = 4;
    EXPECT_NE(AuthorizationSigHash(b), AuthorizationSigHash(*signed_auth));
    auto other = Authority(b);
    // Recovery over a different hash may fail or give some unrelated address. Both are accepted;
    // only the original signer would be wrong.
    EXPECT_TRUE(!other || *other != signer);
  }

  // The other signature of the same key (s above half the order, the
  // parity flipped), a y parity beyond 1, a zero r: refused.
  SetCodeAuthorization high = *signed_auth;
  // If (r, s) with parity v is a signature, (r, n - s) with the other parity recovers the same
  // key. Both changes are needed for the low-s rule to be the only ground for refusal.
  high.S = crypto::Secp256k1N() - high.S;
  high.V ^= 1;
  SetCodeAuthorization parity = *signed_auth;
  // 2 is the smallest value that is not a y parity.
  parity.V = 2;
  SetCodeAuthorization zero_r = *signed_auth;
  zero_r.R = BigInt(0);
  for (const auto* bad : {&high, &parity, &zero_r}) {
    auto r = Authority(*bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(support::Is(r.error(), ErrInvalidAuthSig));
  }
}

TEST(SetCodeAuthorization, JsonShapes) {
  SetCodeAuthorization a;
  a.ChainID = BigInt(1);
  // Nonce, r and s get the distinct values 2, 3 and 4, so exchanging any two of them in the output
  // would show.
  a.Address = common::HexToAddress("0x00000000000000000000000000000000000000aa");
  a.Nonce = 2;
  a.V = 1;
  a.R = BigInt(3);
  a.S = BigInt(4);
  std::string out;
  support::JsonWriter w(out);
  ToJson(w, AuthorizationList{a});
  EXPECT_EQ(out,
            R"([{"chainId":"0x1","address":"0x00000000000000000000000000000000000000aa","nonce":"0x2","yParity":"0x1","r":"0x3","s":"0x4"}])");
  AuthorizationList back;
  ASSERT_TRUE(FromJson(*support::ParseJson(out), back).IsNil());
  EXPECT_EQ(back, AuthorizationList{a});
  // Only the address is left out of an otherwise complete tuple, so the error has to name that
  // member.
  EXPECT_EQ(FromJson(*support::ParseJson(R"([{"chainId":"0x1","nonce":"0x2","yParity":"0x1","r":"0x3","s":"0x4"}])"), back)
                .Text(),
            "missing required field 'address' for SetCodeAuthorization");
}

TEST(Delegation, DesignatorIsExactly23Bytes) {
  const common::Address target = common::HexToAddress("0x1111111111111111111111111111111111111111");
  const std::vector<uint8_t> code = AddressToDelegation(target);
  EXPECT_EQ(support::HexEncode(code), "ef01001111111111111111111111111111111111111111");
  EXPECT_EQ(ParseDelegation(code), target);
  std::vector<uint8_t> longer = code;
  // The prefix is still right here, so the length of 24 alone must cause the refusal.
  longer.push_back(0);
  std::vector<uint8_t> other_version = code;
  // Length and the first two bytes still match, which leaves the third prefix byte as the only
  // difference.
  other_version[2] = 0x01;
  for (const auto& not_one : {std::vector<uint8_t>(code.begin(), code.end() - 1), longer, other_version,
                              std::vector<uint8_t>{}}) {
    // The empty input depends on ParseDelegation testing the size before it indexes the prefix
    // bytes.
    EXPECT_FALSE(ParseDelegation(not_one).has_value()) << support::HexEncode(not_one);
  }
}

}  // namespace
}  // namespace tarncore::core::types
