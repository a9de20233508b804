#include "tarncore/core/tx_admission.h"

#include <gtest/gtest.h>

#include "tarncore/core/errors.h"
#include "tarncore/core/types/transaction_signing.h"
#include "tarncore/crypto/crypto.h"
#include "tarncore/core/testutil_tx_pool.h"
#include "tarncore/ethdb/memory_database.h"
#include "tarncore/params/protocol_params.h"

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

// EIP-3860: from Shanghai on a creation's init code over the limit is
// refused before anything else is read; at the limit it pays 2 gas a word
// on top of the data's price.
TEST(TxAdmission, InitCodeLimitFromShanghai) {
  const testutil::TestAccounts acc(1);
  ethdb::MemDatabase db;
  auto state = state::StateDB::New(common::Hash(), &db).value();
  state->AddBalance(acc.addrs[0], support::BigInt(1'000'000'000'000));
  const AdmissionState open = [&]() -> support::Result<state::StateDB*> { return state.get(); };
  const auto creation = [&](size_t size, uint64_t gas) {
    auto tx = types::NewContractCreation(0, support::BigInt(0), support::BigInt::FromUint64(gas), support::BigInt(1),
                                         std::vector<uint8_t>(size, 0));
    return types::SignTx(*tx, *acc.signer, acc.keys[0]).value();
  };
  params::Rules berlin, shanghai;
  berlin.fork = params::Fork::Berlin;
  shanghai.fork = params::Fork::Shanghai;
  const support::BigInt gas_left(100'000'000);
  const auto admit = [&](const types::TransactionPtr& tx, const params::Rules& rules) {
    return AdmitTx(*tx, acc.signer, open, gas_left, rules, {}).err;
  };

  const uint64_t at_limit_gas = 53000 + params::MaxInitCodeSize * 4;  // zero bytes, 4 each
  const uint64_t words = params::MaxInitCodeSize / 32;
  EXPECT_FALSE(admit(creation(params::MaxInitCodeSize, at_limit_gas), berlin));
  EXPECT_EQ(admit(creation(params::MaxInitCodeSize, at_limit_gas), shanghai), ErrIntrinsicGas);
  EXPECT_FALSE(admit(creation(params::MaxInitCodeSize, at_limit_gas + 2 * words), shanghai));
  const auto over = admit(creation(params::MaxInitCodeSize + 1, 10'000'000), shanghai);
  EXPECT_TRUE(support::Is(over, ErrMaxInitCodeSizeExceeded)) << over.Text();
  EXPECT_FALSE(admit(creation(params::MaxInitCodeSize + 1, 10'000'000), berlin));
}

// EIP-7825's cap from Osaka, checked before the signature or the state is
// read; EIP-7623's floor from Prague, after the intrinsic gas.
TEST(TxAdmission, GasCapFromOsakaAndDataFloorFromPrague) {
  const testutil::TestAccounts acc(1);
  ethdb::MemDatabase db;
  auto state = state::StateDB::New(common::Hash(), &db).value();
  state->AddBalance(acc.addrs[0], BigInt(1'000'000'000'000));
  bool opened = false;
  const AdmissionState open = [&]() -> support::Result<state::StateDB*> {
    opened = true;
    return state.get();
  };
  const auto call = [&](uint64_t gas, std::vector<uint8_t> data) {
    auto tx = types::NewTransaction(0, common::Address{}, BigInt(0), BigInt::FromUint64(gas), BigInt(1), std::move(data));
    return types::SignTx(*tx, *acc.signer, acc.keys[0]).value();
  };
  const std::vector<uint8_t> data(10, 1);  // intrinsic 21160, floor 21400
  struct Case {
    const char* name;
    params::Fork fork;
    types::TransactionPtr tx;
    const support::ErrorDef* want;  // null: admitted
  };
  const Case cases[] = {
      {"at the cap", params::Fork::Osaka, call(params::MaxTxGas, {}), nullptr},
      {"above the cap", params::Fork::Osaka, call(params::MaxTxGas + 1, {}), &ErrTxGasLimitTooHigh},
      {"above the cap before Osaka", params::Fork::Prague, call(params::MaxTxGas + 1, {}), nullptr},
      {"the intrinsic gas before Prague", params::Fork::Cancun, call(21160, data), nullptr},
      {"the intrinsic gas from Prague", params::Fork::Prague, call(21160, data), &ErrFloorDataGas},
      {"the floor from Prague", params::Fork::Prague, call(21400, data), nullptr},
      {"below the intrinsic gas", params::Fork::Prague, call(21159, data), &ErrIntrinsicGas},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    opened = false;
    params::Rules rules;
    rules.fork = c.fork;
    const Admission a = AdmitTx(*c.tx, acc.signer, open, BigInt(100'000'000), rules, {});
    if (c.want == nullptr) {
      EXPECT_FALSE(a.err) << a.err.Text();
    } else {
      EXPECT_TRUE(support::Is(a.err, *c.want)) << a.err.Text();
    }
    if (c.want == &ErrTxGasLimitTooHigh) {
      EXPECT_FALSE(opened);
    }
  }
}

// EIP-7702's part of admission: the type from Prague on, a recipient and at
// least one authorization, 25000 intrinsic gas per authorization, and a
// delegated sender admitted where other code is not.
TEST(TxAdmission, SetCodeTransactions) {
  ethdb::MemDatabase db;
  auto st = *state::StateDB::New(common::Hash{}, &db);
  const common::Address from = crypto::PubkeyToAddress(Key().pub);
  st->SetBalance(from, BigInt(1'000'000'000));
  params::Rules prague{.fork = params::Fork::Prague, .IsEIP155 = true, .ChainId = BigInt(1)};
  params::Rules cancun = prague;
  cancun.fork = params::Fork::Cancun;

  const auto set_code = [](size_t authorizations, uint64_t gas) {
    types::TxData d;
    d.Type = types::SetCodeTxType;
    d.ChainID = BigInt(1);
    d.Price = BigInt(10);
    d.TipCap = BigInt(1);
    d.GasLimit = BigInt::FromUint64(gas);
    d.Recipient = common::Address{};
    d.AuthList.resize(authorizations);
    return *types::SignTx(types::Transaction(std::move(d)), *types::NewPragueSigner(BigInt(1)), Key());
  };
  const auto admit = [&](const types::TransactionPtr& tx, const params::Rules& rules) {
    return AdmitTx(*tx, types::TxSigner(*tx), [&] { return st.get(); }, BigInt(1'000'000), rules, {}).err;
  };
  const support::Error before = admit(set_code(1, 46000), cancun);
  EXPECT_EQ(before.Text(), "transaction type 4 not supported before Prague");
  EXPECT_TRUE(support::Is(before, types::ErrTxTypeNotSupported));
  EXPECT_FALSE(admit(set_code(2, 21000 + 2 * params::PerEmptyAccountCost), prague));
  EXPECT_EQ(admit(set_code(2, 21000 + 2 * params::PerEmptyAccountCost - 1), prague), ErrIntrinsicGas);
  EXPECT_EQ(admit(set_code(0, 21000), prague), ErrEmptyAuthList);

  // A sender whose code is a delegation designator sends; one with any
  // other code does not.
  st->SetCode(from, types::AddressToDelegation(common::HexToAddress("0x00000000000000000000000000000000000000aa")));
  EXPECT_FALSE(admit(set_code(1, 46000), prague));
  EXPECT_EQ(admit(Signed(DynamicFeeTxType, 10, 1), cancun), ErrSenderNoEOA);
  st->SetCode(from, {0x60, 0x00});
  EXPECT_EQ(admit(set_code(1, 46000), prague), ErrSenderNoEOA);
}

}  // namespace
}  // namespace tarncore::core
