/*
 * Checks and moves account balances as arbitrary-precision integers; the move does not look at the
 * sender's funds, so a caller runs the check first.
 */
#include "tarncore/core/vm/transfer.h"

#include "support/big_int.h"
#include "tarncore/core/vm/evm.h"

namespace tarncore::core::vm {

namespace {

// Initialised once, on first use, so transfers of nothing share one constant.
const support::BigInt& Zero() {
  static const support::BigInt zero;
  return zero;
}

}  // namespace

bool CanTransfer(StateDB& db, const common::Address& addr, const support::Uint256& amount) {
  if (amount.IsZero()) return true;
  // Balances may exceed 2^256 only in a hand-made genesis; compare exactly.
  return db.GetBalance(addr) >= WordToBig(amount);
}

void Transfer(StateDB& db, const common::Address& sender, const common::Address& recipient,
              const support::Uint256& amount) {
  if (amount.IsZero()) {
    db.SubBalance(sender, Zero());
    db.AddBalance(recipient, Zero());
    return;
  }
  // Converted once, so the same number is debited and credited.
  const support::BigInt value = WordToBig(amount);
  db.SubBalance(sender, value);
  db.AddBalance(recipient, value);
}

}  // namespace tarncore::core::vm
