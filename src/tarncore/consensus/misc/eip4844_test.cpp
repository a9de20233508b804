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

}  // namespace
}  // namespace tarncore::consensus::misc
