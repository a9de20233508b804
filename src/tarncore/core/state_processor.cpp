/*
 * Applies the fork change and system calls, then the transactions, which share one gas pool and
 * one running gas total, and last hands the engine the collected receipts.
 */
#include "tarncore/core/state_processor.h"

#include "tarncore/consensus/misc/dao.h"
#include "tarncore/core/blockchain.h"
#include "tarncore/core/gas_pool.h"
#include "tarncore/core/state_transition.h"
#include "tarncore/core/system_calls.h"
#include "tarncore/core/types/header_rules.h"

namespace tarncore::core {

ProcessResult StateProcessor::Process(const types::Block& block, state::StateDB& statedb, const vm::Config& cfg) {
  ProcessResult out;
  types::Header header = block.GetHeader();
  GasPool gp;
  // Each transaction buys its gas limit here and returns what it leaves: with 100 in the pool and
  // 30 used by the first, the second may ask for at most 70.
  gp.AddGas(block.GasLimit());

  if (config_.DAOForkSupport && config_.DAOForkBlock.has_value() && *config_.DAOForkBlock == block.Number()) {
    consensus::misc::ApplyDAOHardFork(statedb);
  }
  ApplySystemCalls(config_, types::HeaderRules(config_, header), header, &bc_, statedb, cfg);
  const common::Hash block_hash = block.Hash();
  const types::Transactions& txs = block.Transactions();
  out.receipts.reserve(txs.size());
  for (size_t i = 0; i < txs.size(); ++i) {
    // Must precede the run, since logs are stamped with this index and the receipt fetches them by
    // this hash.
    statedb.Prepare(txs[i]->Hash(), block_hash, static_cast<int>(i));
    TransactionResult r = ApplyTransaction(config_, &bc_, std::nullopt, gp, statedb, header, *txs[i],
                                           out.used_gas, cfg);
    // Code that runs out of gas sets vm_err instead and still gets a receipt.
    if (r.err) return ProcessResult{{}, {}, {}, r.err};
    out.logs.insert(out.logs.end(), r.receipt->Logs.begin(), r.receipt->Logs.end());
    out.receipts.push_back(std::move(r.receipt));
  }
  engine_.Finalize(bc_, header, statedb, txs, block.Uncles(), out.receipts, block.Withdrawals());
  return out;
}

}  // namespace tarncore::core
