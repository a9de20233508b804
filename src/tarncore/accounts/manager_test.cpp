/*
 * Runs a Manager over in-memory wallets and back ends to check merging, lookups, event forwarding
 * and reads that follow an event at once. Each FakeBackend hands out a fixed list and exposes its
 * feed, so a test plays the back end by sending events there. They pass through the manager's
 * queue and update thread, which is why the tests wait on a sink with a timeout or rely on the
 * wait inside the manager's reads.
 */
#include "tarncore/accounts/manager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarncore/accounts/errors.h"

namespace tarncore::accounts {
namespace {

using namespace std::chrono_literals;

// A wallet with one account, told apart by the last address byte. Signing and Derive fail with
// ErrNotSupported; the manager's lookups need just URL and Contains.
class FakeWallet final : public Wallet {
 public:
  FakeWallet(std::string path, uint8_t addr) : url_{"fake", std::move(path)} { account_.Address[19] = addr; }
  accounts::URL URL() const override { return url_; }
  std::string Status() const override { return "ok"; }
  support::Error Open(std::string_view) override { return {}; }
  support::Error Close() override { return {}; }
  std::vector<Account> Accounts() const override { return {account_}; }
  // The URL in the account is ignored, so two wallets with equal addresses both match and Find has
  // to choose by order.
  bool Contains(const Account& a) const override { return a.Address == account_.Address; }
  support::Result<Account> Derive(const DerivationPath&, bool) override { return support::Fail(ErrNotSupported); }
  void SelfDerive(const DerivationPath&, ChainStateReader*) override {}
  support::Result<std::vector<uint8_t>> SignHash(const Account&, std::span<const uint8_t>) override {
    return support::Fail(ErrNotSupported);
  }
  support::Result<std::vector<uint8_t>> SignHashWithPassphrase(const Account&, std::string_view,
                                                               std::span<const uint8_t>) override {
    return support::Fail(ErrNotSupported);
  }
  support::Result<core::types::TransactionPtr> SignTx(const Account&, const core::types::Transaction&,
                                                      const std::optional<support::BigInt>&) override {
    return support::Fail(ErrNotSupported);
  }
  support::Result<core::types::TransactionPtr> SignTxWithPassphrase(const Account&, std::string_view,
                                                                    const core::types::Transaction&,
                                                                    const std::optional<support::BigInt>&) override {
    return support::Fail(ErrNotSupported);
  }
  Account account() const { return account_; }

 private:
  accounts::URL url_;
  Account account_;
};

class FakeBackend : public Backend {
 public:
  explicit FakeBackend(std::vector<WalletPtr> wallets) : wallets_(std::move(wallets)) {}
  // Events sent on feed do not change this list; the manager has to track them itself.
  std::vector<WalletPtr> Wallets() override { return wallets_; }
  std::shared_ptr<event::Subscription> Subscribe(std::shared_ptr<WalletEventChan> sink) override {
    return feed.Subscribe(std::move(sink));
  }
  event::Feed<WalletEvent> feed;

 private:
  std::vector<WalletPtr> wallets_;
};

// Adds no behaviour; a distinct dynamic type is all that the lookup by type needs.
class OtherBackend final : public FakeBackend {
 public:
  using FakeBackend::FakeBackend;
};

std::vector<std::string> Paths(const std::vector<WalletPtr>& wallets) {
  std::vector<std::string> out;
  for (const auto& w : wallets) out.push_back(w->URL().Path);
  return out;
}

TEST(Manager, MergesBackendsAndLooksUpWallets) {
  auto c = std::make_shared<FakeWallet>("c", 3);
  auto a = std::make_shared<FakeWallet>("a", 1);
  auto b = std::make_shared<FakeWallet>("b", 2);
  auto b2 = std::make_shared<FakeWallet>("b2", 2);  // the same account as b, later in URL order
  auto first = std::make_shared<FakeBackend>(std::vector<WalletPtr>{a, c});
  auto second = std::make_shared<OtherBackend>(std::vector<WalletPtr>{b, b2});
  Manager am({first, second});

  // The back ends hold a, c and b, b2, so the sorted result has to interleave them.
  EXPECT_EQ(Paths(am.Wallets()), (std::vector<std::string>{"a", "b", "b2", "c"}));
  // OtherBackend derives from FakeBackend yet is not counted, because the manager files back ends
  // under their exact type.
  EXPECT_EQ(am.Backends<FakeBackend>().size(), 1u);
  EXPECT_EQ(am.Backends<OtherBackend>().front().get(), second.get());

  auto found = am.Wallet("fake://b2");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->get(), b2.get());
  // zz sorts after the four wallets, so this covers a search that stops at the end of the list.
  EXPECT_EQ(am.Wallet("fake://zz").error(), ErrUnknownWallet);
  EXPECT_EQ(am.Wallet("no scheme").error(), ErrSchemeMissing);

  auto by_account = am.Find(b2->account());
  ASSERT_TRUE(by_account);
  EXPECT_EQ(by_account->get(), b.get());  // the first in URL order
  Account stranger;
  stranger.Address[0] = 9;
  EXPECT_EQ(am.Find(stranger).error(), ErrUnknownAccount);
}

TEST(Manager, AppliesAndForwardsWalletEvents) {
  auto backend = std::make_shared<FakeBackend>(std::vector<WalletPtr>{std::make_shared<FakeWallet>("m", 1)});
  Manager am({backend});
  // Room for 8 events, more than the test sends, so forwarding does not block the update thread.
  auto sink = std::make_shared<WalletEventChan>(8);
  auto sub = am.Subscribe(sink);

  auto arriving = std::make_shared<FakeWallet>("a", 2);
  backend->feed.Send(WalletEvent{arriving, true});
  auto ev = sink->RecvFor(5s);
  ASSERT_TRUE(ev);
  EXPECT_TRUE(ev->Arrive);
  EXPECT_EQ(ev->Wallet.get(), arriving.get());
  // The list is changed before the event is forwarded, so once the sink has it this read must show
  // a before m.
  EXPECT_EQ(Paths(am.Wallets()), (std::vector<std::string>{"a", "m"}));

  // A new object with the same URL: removal goes by URL, not by pointer.
  backend->feed.Send(WalletEvent{std::make_shared<FakeWallet>("m", 1), false});
  ev = sink->RecvFor(5s);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->Arrive);
  EXPECT_EQ(Paths(am.Wallets()), (std::vector<std::string>{"a"}));

  sub->Unsubscribe();
  am.Close();
  // After Close the back end has no subscriber left.
  EXPECT_EQ(backend->feed.Send(WalletEvent{arriving, true}), 0);
}

// A back end announces a wallet (a key store does so before its import
// returns); the very next read must see it, not the list from before.
TEST(Manager, ReadsSeeEveryEventSentBeforeThem) {
  auto backend = std::make_shared<FakeBackend>(std::vector<WalletPtr>{});
  Manager am({backend});
  for (uint8_t i = 1; i <= 200; ++i) {
    // Adding 1000 keeps the paths at four digits, 1001 to 1200, so text order matches numeric
    // order.
    auto w = std::make_shared<FakeWallet>(std::to_string(1000 + i), i);
    backend->feed.Send(WalletEvent{w, true});
    ASSERT_TRUE(am.Find(w->account())) << "wallet " << int(i);
    // Earlier rounds each leave one wallet behind, so round i must list exactly i.
    ASSERT_EQ(am.Wallets().size(), i);
    // The departure and the new arrival leave the wallet listed; a read that saw just the first of
    // them would fail to find it.
    backend->feed.Send(WalletEvent{w, false});
    backend->feed.Send(WalletEvent{w, true});
    ASSERT_TRUE(am.Wallet("fake://" + std::to_string(1000 + i))) << "wallet " << int(i);
  }
}

}  // namespace
}  // namespace tarncore::accounts
