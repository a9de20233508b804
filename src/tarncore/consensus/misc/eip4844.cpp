/*
 * Prices blob gas and checks the blob fields of a header. The excess carries over from block to
 * block: each one's value follows from its parent's excess and usage, and the price grows
 * exponentially with it.
 */
#include "tarncore/consensus/misc/eip4844.h"

#include "support/go_format.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {

// Approximates factor · e^(numerator / denominator) by summing Taylor terms scaled by denominator,
// which must not be 0. With 1, 2 and 1 the terms are 1, 2, 2 and 1, so the result is 6.
support::BigInt FakeExponential(const support::BigInt& factor, const support::BigInt& numerator,
                                const support::BigInt& denominator) {
  support::BigInt output;
  support::BigInt accum = factor * denominator;
  // Dividing by i builds the factorial step by step, and truncation brings the term to 0, which
  // ends the loop.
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

// A parent without the fields counts as 0 for both. Usage up to the target is absorbed, and only
// the rest is carried on.
uint64_t CalcExcessBlobGas(std::optional<uint64_t> parent_excess, std::optional<uint64_t> parent_used) {
  // Both are bounded by the block rules far below 2^63; saturate all the same.
  const uint64_t excess = parent_excess.value_or(0), used = parent_used.value_or(0);
  const uint64_t sum = excess > UINT64_MAX - used ? UINT64_MAX : excess + used;
  return sum < params::BlobTxTargetBlobGasPerBlock ? 0 : sum - params::BlobTxTargetBlobGasPerBlock;
}

support::Error VerifyEIP4844Header(std::optional<uint64_t> parent_excess, std::optional<uint64_t> parent_used,
                                   std::optional<uint64_t> excess, std::optional<uint64_t> used) {
  // Both presence checks come first because the later ones dereference the values.
  if (!excess) return support::Error::New("header is missing excessBlobGas");
  if (!used) return support::Error::New("header is missing blobGasUsed");
  if (*used > params::MaxBlobGasPerBlock) {
    return support::Errorf("blob gas used %d exceeds maximum allowance %d", *used, params::MaxBlobGasPerBlock);
  }
  if (*used % params::BlobTxBlobGasPerBlob != 0) {
    return support::Errorf("blob gas used %d not a multiple of blob gas per blob %d", *used,
                           params::BlobTxBlobGasPerBlob);
  }
  const uint64_t want = CalcExcessBlobGas(parent_excess, parent_used);
  if (*excess != want) {
    return support::Errorf("invalid excessBlobGas: have %d, want %d, parentExcessBlobGas %d, parentBlobDataUsed %d",
                           *excess, want, parent_excess.value_or(0), parent_used.value_or(0));
  }
  return {};
}

}  // namespace tarncore::consensus::misc
