/*
 * Exercises Chan with real threads: the rendezvous hand-off, non-waiting sends, closing,
 * cancelling and contention. Short sleeps give a sender time to block first. Joining it then fixes
 * the order before the final checks.
 */
#include "support/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace support {
namespace {

using namespace std::chrono_literals;

TEST(Chan, RendezvousSendWaitsForReceiver) {
  Chan<int> ch;
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch.Send(1));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(ch.sent(), 0u);  // offered, not yet taken
  EXPECT_EQ(ch.Recv(), 1);
  sender.join();
  EXPECT_TRUE(sent.load());
  EXPECT_EQ(ch.sent(), 1u);
}

TEST(Chan, TrySendNeedsAWaitingReceiverOrRoom) {
  Chan<int> rendezvous;
  // With capacity 0 and nobody in Recv, there is no one to hand the value to.
  EXPECT_FALSE(rendezvous.TrySend(1));
  Chan<int> buffered(2);
  EXPECT_TRUE(buffered.TrySend(1));
  EXPECT_TRUE(buffered.TrySend(2));
  EXPECT_FALSE(buffered.TrySend(3));
  EXPECT_EQ(buffered.sent(), 2u);  // the refused value does not count
  EXPECT_EQ(buffered.Recv(), 1);
  EXPECT_EQ(buffered.TryRecv(), 2);
  EXPECT_EQ(buffered.TryRecv(), std::nullopt);
}

TEST(Chan, CloseFailsSendersAndDrainsReceivers) {
  Chan<int> buffered(2);
  ASSERT_TRUE(buffered.Send(7));
  EXPECT_TRUE(buffered.Close());
  EXPECT_FALSE(buffered.Close());
  EXPECT_FALSE(buffered.Send(8));
  EXPECT_EQ(buffered.Recv(), 7);
  EXPECT_EQ(buffered.Recv(), std::nullopt);

  Chan<int> rendezvous;
  std::jthread sender([&] { EXPECT_FALSE(rendezvous.Send(1)); });
  std::this_thread::sleep_for(20ms);
  rendezvous.Close();
  // Joining first means the failed Send has already withdrawn its offer, so the Recv below finds
  // an empty closed channel rather than the 1.
  sender.join();
  EXPECT_EQ(rendezvous.Recv(), std::nullopt);
}

TEST(Chan, StoppedSendIsWithdrawn) {
  Chan<int> ch;
  std::stop_source stop;
  std::jthread sender([&] { EXPECT_FALSE(ch.Send(1, stop.get_token())); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  sender.join();
  // A leftover offer would be received here as 1. The timeout is needed because the channel stays
  // open.
  EXPECT_EQ(ch.RecvFor(10ms), std::nullopt);
  EXPECT_FALSE(ch.closed());
}

TEST(Chan, ManyProducersLoseNothing) {
  Chan<int> ch(4);
  constexpr int kPerThread = 2000;
  {
    std::jthread a([&] { for (int i = 0; i < kPerThread; ++i) ch.Send(1); });
    std::jthread b([&] { for (int i = 0; i < kPerThread; ++i) ch.Send(2); });
    long sum = 0;
    // Exactly as many receives as sends, so no Close is needed and each Recv yields a value. The
    // sum is 2000 * 1 + 2000 * 2 = 6000, or 3 * kPerThread.
    for (int i = 0; i < 2 * kPerThread; ++i) sum += *ch.Recv();
    EXPECT_EQ(sum, 3L * kPerThread);
  }
}

}  // namespace
}  // namespace support
