/*
 * Checks a block for import in two stages and fills in the fields of new headers that depend on
 * the active rule set. ValidateBody compares the block's contents with its header before any
 * replay; ValidateState then compares the gas, receipts and state that the replay produced with
 * the same header. Both return at the first mismatch, so the order of the checks decides which
 * error a caller sees. CalcGasLimit and PrepareForkFields serve block building, and the latter
 * writes the same blob gas and requests values that the two checks demand.
 */
#include "tarncore/core/block_validator.h"

#include <algorithm>

#include "support/go_format.h"
#include "tarncore/core/types/fee_market.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/errors.h"
#include "tarncore/consensus/misc/eip4844.h"
#include "tarncore/core/types/derive_sha.h"
#include "tarncore/core/types/header_rules.h"
#include "tarncore/params/protocol_params.h"

namespace tarncore::core {

using support::BigInt;

// A block of exactly MaxRLPBlockSize bytes passes, and before Osaka the length is not even
// computed.
support::Error CheckBlockSize(const types::Block& block, const params::Rules& rules) {
  if (!rules.IsOsaka()) return {};
  const size_t size = block.RlpLength();
  if (size <= params::MaxRLPBlockSize) return {};
  return support::Error::Wrap(
      support::GoFormat("%s: %d bytes, cap %d", ErrBlockOversized.text, size, params::MaxRLPBlockSize),
      ErrBlockOversized);
}

support::Error BlockValidator::ValidateBody(const types::Block& block) {
  // A block stored without its state doesn't count as known, so it goes on through the checks and
  // can be replayed.
  if (bc_.HasBlockAndState(block.Hash(), block.NumberU64())) return ErrKnownBlock;
  if (support::Error err = CheckBlockSize(block, types::HeaderRules(config_, block.header()))) return err;
  // The test for number 0 comes first because NumberU64() - 1 would wrap around to the largest
  // uint64_t.
  if (block.NumberU64() == 0 || !bc_.HasBlockAndState(block.ParentHash(), block.NumberU64() - 1)) {
    return consensus::ErrUnknownAncestor;
  }
  if (support::Error err = engine_.VerifyUncles(bc_, block)) return err;
  const types::Header& header = block.header();
  if (const common::Hash hash = types::CalcUncleHash(block.Uncles()); hash != header.UncleHash) {
    return support::Errorf("uncle root hash mismatch: have %x, want %x", hash, header.UncleHash);
  }
  if (const common::Hash hash = types::DeriveSha(block.Transactions()); hash != header.TxHash) {
    return support::Errorf("transaction root hash mismatch: have %x, want %x", hash, header.TxHash);
  }
  const params::Rules rules = types::HeaderRules(config_, header);
  if (rules.IsShanghai()) {
    if (!block.Withdrawals()) return support::Error::New("missing withdrawals in block body");
    const common::Hash hash = types::DeriveSha(*block.Withdrawals());
    // A header without the field fails like one with a wrong hash, and the error then shows the
    // zero hash as its value.
    if (!header.WithdrawalsHash || hash != *header.WithdrawalsHash) {
      return support::Errorf("withdrawals root hash mismatch (header value %x, calculated %x)",
                             header.WithdrawalsHash.value_or(common::Hash()), hash);
    }
  } else if (block.Withdrawals()) {
    return support::Error::New("withdrawals present in block body");
  }
  // Blob transactions are not taken on this chain (they do not decode), so
  // a block's blobs use no gas.
  if (rules.IsCancun() && header.BlobGasUsed.value_or(0) != 0) {
    // The header's value is present here, since an absent one counts as 0 and never reaches this
    // return.
    return support::Errorf("blob gas used mismatch (header %v, calculated %v)", *header.BlobGasUsed, 0);
  }
  return {};
}

// The parent is unused here; receipts, used_gas and statedb must all come from replaying this very
// block.
support::Error BlockValidator::ValidateState(const types::Block& block, const types::Block&,
                                             state::StateDB& statedb, const types::Receipts& receipts,
                                             const BigInt& used_gas) {
  const types::Header& header = block.header();
  if (block.GasUsed() != used_gas) {
    return support::Errorf("invalid gas used (remote: %v local: %v)", block.GasUsed(), used_gas);
  }
  if (const types::Bloom bloom = types::CreateBloom(receipts); bloom != header.Bloom) {
    return support::Errorf("invalid bloom (remote: %x  local: %x)", header.Bloom, bloom);
  }
  if (const common::Hash root = types::DeriveSha(receipts); root != header.ReceiptHash) {
    return support::Errorf("invalid receipt root hash (remote: %x local: %x)", header.ReceiptHash, root);
  }
  // The root comes after the gas, bloom and receipt checks, so a mismatch there returns before it
  // is computed. EIP-158 removes empty accounts, so the root depends on whether it is active at
  // this number.
  if (const common::Hash root = statedb.IntermediateRoot(config_.IsEIP158(header.Number)); root != header.Root) {
    return support::Errorf("invalid merkle root (remote: %x local: %x)", header.Root, root);
  }
  // EIP-7685: no requests come from this chain's consensus.
  if (types::HeaderRules(config_, header).IsPrague() && header.RequestsHash != types::EmptyRequestsHash) {
    // An absent hash compares unequal too, and is printed as the zero hash.
    return support::Errorf("invalid requests hash (remote: %x local: %x)",
                           header.RequestsHash.value_or(common::Hash()), types::EmptyRequestsHash);
  }
  return {};
}

BigInt CalcGasLimit(const types::Block& parent) {
  const BigInt divisor(params::GasLimitBoundDivisor);
  // With a divisor of 1024, a parent limit of 8,192,000 and 4,096,000 gas used, contrib is 6000
  // and decay 7999, giving 8,190,001.
  const BigInt contrib = (parent.GasUsed() * BigInt(3)).Quo(BigInt(2)).Quo(divisor);
  // The 1 taken off keeps a full upward step strictly below parent limit / divisor.
  const BigInt decay = parent.GasLimit().Quo(divisor) - BigInt(1);
  BigInt limit = parent.GasLimit() - decay + contrib;
  if (limit < BigInt(params::MinGasLimit)) limit = BigInt(params::MinGasLimit);
  const BigInt target = BigInt::FromUint64(params::TargetGasLimit());
  // This replaces the usage-based result: in the example above, a target of 9,000,000 gives
  // 8,199,999 and one of 8,195,000 gives the target itself.
  if (limit < target) limit = std::min(parent.GasLimit() + decay, target);
  return limit;
}

void PrepareForkFields(const params::ChainConfig& config, const types::Header& parent, types::Header& header) {
  const params::Rules rules = types::HeaderRules(config, header);
  header.BaseFee.reset();
  if (rules.IsLondon()) {
    header.BaseFee = types::NextBaseFee(config, parent);
    // Overwrites any gas limit set earlier, but only when the parent precedes London, so a caller
    // using CalcGasLimit must store its result before this call.
    if (!config.IsLondon(parent.Number)) header.GasLimit = types::ParentGasLimit(config, parent);
  }
  header.WithdrawalsHash = rules.IsShanghai() ? std::optional(types::EmptyRootHash) : std::nullopt;
  if (rules.IsCancun()) {
    header.BlobGasUsed = 0;
    header.ExcessBlobGas = consensus::misc::CalcExcessBlobGas(parent.ExcessBlobGas, parent.BlobGasUsed);
    // A root already set survives repeated calls, unlike the other fields, which are derived
    // afresh.
    if (!header.ParentBeaconRoot) header.ParentBeaconRoot = common::Hash();
  } else {
    header.BlobGasUsed.reset();
    header.ExcessBlobGas.reset();
    header.ParentBeaconRoot.reset();
  }
  header.RequestsHash = rules.IsPrague() ? std::optional(types::EmptyRequestsHash) : std::nullopt;
}

}  // namespace tarncore::core
