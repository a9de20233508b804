#include "tarncore/core/tx_admission.h"

#include <gtest/gtest.h>

#include "tarncore/core/errors.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/ethdb/memory_database.h"

namespace tarncore::core {
namespace {

using support::BigInt;
using types::DynamicFeeTxType;
using types::LegacyTxType;

crypto::PrivateKey Key() {
  return *crypto::HexToECDSA("4646464646464646464646464646464646464646464646464646464646464646");
}

types::TransactionPtr Signed(uint8_t type, int64_t fee_cap, int64_t tip, int64_t value = 0) {
  types::TxData d;
  d.Type = type;
  d.ChainID = BigInt(1);
  d.Price = BigInt(fee_cap);
  d.TipCap = type == DynamicFeeTxType ? BigInt(tip) : BigInt();
  d.GasLimit = BigInt(21000);
  d.Recipient = common::Address{};
  d.Amount = BigInt(value);
  return *types::SignTx(types::Transaction(std::move(d)), *types::NewLondonSigner(BigInt(1)), Key());
}

// The fee market's part of admission under London: the floor is on the
// tip, the fee cap must reach the base fee of the block being built, and the
// balance must cover gas × fee cap + value.
TEST(TxAdmission, FeeRulesUnderLondon) {
  ethdb::MemDatabase db;
  auto st = *state::StateDB::New(common::Hash{}, &db);
  const common::Address from = crypto::PubkeyToAddress(Key().pub);
  // Enough for 21000 gas at a fee cap of 100 and a value of 5, no more.
  st->SetBalance(from, BigInt(21000 * 100 + 5));
  params::Rules rules{.fork = params::Fork::London, .IsEIP155 = true, .ChainId = BigInt(1)};
  const BigInt floor(3), base_fee(50);

  struct Case {
    const char* name;
    types::TransactionPtr tx;
    const support::ErrorDef* want;  // null: admitted
  };
  const Case cases[] = {
      {"tip at the floor, fee cap above the base fee", Signed(DynamicFeeTxType, 100, 3), nullptr},
      {"tip below the floor, however high the fee cap", Signed(DynamicFeeTxType, 100, 2), &ErrUnderpriced},
      {"legacy price below the floor", Signed(LegacyTxType, 2, 0), &ErrUnderpriced},
      {"tip above the fee cap", Signed(DynamicFeeTxType, 40, 41), &ErrTipAboveFeeCap},
      {"fee cap equal to the base fee", Signed(DynamicFeeTxType, 50, 3), nullptr},
      {"fee cap one below the base fee", Signed(DynamicFeeTxType, 49, 3), &ErrFeeCapTooLow},
      {"legacy price below the base fee", Signed(LegacyTxType, 49, 0), &ErrFeeCapTooLow},
      {"balance exactly gas × fee cap + value", Signed(DynamicFeeTxType, 100, 3, 5), nullptr},
      {"one wei more than the balance", Signed(DynamicFeeTxType, 100, 3, 6), &ErrInsufficientFunds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Admission a = AdmitTx(*c.tx, types::TxSigner(*c.tx), [&] { return st.get(); }, BigInt(1'000'000), rules,
                                {.priceFloor = &floor, .baseFee = &base_fee});
    if (c.want == nullptr) {
      EXPECT_FALSE(a.err) << a.err.Text();
    } else {
      EXPECT_TRUE(support::Is(a.err, *c.want)) << a.err.Text();
    }
  }

  // The refusal names both figures.
  const Admission low = AdmitTx(*Signed(DynamicFeeTxType, 49, 3), types::TxSigner(*Signed(DynamicFeeTxType, 49, 3)),
                                [&] { return st.get(); }, BigInt(1'000'000), rules, {.baseFee = &base_fee});
  EXPECT_EQ(low.err.Text(), "max fee per gas less than block base fee: maxFeePerGas: 49, baseFee: 50");
  // Without a base fee (before London) there is nothing to reach.
  const Admission before = AdmitTx(*Signed(LegacyTxType, 1, 0), types::TxSigner(*Signed(LegacyTxType, 1, 0)),
                                   [&] { return st.get(); }, BigInt(1'000'000), rules, {});
  EXPECT_FALSE(before.err) << before.err.Text();
}

}  // namespace
}  // namespace tarncore::core
