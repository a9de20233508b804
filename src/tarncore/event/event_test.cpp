/*
 * Runs TypeMux, Feed and SubscriptionScope against real threads, since their main promise is who
 * waits for whom. The blocking tests share one pattern: a second thread enters a call that should
 * block, the test thread sleeps briefly and checks an atomic that is set only after the call
 * returns, then it does the thing that should release the call and joins. The remaining tests stay
 * on one thread and check counts, closed states and errors.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tarncore/event/feed.h"
#include "tarncore/event/type_mux.h"

namespace tarncore::event {
namespace {

using namespace std::chrono_literals;

struct HeadEvent {
  int n;
};
struct OtherEvent {};

TEST(TypeMux, DeliversByTypeInOrderAndWaitsForEachSubscriber) {
  TypeMux mux;
  auto a = mux.Subscribe<HeadEvent>();
  auto b = mux.Subscribe<HeadEvent, OtherEvent>();
  // Set only after both posts have returned, so false means the poster is still held up.
  std::atomic<bool> posted{false};
  std::jthread poster([&] {
    EXPECT_FALSE(mux.Post(HeadEvent{1}));
    EXPECT_FALSE(mux.Post(OtherEvent{}));
    posted = true;
  });
  // Gives the poster time to reach a's unbuffered channel. A late start cannot fail the check
  // below, because posted is then still false.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(posted.load());  // blocked on subscriber a
  auto ev = a->Chan().Recv();
  ASSERT_TRUE(ev);
  EXPECT_EQ((*ev)->As<HeadEvent>()->n, 1);
  // b has one channel for both its types, so the events come out in the order they were posted.
  // The second post goes to b alone, as a did not subscribe to OtherEvent.
  auto ev_b1 = b->Chan().Recv();
  ASSERT_TRUE(ev_b1 && (*ev_b1)->As<HeadEvent>());
  auto ev_b2 = b->Chan().Recv();
  ASSERT_TRUE(ev_b2 && (*ev_b2)->As<OtherEvent>());
  poster.join();
  EXPECT_TRUE(posted.load());
}

TEST(TypeMux, BufferedSubscriptionHoldsUpThePosterOnlyWhenFull) {
  TypeMux mux;
  // With room for two, events 1 and 2 need no reader, and event 3 has to wait for the first Recv.
  auto sub = mux.SubscribeBuffered<HeadEvent>(2);
  EXPECT_FALSE(mux.Post(HeadEvent{1}));  // no reader: buffered
  EXPECT_FALSE(mux.Post(HeadEvent{2}));
  std::atomic<bool> posted{false};
  std::jthread poster([&] {
    EXPECT_FALSE(mux.Post(HeadEvent{3}));
    posted = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(posted.load()) << "a full buffer holds up the poster";
  // The first Recv takes 1 and frees a place, event 3 goes in behind 2, and the reads give 1, 2,
  // 3.
  for (int n = 1; n <= 3; ++n) {
    auto ev = sub->Chan().Recv();
    ASSERT_TRUE(ev);
    EXPECT_EQ((*ev)->As<HeadEvent>()->n, n);
  }
  poster.join();
  // Closing leaves what is buffered to be read.
  EXPECT_FALSE(mux.Post(HeadEvent{4}));
  sub->Unsubscribe();
  auto last = sub->Chan().Recv();
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)->As<HeadEvent>()->n, 4);
  // nullopt means closed and drained, which is what ends a reader's loop.
  EXPECT_EQ(sub->Chan().Recv(), std::nullopt);
}

TEST(TypeMux, FunctionSubscriptionRunsOnThePosterAndNeverAfterUnsubscribe) {
  TypeMux mux;
  // got and elsewhere need no lock, because the function runs on the thread that posts, here the
  // test thread itself.
  std::vector<int> got;
  const auto poster = std::this_thread::get_id();
  bool elsewhere = false;
  auto sub = mux.SubscribeFunc<HeadEvent>([&](const TypeMuxEvent& ev) {
    elsewhere |= std::this_thread::get_id() != poster;
    got.push_back(ev.As<HeadEvent>()->n);
  });
  EXPECT_FALSE(sub->Closed());
  EXPECT_FALSE(mux.Post(HeadEvent{1}));
  // Nobody is subscribed to OtherEvent yet. Such a post succeeds and reaches no one, so got holds
  // only 1 and 2.
  EXPECT_FALSE(mux.Post(OtherEvent{}));
  EXPECT_FALSE(mux.Post(HeadEvent{2}));
  EXPECT_EQ(got, (std::vector<int>{1, 2})) << "each handled before its Post returned";
  EXPECT_FALSE(elsewhere);

  // Unsubscribe waits for the call in progress, and no call follows it.
  std::atomic<bool> in_call{false}, release{false};
  std::atomic<int> calls{0};
  auto slow = mux.SubscribeFunc<OtherEvent>([&](const TypeMuxEvent&) {
    ++calls;
    // Tells the test that the function is running, and so that fn_mu_ is held. The call then lasts
    // until release is set.
    in_call = true;
    while (!release) std::this_thread::sleep_for(1ms);
  });
  std::jthread posting([&] { EXPECT_FALSE(mux.Post(OtherEvent{})); });
  while (!in_call) std::this_thread::sleep_for(1ms);
  std::atomic<bool> unsubscribed{false};
  std::jthread closing([&] {
    // Blocks in CloseWait, which needs the mutex that the running call holds.
    slow->Unsubscribe();
    unsubscribed = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(unsubscribed.load()) << "returned while a call was running";
  (void)slow->Closed();  // answers without waiting for the call
  release = true;
  closing.join();
  posting.join();
  EXPECT_TRUE(slow->Closed());
  // The subscription has left the multiplexer, so this post finds no subscriber and calls stays at
  // 1.
  EXPECT_FALSE(mux.Post(OtherEvent{}));
  EXPECT_EQ(calls.load(), 1);
}

TEST(TypeMux, UnsubscribeReleasesABlockedPost) {
  TypeMux mux;
  auto slow = mux.Subscribe<HeadEvent>();
  auto fast = mux.Subscribe<HeadEvent>();
  // slow subscribed first, so the post is stuck on it and fast has nothing yet. Closing slow ends
  // that wait, and the same post goes on to fast.
  std::jthread poster([&] { EXPECT_FALSE(mux.Post(HeadEvent{2})); });
  std::this_thread::sleep_for(20ms);
  slow->Unsubscribe();
  auto ev = fast->Chan().Recv();
  ASSERT_TRUE(ev);
  poster.join();
  EXPECT_EQ(slow->Chan().Recv(), std::nullopt);
}

TEST(TypeMux, StoppedMuxRefusesPostsAndClosesNewSubscriptions) {
  TypeMux mux;
  auto sub = mux.Subscribe<HeadEvent>();
  mux.Stop();
  EXPECT_EQ(mux.Post(HeadEvent{}), ErrMuxClosed);
  EXPECT_EQ(mux.Post(HeadEvent{}).Text(), "event: mux closed");
  EXPECT_TRUE(sub->Closed());
  EXPECT_TRUE(mux.Subscribe<HeadEvent>()->Closed());
}

TEST(TypeMux, DuplicateTypeInOneSubscribePanics) {
  // The multiplexer is built inside the lambda, so it exists only in the process that the death
  // test expects to die. The pattern leaves the type name open, as typeid names differ between
  // compilers.
  auto subscribe_twice = [] {
    TypeMux mux;
    mux.Subscribe<HeadEvent, HeadEvent>();
  };
  EXPECT_DEATH(subscribe_twice(), "event: duplicate type .* in Subscribe");
}

TEST(Feed, SendWithoutSubscribersReturnsAtOnce) {
  Feed<int> feed;
  EXPECT_EQ(feed.Send(1), 0);
}

TEST(Feed, DeliversToAllAndCountsThem) {
  Feed<int> feed;
  // c1 has room for one value and takes it without a reader. c2 is unbuffered and needs the reader
  // thread, whether it is already waiting or comes later. Both ways count, so Send returns 2.
  auto c1 = std::make_shared<support::Chan<int>>(1);
  auto c2 = std::make_shared<support::Chan<int>>();
  auto s1 = feed.Subscribe(c1);
  auto s2 = feed.Subscribe(c2);
  std::jthread reader([&] { EXPECT_EQ(c2->Recv(), 5); });
  EXPECT_EQ(feed.Send(5), 2);
  EXPECT_EQ(c1->Recv(), 5);
}

TEST(Feed, UnsubscribeWhileSendWaitsOnThatSubscriber) {
  Feed<int> feed;
  auto stuck = std::make_shared<support::Chan<int>>();
  auto ready = std::make_shared<support::Chan<int>>(1);
  auto s_stuck = feed.Subscribe(stuck);
  auto s_ready = feed.Subscribe(ready);
  // Send never returns a negative count, so -1 means it has not returned.
  std::atomic<int> sent{-1};
  std::jthread sender([&] { sent = feed.Send(9); });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sent.load(), -1);
  // Requests stop on the stuck target only. Its pending send gives up uncounted, and ready, served
  // in the first pass, makes the total 1.
  s_stuck->Unsubscribe();
  sender.join();
  EXPECT_EQ(sent.load(), 1);
  EXPECT_EQ(ready->Recv(), 9);
  EXPECT_TRUE(s_stuck->Err().closed());
  // The Recv above emptied ready's buffer of one, so 10 fits without a reader.
  EXPECT_EQ(feed.Send(10), 1);  // the removed channel stays removed
}

TEST(SubscriptionScope, ClosesEverythingTrackedOnce) {
  Feed<int> feed;
  SubscriptionScope scope;
  auto c = std::make_shared<support::Chan<int>>(4);
  // Two subscriptions on the same channel are separate targets, and the scope counts both.
  // Unsubscribing through the wrapper a takes it out of the scope too, so the count goes from 2 to
  // 1.
  auto a = scope.Track(feed.Subscribe(c));
  auto b = scope.Track(feed.Subscribe(c));
  EXPECT_EQ(scope.Count(), 2);
  a->Unsubscribe();
  EXPECT_EQ(scope.Count(), 1);
  scope.Close();
  scope.Close();
  EXPECT_EQ(scope.Count(), 0);
  EXPECT_EQ(feed.Send(1), 0);
  auto raw = feed.Subscribe(c);
  // A closed scope does not take raw, which stays with the caller.
  EXPECT_EQ(scope.Track(raw), nullptr);
}

}  // namespace
}  // namespace tarncore::event
