#include "tarncore/consensus/misc/eip4844.h"

#include <gtest/gtest.h>

#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {
namespace {

using support::BigInt;

// The least price at excess 0 (a chain without blobs), e^x by the series
// truncated to an integer, and the EIP's approximation close to e itself.
TEST(Eip4844, BlobFee) {
  const uint64_t fraction = params::BlobGasPriceUpdateFraction;
  EXPECT_EQ(CalcBlobFee(0), BigInt(1));
  EXPECT_EQ(CalcBlobFee(fraction), BigInt(2));        // e
  EXPECT_EQ(CalcBlobFee(10 * fraction), BigInt(22026));  // e^10 = 22026.47
  // e · 10^6 = 2,718,281.8: each term of the series is truncated.
  EXPECT_EQ(FakeExponential(BigInt(1'000'000), BigInt(1), BigInt(1)), BigInt(2'718'277));
}

// The excess follows the parent's excess and use around the target of three
// blobs; a header's blob fields are checked in order.
TEST(Eip4844, ExcessBlobGasAndHeaderFields) {
  constexpr uint64_t blob = params::BlobTxBlobGasPerBlob, target = params::BlobTxTargetBlobGasPerBlock;
  EXPECT_EQ(CalcExcessBlobGas(std::nullopt, std::nullopt), 0u);  // the fork block
  EXPECT_EQ(CalcExcessBlobGas(0, target - blob), 0u);
  EXPECT_EQ(CalcExcessBlobGas(blob, target), blob);
  EXPECT_EQ(CalcExcessBlobGas(2 * blob, 0), 0u);
  EXPECT_EQ(CalcExcessBlobGas(target, 6 * blob), 6 * blob);
  EXPECT_EQ(CalcExcessBlobGas(UINT64_MAX, UINT64_MAX), UINT64_MAX - target);

  struct Case {
    std::optional<uint64_t> excess, used;
    const char* err;  // "" when valid
  } cases[] = {
      {0, 0, ""},
      {std::nullopt, 0, "header is missing excessBlobGas"},
      {0, std::nullopt, "header is missing blobGasUsed"},
      {0, 7 * blob, "blob gas used 917504 exceeds maximum allowance 786432"},
      {0, blob + 1, "blob gas used 131073 not a multiple of blob gas per blob 131072"},
      {blob, 0, "invalid excessBlobGas: have 131072, want 0, parentExcessBlobGas 0, parentBlobDataUsed 0"},
  };
  for (const Case& c : cases) {
    const support::Error err = VerifyEIP4844Header(std::nullopt, std::nullopt, c.excess, c.used);
    EXPECT_EQ(err ? err.Text() : "", c.err);
  }
  EXPECT_TRUE(VerifyEIP4844Header(target, 2 * blob, 2 * blob, 0).IsNil());
}

}  // namespace
}  // namespace tarncore::consensus::misc
