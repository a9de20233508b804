// Block validation for import: the body against the header (uncles,
// transactions root) and the state a replay produced against the header
// (gas used, bloom, receipts root, state root). Also the gas limit a new
// block may take on a parent.
#pragma once

#include "support/big_int.h"
#include "support/error.h"
#include "tarncore/consensus/consensus.h"
#include "tarncore/core/state/statedb.h"
#include "tarncore/core/types/block.h"
#include "tarncore/core/types/receipt.h"
#include "tarncore/params/config.h"

namespace tarncore::core {

class BlockChain;

// Validates blocks for import. Implementations are called with the chain's
// insertion lock held.
class Validator {
 public:
  virtual ~Validator() = default;
  // The body checks; ErrKnownBlock for a block already imported with its
  // state, consensus::ErrUnknownAncestor when the parent or its state is
  // missing.
  virtual support::Error ValidateBody(const types::Block& block) = 0;
  // The checks of the replayed state against the header.
  virtual support::Error ValidateState(const types::Block& block, const types::Block& parent,
                                       state::StateDB& statedb, const types::Receipts& receipts,
                                       const support::BigInt& used_gas) = 0;
};

class BlockValidator final : public Validator {
 public:
  // config, bc and engine must outlive the validator.
  BlockValidator(const params::ChainConfig& config, const BlockChain& bc, const consensus::Engine& engine)
      : config_(config), bc_(bc), engine_(engine) {}

  // ErrKnownBlock; ErrUnknownAncestor; the engine's uncle errors;
  // "uncle root hash mismatch: have %x, want %x";
  // "transaction root hash mismatch: have %x, want %x";
  // from Shanghai on "missing withdrawals in block body" and
  // "withdrawals root hash mismatch (header value %x, calculated %x)",
  // before it "withdrawals present in block body"; from Cancun on
  // "blob gas used mismatch (header %v, calculated %v)".
  support::Error ValidateBody(const types::Block& block) override;
  // "invalid gas used (remote: %v local: %v)";
  // "invalid bloom (remote: %x  local: %x)";
  // "invalid receipt root hash (remote: %x local: %x)";
  // "invalid merkle root (remote: %x local: %x)";
  // from Prague on "invalid requests hash (remote: %x local: %x)".
  support::Error ValidateState(const types::Block& block, const types::Block& parent, state::StateDB& statedb,
                               const types::Receipts& receipts, const support::BigInt& used_gas) override;

 private:
  const params::ChainConfig& config_;
  const BlockChain& bc_;
  const consensus::Engine& engine_;
};

// The gas limit of a block built on parent: the parent's limit moved by
// (parent gas used × 3/2) / 1024 − (parent limit / 1024 − 1), at least
// MinGasLimit; below the process-wide target it climbs towards the target
// by at most that decay per block.
support::BigInt CalcGasLimit(const types::Block& parent);

// EIP-7934, from Osaka on: ErrBlockOversized when the block's RLP encoding
// is longer than params::MaxRLPBlockSize.
support::Error CheckBlockSize(const types::Block& block, const params::Rules& rules);

// The fields a header built on parent takes from its rule set, found from
// its number, time and difficulty (0 past the merge), which must be set: the
// base fee and at London's fork block twice the parent's gas limit (the gas
// target stays at the old limit; EIP-1559); the empty withdrawals root
// (Shanghai; NewBlock sets it from the withdrawals); no blob gas used, the
// excess blob gas from the parent's, the parent beacon block root when none
// is set yet, zero (Cancun); the requests hash of no requests (Prague). The
// fields of later rule sets are cleared, so a caller may prepare a header
// again after changing its time.
void PrepareForkFields(const params::ChainConfig& config, const types::Header& parent, types::Header& header);

}  // namespace tarncore::core
