// Tests of Handoff<T>: unbuffered hand-over, offers that need a waiting receiver, close.
#include "base/handoff.h"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace bridge::base {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or five seconds pass.
template <class Pred>
bool eventually(Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(HandoffTest, SendWaitsUntilTheItemIsTaken) {
  Handoff<std::string> h;
  std::atomic<bool> returned{false};
  auto sender = std::async(std::launch::async, [&] {
    const bool ok = h.send("item");
    returned = true;
    return ok;
  });
  // Nobody receives yet: the sender must still be waiting. (A slow sender only makes this pass.)
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.load());
  const auto got = h.receive();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "item");
  EXPECT_TRUE(sender.get());
}

TEST(HandoffTest, ItemsArriveInOrderOneAtATime) {
  Handoff<int> h;
  auto sender = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) {
      if (!h.send(i)) return false;
    }
    return true;
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(h.receive(), i);
  EXPECT_TRUE(sender.get());
}

TEST(HandoffTest, TrySendNeedsAWaitingReceiver) {
  Handoff<int> h;
  EXPECT_FALSE(h.try_send(1));
  auto receiver = std::async(std::launch::async, [&] { return h.receive(); });
  ASSERT_TRUE(eventually([&] { return h.receiverWaiting(); }));
  EXPECT_TRUE(h.try_send(2));
  EXPECT_EQ(receiver.get(), 2);
  EXPECT_FALSE(h.try_send(3));  // the receiver has gone again
}

TEST(HandoffTest, CloseWakesAWaitingReceiver) {
  Handoff<int> h;
  auto receiver = std::async(std::launch::async, [&] { return h.receive(); });
  ASSERT_TRUE(eventually([&] { return h.receiverWaiting(); }));
  h.close();
  EXPECT_EQ(receiver.get(), std::nullopt);
  EXPECT_TRUE(h.closed());
  EXPECT_EQ(h.receive(), std::nullopt);
  EXPECT_FALSE(h.try_send(1));
}

TEST(HandoffTest, CloseWakesAWaitingSender) {
  Handoff<int> h;
  auto sender = std::async(std::launch::async, [&] { return h.send(1); });
  std::this_thread::sleep_for(5ms);  // usually lets the sender block first; either order must fail
  h.close();
  EXPECT_FALSE(sender.get());
  EXPECT_FALSE(h.send(2));
}

TEST(HandoffTest, ReceiveUntilGivesUpAtTheDeadline) {
  Handoff<int> h;
  EXPECT_EQ(h.receiveUntil(std::chrono::steady_clock::now() + 10ms), std::nullopt);
  EXPECT_FALSE(h.receiverWaiting());
  EXPECT_FALSE(h.try_send(1));
}

}  // namespace
}  // namespace bridge::base
