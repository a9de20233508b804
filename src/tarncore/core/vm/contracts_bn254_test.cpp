// The bn254 contracts through their table entries: both prices, a result of
// each, and a refused point failing.
#include <gtest/gtest.h>

#include "support/hex.h"
#include "tarncore/core/vm/contracts.h"
#include "tarncore/core/vm/errors.h"

namespace tarncore::core::vm {
namespace {

// For well-formed hex only: the decoded value is taken without a check.
std::vector<uint8_t> Hex(const std::string& h) { return support::HexDecode(h).value(); }

// Each coordinate is 64 hex digits, a 32-byte word, so two points make the 128 bytes of an
// addition. (1, 2) satisfies y² = x³ + 3, as 4 = 1 + 3.
const std::string kG = std::string(63, '0') + "1" + std::string(63, '0') + "2";  // (1, 2)
const std::string kTwoG =
    "030644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd3"
    "15ed738c0e0a7c92e7845f96b2ae9c0a68a6a449e3538fc7ff3ebf7a5a18a2c4";

// G + G and 2·G must give the same point, so addition and multiplication are held to one expected
// value. Both price variants are run, since each is a table entry of its own.
TEST(Bn254, ResultsAndFailures) {
  const std::string two = std::string(63, '0') + "2";
  for (const auto* add : {&kBn254AddByzantium, &kBn254AddIstanbul}) {
    EXPECT_EQ(support::HexEncode(add->Run(Hex(kG + kG)).value()), kTwoG);
    // (1, 3) is not on the curve.
    EXPECT_EQ(add->Run(Hex(kG + std::string(63, '0') + "1" + std::string(63, '0') + "3")).error(),
              ErrCurveInvalidInput);
  }
  for (const auto* mul : {&kBn254MulByzantium, &kBn254MulIstanbul})
    EXPECT_EQ(support::HexEncode(mul->Run(Hex(kG + two)).value()), kTwoG);
  for (const auto* pairing : {&kBn254PairingByzantium, &kBn254PairingIstanbul}) {
    // The empty product is 1; a length not a multiple of 192 fails.
    EXPECT_EQ(support::HexEncode(pairing->Run({}).value()), std::string(63, '0') + "1");
    // 191 bytes are one short of a pair: the price counts no pair, but the run refuses the length.
    EXPECT_EQ(pairing->Run(std::vector<uint8_t>(191, 0)).error(), ErrCurveInvalidInput);
  }
}

// Addition and multiplication have flat prices, so an empty input is enough for them. For
// pairings, 384 bytes are two pairs, 45000 + 2 * 34000 = 113000 under Istanbul, and 193 bytes
// count as one, 79000.
TEST(Bn254, Prices) {
  const std::vector<uint8_t> none, two_pairs(384, 0), stray(193, 0);
  struct Case {
    const PrecompiledContract* contract;
    const std::vector<uint8_t>* input;
    uint64_t gas;
  } cases[] = {
      {&kBn254AddByzantium, &none, 500},          {&kBn254AddIstanbul, &none, 150},
      {&kBn254MulByzantium, &none, 40000},        {&kBn254MulIstanbul, &none, 6000},
      {&kBn254PairingByzantium, &none, 100000},   {&kBn254PairingIstanbul, &none, 45000},
      {&kBn254PairingByzantium, &two_pairs, 260000}, {&kBn254PairingIstanbul, &two_pairs, 113000},
      {&kBn254PairingIstanbul, &stray, 79000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.contract->RequiredGas(*c.input), c.gas) << c.contract->name << " of " << c.input->size();
}

}  // namespace
}  // namespace tarncore::core::vm
