// The precompiled contracts: their prices, outputs and input rules, called
// directly and through the call instructions.
#include "tarncore/core/vm/contracts.h"

#include <gtest/gtest.h>

#include "tarncore/core/vm/errors.h"
#include "tarncore/core/vm/testutil_evm.h"

namespace tarncore::core::vm {
namespace {

using namespace testutil;

// Runs the precompiled contracts on a test machine, by direct call and from bytecode, and checks
// output, gas left and error. Each case builds its own machine, so nothing carries over from one
// to the next. The tests of the contract sets compare pointers instead: which contract an address
// yields, and which shared set a fork selects. The ecrecover cases all start from one signed input
// and alter a copy of it.
const common::Address kEcrecoverAddress = Addr(1), kSha256Address = Addr(2), kRipemd160Address = Addr(3), kIdentityAddress = Addr(4);

struct Signed {
  std::vector<uint8_t> input;  // hash, v as a word, r, s
  common::Address signer;
};

// An ecrecover input signed by a fixed key.
Signed SignedInput() {
  const auto key = crypto::ToECDSA(Bytes(std::string(62, '0') + "2a")).value();
  const auto hash = crypto::Keccak256(support::AsBytes("a message to sign"));
  const auto sig = crypto::Sign(hash, key).value();
  Signed s;
  s.input.assign(hash.begin(), hash.end());
  // Growing to 64 bytes zeroes the whole v word, of which only the last byte is then set. The
  // signature holds r, s and a recovery id of 0 or 1, which becomes v = 27 or 28; with r and s
  // appended the input is 128 bytes.
  s.input.resize(64, 0);
  s.input[63] = static_cast<uint8_t>(27 + sig[64]);
  s.input.insert(s.input.end(), sig.begin(), sig.begin() + 64);
  s.signer = crypto::PubkeyToAddress(key.pub);
  return s;
}

// An address as a 32-byte word in hex: 24 zero digits for 12 bytes, then the 20 bytes of the
// address.
std::string Padded(const common::Address& a) { return std::string(24, '0') + support::HexEncode(a.array()); }

TEST(PrecompiledContracts, Ecrecover) {
  const Signed good = SignedInput();
  const std::string want = Padded(good.signer);

  std::vector<uint8_t> longer = good.input;
  longer.resize(200, 0xee);  // bytes past 128 are ignored
  std::vector<uint8_t> v29 = good.input;
  v29[63] = 29;
  // Bytes 32 to 62 must all be zero for v to count. This case and the next set the first and the
  // last of them, so a check that misses either end is caught.
  std::vector<uint8_t> dirty_first = good.input;
  dirty_first[32] = 1;  // non-zero padding before v
  std::vector<uint8_t> dirty_last = good.input;
  dirty_last[62] = 1;
  std::vector<uint8_t> zero_r = good.input;
  std::fill(zero_r.begin() + 64, zero_r.begin() + 96, 0);
  // s replaced by N - s with v flipped: the same signer, since s is not
  // limited to the lower half here.
  std::vector<uint8_t> high_s = good.input;
  const auto s = support::BigInt::FromBytes(std::span<const uint8_t>(good.input).subspan(96, 32));
  // Negating s modulo N corresponds to the mirrored curve point, whose y has the other parity;
  // without flipping v as well, a different signer would be recovered.
  ASSERT_TRUE((crypto::Secp256k1N() - s).FillBytes(std::span<uint8_t>(high_s).subspan(96, 32)));
  high_s[63] = good.input[63] == 27 ? 28 : 27;
  const std::vector<uint8_t> no_s(good.input.begin(), good.input.begin() + 96);  // s reads as 0

  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::string want;  // hex; empty: no output
  } cases[] = {
      {"valid", good.input, want},
      {"longer input", longer, want},
      {"high s", high_s, want},
      {"empty input", {}, ""},
      {"v = 29", v29, ""},
      {"non-zero byte 32", dirty_first, ""},
      {"non-zero byte 62", dirty_last, ""},
      {"r = 0", zero_r, ""},
      {"short input padded with zeros", no_s, ""},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    const CallResult r = m.Call(kEcrecoverAddress, 10'000, c.input);
    // An unusable signature is no error: the call succeeds, returns nothing and still costs 3000
    // of the 10,000 gas.
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(support::HexEncode(r.ret), c.want) << c.name;
    EXPECT_EQ(r.gas_left, 7000u) << c.name << ": 3000 is charged whatever the input";
  }
}

TEST(PrecompiledContracts, DigestsAndIdentity) {
  const std::vector<uint8_t> abc = {'a', 'b', 'c'};
  // One byte past a full word, so the price shows rounding up: sha256 costs 60 plus 12 for each
  // started word, here 60 + 2 * 12 = 84.
  const std::vector<uint8_t> b33(33, 0x61);
  std::vector<uint8_t> b64(64);
  // Distinct byte values make a reordered or shortened copy visible.
  for (size_t i = 0; i < b64.size(); ++i) b64[i] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    common::Address addr;
    std::vector<uint8_t> input;
    uint64_t gas;
    std::string want;
  } cases[] = {
      {"sha256 empty", kSha256Address, {}, 60, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sha256 abc", kSha256Address, abc, 72, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256 of 33 bytes", kSha256Address, b33, 84, ""},
      {"ripemd160 empty", kRipemd160Address, {}, 600, std::string(24, '0') + "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
      {"ripemd160 abc", kRipemd160Address, abc, 720, std::string(24, '0') + "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
      {"identity empty", kIdentityAddress, {}, 15, ""},
      {"identity of 64 bytes", kIdentityAddress, b64, 21, support::HexEncode(b64)},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    const CallResult r = m.Call(c.addr, 100'000, c.input);
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(100'000 - r.gas_left, c.gas) << c.name;
    // Here an empty expectation means the output is not compared, unlike in the ecrecover cases,
    // where it demands an empty output.
    if (!c.want.empty()) {
      EXPECT_EQ(support::HexEncode(r.ret), c.want) << c.name;
    }

    // One gas less fails and consumes it all.
    Machine poor(Fork::kHomestead);
    const CallResult p = poor.Call(c.addr, c.gas - 1, c.input);
    EXPECT_EQ(p.err, ErrOutOfGas) << c.name;
    EXPECT_EQ(p.err.Text(), "out of gas");
    EXPECT_EQ(p.gas_left, 0u) << c.name;
    EXPECT_TRUE(p.ret.empty()) << c.name;
  }
  const PrecompileSet& homestead = HomesteadPrecompiles();
  const PrecompiledContract* sha = homestead.At(kSha256Address);
  ASSERT_NE(sha, nullptr);
  EXPECT_EQ(sha->RequiredGas(b33), 84u);
  EXPECT_EQ(homestead.At(Addr(5)), nullptr);
  EXPECT_EQ(homestead.At(Addr(0)), nullptr);
  // The low byte of 0x0101 is 1, so a lookup by the last byte alone would wrongly find ecrecover.
  EXPECT_EQ(homestead.At(Addr(0x0101)), nullptr);
}

// Which contract, at which price, each rule set's set holds.
TEST(PrecompiledContracts, SetsOfTheRuleSets) {
  struct Case {
    const char* name;
    const PrecompileSet& set;
    // The list may be partial: Berlin names three of its nine contracts, and the size check below
    // covers the number of the rest.
    std::vector<std::pair<uint16_t, const PrecompiledContract*>> want;
  } cases[] = {
      {"Homestead", HomesteadPrecompiles(), {{1, &kEcrecover}, {2, &kSha256}, {3, &kRipemd160}, {4, &kIdentity}}},
      {"Byzantium",
       ByzantiumPrecompiles(),
       {{1, &kEcrecover},
        {4, &kIdentity},
        {5, &kModexpByzantium},
        {6, &kBn254AddByzantium},
        {7, &kBn254MulByzantium},
        {8, &kBn254PairingByzantium}}},
      {"Istanbul",
       IstanbulPrecompiles(),
       {{5, &kModexpByzantium},
        {6, &kBn254AddIstanbul},
        {7, &kBn254MulIstanbul},
        {8, &kBn254PairingIstanbul},
        {9, &kBlake2F}}},
      {"Berlin", BerlinPrecompiles(), {{5, &kModexpBerlin}, {8, &kBn254PairingIstanbul}, {9, &kBlake2F}}},
      {"Cancun", CancunPrecompiles(), {{5, &kModexpBerlin}, {0x0a, &kPointEvaluation}}},
      {"Prague",
       PraguePrecompiles(),
       {{5, &kModexpBerlin}, {0x0a, &kPointEvaluation}, {0x0b, &kBls12G1Add}, {0x11, &kBls12MapFp2ToG2}}},
  };
  // Matched to the cases by position, so a case added, removed or moved above needs the same
  // change here.
  const size_t sizes[] = {4, 8, 9, 9, 10, 17};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Pointers are compared because the name cannot tell variants apart: every MODEXP version
    // carries the same one.
    for (const auto& [n, contract] : c.want) EXPECT_EQ(c.set.At(Addr(n)), contract) << c.name << " " << n;
    EXPECT_EQ(c.set.Addresses().size(), sizes[i]) << c.name;
    // These sets run from address 1 without a gap, so the last address equals the count: Prague's
    // 17 contracts end at 0x11.
    EXPECT_EQ(c.set.Addresses().back(), Addr(c.set.Addresses().size())) << c.name;
    EXPECT_EQ(c.set.At(Addr(c.set.Addresses().size() + 1)), nullptr) << c.name;
    EXPECT_EQ(c.set.At(Addr(0x0100)), nullptr) << c.name;
  }
  // Osaka: Prague's with EIPs 7823/7883's MODEXP and P256VERIFY at 0x100.
  const PrecompileSet& osaka = OsakaPrecompiles();
  EXPECT_EQ(osaka.At(Addr(5)), &kModexpOsaka);
  EXPECT_EQ(osaka.At(Addr(0x11)), &kBls12MapFp2ToG2);
  EXPECT_EQ(osaka.At(Addr(0x100)), &kP256Verify);
  EXPECT_EQ(osaka.At(Addr(0x12)), nullptr);
  // Seventeen consecutive addresses and then 0x100, so the last address is no longer the count,
  // and this set is checked outside the loop.
  EXPECT_EQ(osaka.Addresses().size(), 18u);
  EXPECT_EQ(osaka.Addresses().back(), Addr(0x100));

  // The rule sets that changed nothing take the set before them.
  using params::Fork;
  const std::pair<Fork, const PrecompileSet*> chosen[] = {
      {Fork::Frontier, &HomesteadPrecompiles()},   {Fork::EIP158, &HomesteadPrecompiles()},
      {Fork::Byzantium, &ByzantiumPrecompiles()},  {Fork::Petersburg, &ByzantiumPrecompiles()},
      {Fork::Istanbul, &IstanbulPrecompiles()},    {Fork::Berlin, &BerlinPrecompiles()},
      {Fork::Shanghai, &BerlinPrecompiles()},      {Fork::Cancun, &CancunPrecompiles()},
      {Fork::Prague, &PraguePrecompiles()},        {Fork::Osaka, &OsakaPrecompiles()},
  };
  // Compares addresses, so a fork must yield the very same set object and not an equal copy.
  for (const auto& [fork, set] : chosen) EXPECT_EQ(&PrecompiledContractsFor(fork), set) << params::ForkName(fork);

  // Only 18 zero bytes and a small number name a contract.
  common::Address far = Addr(1);
  far[0] = 1;
  EXPECT_EQ(BerlinPrecompiles().At(far), nullptr);
}

// Through the call instructions: too little gas pushes 0; malformed
// ecrecover input still succeeds; the code address, not the account acted
// on, selects the contract.
TEST(PrecompiledContracts, ThroughCallInstructions) {
  struct Case {
    const char* name;
    OpCode op;
    common::Address to;
    uint64_t gas;
    // The flag tells only whether the call succeeded: ecrecover pushes 1 for malformed input too,
    // and 0 only when the gas falls short of 3000.
    uint64_t want;  // pushed by the call
  } cases[] = {
      {"sha256 with enough gas", CALL, kSha256Address, 84, 1},
      {"sha256 one short", CALL, kSha256Address, 83, 0},
      {"ecrecover of malformed input", CALL, kEcrecoverAddress, 3000, 1},
      {"ecrecover one short", CALL, kEcrecoverAddress, 2999, 0},
      {"identity by CALLCODE", CALLCODE, kIdentityAddress, 100, 1},
      {"identity by DELEGATECALL", DELEGATECALL, kIdentityAddress, 100, 1},
  };
  for (const auto& c : cases) {
    Machine m(Fork::kHomestead);
    // Input: 33 bytes of memory (0x61 each); output over the first word.
    const std::string code = Push(Uint256::Max()) + Push(0) + Op(MSTORE) + Push(0x61) + Push(32) + Op(MSTORE8) +
                             CallOp(c.op, c.gas, c.to, 0, 0, 33, 64, 32) + ReturnTop();
    const CallResult r = m.Run(code, 100'000);
    // The outer code must finish without error even when the inner call runs out of gas; that
    // failure appears only as the 0 it returns.
    ASSERT_FALSE(r.err) << c.name << ": " << r.err.Text();
    EXPECT_EQ(Word(r.ret), Uint256(c.want)) << c.name;
  }
}

}  // namespace
}  // namespace tarncore::core::vm
