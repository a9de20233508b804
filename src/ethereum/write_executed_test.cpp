// Storing a block from its single execution in the block in progress must
// leave exactly what importing it (and so executing it again) leaves: the
// same keys and values in the store and the same events.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "ethereum/testutil_chain.h"
#include "support/go_format.h"
#include "tarncore/core/chain_events.h"

namespace ethereum {
namespace {

using support::BigInt;
using testutil::ChainFixture;
using EventPtr = tarncore::event::TypeMuxSubscription::EventPtr;

std::string Describe(const std::vector<core::types::LogPtr>& logs) {
  std::string out;
  for (const auto& l : logs) out += support::GoFormat("%v n=%d i=%d;", l->String(), l->BlockNumber, l->Index);
  return out;
}

// The events posted so far, as text, in order.
std::vector<std::string> Drain(tarncore::event::TypeMuxSubscription& sub) {
  std::vector<std::string> out;
  while (auto ev = sub.Chan().RecvFor(std::chrono::milliseconds(100))) {
    if (auto* e = (*ev)->As<core::ChainEvent>()) {
      out.push_back(support::GoFormat("chain %x %s", e->Hash, Describe(e->Logs)));
    } else if (auto* h = (*ev)->As<core::ChainHeadEvent>()) {
      out.push_back(support::GoFormat("head %x", h->Block->Hash()));
    } else if (auto* l = (*ev)->As<core::ChainLogsEvent>()) {
      out.push_back("logs " + Describe(*l));
    }
  }
  return out;
}

TEST(WriteExecutedBlockTest, StoresWhatImportStores) {
  ChainFixture executed;  // blocks built and stored by the block in progress
  ChainFixture imported;  // the same blocks imported, so executed again
  auto sub_executed = executed.mux.Subscribe<core::ChainLogsEvent, core::ChainHeadEvent, core::ChainEvent>();
  auto sub_imported = imported.mux.Subscribe<core::ChainLogsEvent, core::ChainHeadEvent, core::ChainEvent>();

  // Creation code that logs once and leaves the one-byte contract STOP.
  const std::vector<uint8_t> init = {0x60, 0x00, 0x60, 0x00, 0xa0, 0x60, 0x01, 0x60, 0x00, 0xf3};
  std::mt19937_64 rng(7);
  uint64_t nonces[3] = {0, 0, 0};
  for (uint64_t number = 1; number <= 12; ++number) {
    SCOPED_TRACE(number);
    ASSERT_FALSE(executed.backend->BeginBlock(1000 + number * 5, 8));
    const size_t n = rng() % 8;
    for (size_t i = 0; i < n; ++i) {
      const size_t from = rng() % 2;
      core::types::TransactionPtr tx;
      switch (rng() % 5) {
        case 0: tx = executed.Transfer(from, nonces[from], executed.Addr(rng() % 3), BigInt::FromUint64(rng() % 1000)); break;
        case 1: tx = executed.Create(from, nonces[from], init, 100000); break;
        case 2: tx = executed.Transfer(from, nonces[from], testutil::kLogger, BigInt(0), 30000); break;
        case 3: tx = executed.Transfer(from, nonces[from], testutil::kFailer, BigInt(5), 40000); break;
        default:  // refused: a nonce from the future, so it is in no block
          tx = executed.Transfer(from, nonces[from] + 1, executed.Addr(2), BigInt(1));
          EXPECT_TRUE(executed.backend->DeliverTx(tx));
          continue;
      }
      ASSERT_FALSE(executed.backend->DeliverTx(tx));
      ++nonces[from];
    }
    ASSERT_FALSE(executed.backend->EndBlock());
    auto hash = executed.backend->Commit(common::Address());
    ASSERT_TRUE(hash) << hash.error().Text();

    const core::types::BlockPtr block = executed.chain->CurrentBlock();
    auto r = imported.chain->InsertChain({block});
    ASSERT_FALSE(r.err) << r.err.Text();
    ASSERT_EQ(imported.chain->CurrentBlock()->Hash(), *hash);
    EXPECT_EQ(Drain(*sub_executed), Drain(*sub_imported));
  }

  const auto keys = executed.db.Keys();
  ASSERT_EQ(keys.size(), imported.db.Len());
  for (const auto& key : keys) {
    auto want = imported.db.Get(key);
    ASSERT_TRUE(want) << "missing after import: " << support::GoFormat("%x", key);
    EXPECT_EQ(*executed.db.Get(key), *want) << support::GoFormat("%x", key);
  }
}

}  // namespace
}  // namespace ethereum
