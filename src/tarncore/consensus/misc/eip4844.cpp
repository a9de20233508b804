#include "tarncore/consensus/misc/eip4844.h"

#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {

support::BigInt FakeExponential(const support::BigInt& factor, const support::BigInt& numerator,
                                const support::BigInt& denominator) {
  support::BigInt output;
  support::BigInt accum = factor * denominator;
  for (uint64_t i = 1; accum.Sign() > 0; ++i) {
    output += accum;
    accum = (accum * numerator).Quo(denominator * support::BigInt::FromUint64(i));
  }
  return output.Quo(denominator);
}

support::BigInt CalcBlobFee(uint64_t excess_blob_gas) {
  return FakeExponential(support::BigInt::FromUint64(params::MinBlobGasPrice),
                         support::BigInt::FromUint64(excess_blob_gas),
                         support::BigInt::FromUint64(params::BlobGasPriceUpdateFraction));
}

}  // namespace tarncore::consensus::misc
