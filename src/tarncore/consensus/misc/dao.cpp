/*
 * Moves the DAO balances by editing the state directly, without running any transaction.
 */
#include "tarncore/consensus/misc/dao.h"

#include "tarncore/params/protocol_params.h"

namespace tarncore::consensus::misc {

void ApplyDAOHardFork(core::state::StateDB& statedb) {
  const common::Address& refund = params::DAORefundContract();
  if (!statedb.Exist(refund)) statedb.CreateAccount(refund);
  for (const common::Address& addr : params::DAODrainList()) {
    // The credit comes first because it reads the balance that the next line clears.
    statedb.AddBalance(refund, statedb.GetBalance(addr));
    statedb.SetBalance(addr, support::BigInt(0));
  }
}

}  // namespace tarncore::consensus::misc
